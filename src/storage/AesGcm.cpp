/*
 * Seals bytes into a single blob and opens such blobs again, through OpenSSL's EVP interface. Both
 * directions run the same sequence: set key and nonce, feed the associated data, feed the text in
 * slices, then finish with the tag. The steps are chained so that the first failure stops the rest
 * and ends in an exception. The fetched cipher is the only state shared between calls; each call
 * makes its own context.
 */
#include "storage/AesGcm.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "storage/CryptoError.h"
#include "storage/StorageError.h"

namespace tolvane::aesgcm {

namespace {

// Lets the context be freed on each way out, including the throws.
struct ContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// Fetched once: an implicit fetch on every call costs more than sealing a short text.
const EVP_CIPHER* cipher() {
    // The static is initialized once even when threads race here. A failed fetch leaves null for
    // the life of the process, which is why callers test the result.
    static EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return fetched;
}

// EVP takes int lengths; recordings can in principle exceed them, so feed in slices.
constexpr std::size_t sliceSize = std::size_t{1} << 30;

// Input of 2.5 GiB goes in as 1, 1 and 0.5 GiB, each within int range. Empty input makes no call
// and succeeds. `output` needs room for as many bytes as `input` has.
template <class Update>
bool forEachSlice(std::span<const std::uint8_t> input, std::uint8_t* output, Update update) {
    std::size_t done = 0;
    while (done < input.size()) {
        const std::size_t n = std::min(sliceSize, input.size() - done);
        int written = 0;
        if (update(output + done, &written, input.data() + done, static_cast<int>(n)) != 1)
            return false;
        if (static_cast<std::size_t>(written) != n)
            return false; // GCM is a stream mode
        done += n;
    }
    return true;
}

// Associated data goes in before the text; none leaves the blob as the database has it. It is a
// few dozen bytes, never near EVP's int limit.
bool addAssociated(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> associatedData, bool encrypting) {
    if (associatedData.empty())
        return true;
    // Refused before the cast to int below, which could not hold every larger size.
    if (associatedData.size() > sliceSize)
        return false;
    int ignored = 0;
    const int length = static_cast<int>(associatedData.size());
    // A null output is how EVP is told that the input is associated data: it is authenticated but
    // yields no ciphertext.
    return (encrypting ? EVP_EncryptUpdate(ctx, nullptr, &ignored, associatedData.data(), length)
                       : EVP_DecryptUpdate(ctx, nullptr, &ignored, associatedData.data(), length)) == 1;
}

} // namespace

Bytes seal(const SymmetricKey& key, std::span<const std::uint8_t> plaintext,
           std::span<const std::uint8_t> associatedData) {
    const EVP_CIPHER* aes = cipher();
    Context ctx(EVP_CIPHER_CTX_new());
    // Sized once so that the parts can be written in place: 100 bytes of text give 128, with the
    // nonce at 0 to 11, the ciphertext at 12 to 111 and the tag at 112 to 127. Empty text gives 28
    // bytes.
    Bytes blob(nonceSize + plaintext.size() + tagSize);
    std::uint8_t* nonce = blob.data();
    std::uint8_t* body = blob.data() + nonceSize;
    std::uint8_t* tag = body + plaintext.size();

    int finalLength = 0;
    // The order matters: the nonce must be filled before the init reads it, and the tag exists
    // only after the final call. That call has no bytes left to write in GCM, so `tag` merely
    // serves as its output pointer until the real tag is stored there. A nonce used twice under
    // one key would break GCM, hence a new one for each seal.
    const bool ok =
        aes && ctx && RAND_bytes(nonce, static_cast<int>(nonceSize)) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), aes, nullptr, key.data(), nonce) == 1 &&
        addAssociated(ctx.get(), associatedData, true) &&
        forEachSlice(plaintext, body,
                     [&](std::uint8_t* out, int* outLength, const std::uint8_t* in, int inLength) {
                         return EVP_EncryptUpdate(ctx.get(), out, outLength, in, inLength);
                     }) &&
        EVP_EncryptFinal_ex(ctx.get(), tag, &finalLength) == 1 && finalLength == 0 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagSize), tag) == 1;
    if (!ok)
        throw StorageError::fileWriteUnknown();
    return blob;
}

Bytes open(const SymmetricKey& key, std::span<const std::uint8_t> blob,
           std::span<const std::uint8_t> associatedData) {
    // Must come before the subtraction below, which is unsigned and would wrap for a shorter blob.
    // Exactly 28 bytes pass and stand for an empty text.
    if (blob.size() < overhead)
        throw CryptoError(CryptoError::Kind::incorrectParameterSize);
    const auto nonce = blob.first(nonceSize);
    const auto body = blob.subspan(nonceSize, blob.size() - overhead);
    // EVP wants a writable tag buffer even though it only reads it.
    std::array<std::uint8_t, tagSize> tag{};
    std::copy_n(blob.end() - static_cast<std::ptrdiff_t>(tagSize), tagSize, tag.begin());

    const EVP_CIPHER* aes = cipher();
    Context ctx(EVP_CIPHER_CTX_new());
    if (!aes || !ctx || EVP_DecryptInit_ex(ctx.get(), aes, nullptr, key.data(), nonce.data()) != 1)
        throw CryptoError(CryptoError::Kind::libraryFailure);

    Bytes plaintext(body.size());
    int finalLength = 0;
    // Decryption writes plaintext before anything is verified; only the final call compares the
    // tag, so the tag has to be set before it. The associated data must match what was given to
    // `seal`, or that comparison fails.
    const bool authentic =
        addAssociated(ctx.get(), associatedData, false) &&
        forEachSlice(body, plaintext.data(),
                     [&](std::uint8_t* out, int* outLength, const std::uint8_t* in, int inLength) {
                         return EVP_DecryptUpdate(ctx.get(), out, outLength, in, inLength);
                     }) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), plaintext.data() + plaintext.size(), &finalLength) == 1;
    // A failure at any step of the chain ends here, so a wrong key, other associated data and a
    // damaged byte look alike to the caller.
    if (!authentic) {
        // Unauthenticated plaintext must not linger in freed memory.
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        throw CryptoError(CryptoError::Kind::authenticationFailure);
    }
    return plaintext;
}

SymmetricKey randomKey() {
    SymmetricKey key{};
    // Throws rather than return the zero-filled array when the random source fails.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        throw CryptoError(CryptoError::Kind::libraryFailure);
    return key;
}

} // namespace tolvane::aesgcm
