#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Clock.h"
#include "base/Error.h"
#include "platform/SecretStore.h"
#include "storage/Bytes.h"
#include "storage/CryptoError.h"
#include "storage/ReadTransaction.h"
#include "storage/StorageError.h"

// Small pieces several parts of the store share; not for use outside storage/.
namespace tolvane::storeinternal {

// One more than `revision`, at least 1; the largest revision stays where it is rather than wrap.
inline std::int64_t raisedRevision(std::int64_t revision) {
    if (revision == std::numeric_limits<std::int64_t>::max())
        return revision;
    return std::max<std::int64_t>(revision + 1, 1);
}

// Whether an error met while reading one row is damage to that row, which may cost that
// row only (skipped, counted, or settled as unreadable). A key that cannot be had (a locked
// or cancelled keyring, a key of the wrong size) or a failing cryptography library is not:
// every row would fail alike, so the operation fails, changes nothing, and can be retried
// once the keyring answers.
inline bool isRowDamage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const KeychainError&) {
        return false;
    } catch (const CryptoError& e) {
        return e.kind() == CryptoError::Kind::authenticationFailure ||
               e.kind() == CryptoError::Kind::incorrectParameterSize;
    } catch (const StorageError& e) {
        return e.code() == StorageError::Code::fileReadCorrupt;
    } catch (const DecodingError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// For a catch block that settles damaged rows: rethrows the current error unless it is one.
inline void rethrowUnlessRowDamage() {
    if (!isRowDamage(std::current_exception()))
        throw;
}

// A profile's dates travel in its payload as whole milliseconds; stamping at that precision
// keeps the row's time columns equal to the payload's.
inline Date stampFrom(Date now) {
    return std::chrono::floor<std::chrono::milliseconds>(now);
}

// The row identifier and sealed payload of every writing profile `sql` selects. Rows whose
// columns cannot be read are passed over, as unopenable payloads are by the callers.
inline std::vector<std::pair<std::string, Bytes>> storedProfilePayloads(ReadTransaction& transaction,
                                                                        std::string_view sql) {
    std::vector<std::pair<std::string, Bytes>> payloads;
    auto rows = transaction.query(sql);
    while (rows.next()) {
        try {
            payloads.emplace_back(rows.text("id"), rows.blob("payload_ciphertext"));
        } catch (const DecodingError&) {
        }
    }
    return payloads;
}

} // namespace tolvane::storeinternal
