#pragma once

#include <cstddef>
#include <span>

#include "storage/Bytes.h"
#include "storage/SymmetricKey.h"

// AES-256-GCM in the combined form the database stores: nonce ‖ ciphertext ‖ tag, with a
// random 96-bit nonce per seal and a 128-bit tag. The database's columns carry no additional
// authenticated data; a take's journal binds each chunk to its take and place with some.
namespace tolvane::aesgcm {

inline constexpr std::size_t nonceSize = 12;
inline constexpr std::size_t tagSize = 16;
inline constexpr std::size_t overhead = nonceSize + tagSize; // the smallest valid blob

// Throws StorageError::fileWriteUnknown when the blob cannot be produced.
Bytes seal(const SymmetricKey& key, std::span<const std::uint8_t> plaintext,
           std::span<const std::uint8_t> associatedData = {});

// Throws CryptoError: incorrectParameterSize for a blob shorter than `overhead`,
// authenticationFailure for a wrong key or damaged data.
// A blob sealed with other associated data fails as a wrong key would.
Bytes open(const SymmetricKey& key, std::span<const std::uint8_t> blob,
           std::span<const std::uint8_t> associatedData = {});

// A fresh key from the system's random source; throws CryptoError::libraryFailure.
SymmetricKey randomKey();

} // namespace tolvane::aesgcm
