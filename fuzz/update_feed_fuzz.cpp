// Arbitrary bytes as a fetched update feed: once as the whole feed a network attacker could
// serve (the signature must refuse it before anything is parsed), once signed with the
// harness's own key so the document behind a valid signature is fuzzed too.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include "cloud/SignedUpdateFeed.h"

using namespace tolvane;

namespace {

struct Signer {
    EVP_PKEY* key = nullptr;
    std::string publicKey;

    Signer() {
        const unsigned char seed[32] = {7};
        key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
        unsigned char raw[32];
        std::size_t size = sizeof raw;
        if (!key || EVP_PKEY_get_raw_public_key(key, raw, &size) != 1)
            std::abort();
        publicKey = QByteArray(reinterpret_cast<const char*>(raw), static_cast<qsizetype>(size))
                        .toBase64()
                        .toStdString();
    }

    QByteArray signedFeed(const QByteArray& document) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char signature[64];
        std::size_t size = sizeof signature;
        if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
            EVP_DigestSign(context.get(), signature, &size,
                           reinterpret_cast<const unsigned char*>(document.constData()),
                           static_cast<std::size_t>(document.size())) != 1)
            std::abort();
        return QByteArray(reinterpret_cast<const char*>(signature), static_cast<qsizetype>(size)).toBase64() +
               "\n" + document;
    }
};

const Signer& signer() {
    static const Signer instance;
    return instance;
}

void judgeIfRead(const std::variant<UpdateFeedDocument::Release, std::string>& opened,
                 const std::string& current) {
    if (const auto* release = std::get_if<UpdateFeedDocument::Release>(&opened)) {
        const auto result = UpdateFeedDocument::judge(*release, current);
        if (result.message.empty())
            std::abort();
        if (result.downloadURL && result.downloadURL->rfind("https://", 0) != 0)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string current = provider.ConsumeRandomLengthString(16);
    const std::string rest = provider.ConsumeRemainingBytesAsString();
    const QByteArray bytes(rest.data(), static_cast<qsizetype>(rest.size()));

    const auto unsignedFeed = UpdateFeedDocument::open(bytes, signer().publicKey);
    // Forging a signature is not something a fuzzer does by chance.
    if (!std::holds_alternative<std::string>(unsignedFeed))
        std::abort();
    judgeIfRead(UpdateFeedDocument::open(signer().signedFeed(bytes), signer().publicKey), current);
    (void)UpdateFeedDocument::parseVersion(current);
    return 0;
}
