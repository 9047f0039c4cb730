/*
 * Fetches the update feed named in the deployment settings, checks its Ed25519 signature and tells
 * whether it announces a newer version. SignedUpdateFeed::check drives the path: probe, the
 * request, then open on the raw bytes and judge on the release that open returns. A refusal
 * travels as a sentence, first as the string in open's variant and then as the message of an
 * UpdateCheckResult. Transport errors are turned into such results as well, while other exceptions
 * pass through to the caller.
 */
#include "cloud/SignedUpdateFeed.h"

#include <charconv>
#include <memory>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/Log.h"
#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "cloud/DeploymentConfiguration.h"
#include "cloud/TransportError.h"

namespace tolvane {

namespace {

const Logger& log() {
    static const Logger logger("UpdateFeed");
    return logger;
}

constexpr std::size_t signatureBytes = 64;
constexpr std::size_t publicKeyBytes = 32;

// Fails on the first character outside the base64 alphabet instead of skipping it. So a signature
// line ending in a carriage return is refused, while the public key is trimmed before it gets
// here.
std::optional<QByteArray> strictBase64(std::string_view text) {
    auto decoded =
        QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// Any failure in setting up the key or the context counts as "does not verify", so the caller has
// one case to handle.
bool verifies(const QByteArray& message, const QByteArray& signature, const QByteArray& key) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key.constData()),
                                    static_cast<std::size_t>(key.size())),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest type is null because Ed25519 does its own hashing; OpenSSL refuses a separate
    // digest for it.
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Ed25519 is verified in one call over the whole message. Only 1 means a match: 0 is a
    // mismatch and a negative value another error, so testing for non-zero would accept errors.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<std::size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<std::size_t>(message.size())) == 1;
}

const std::string unreadableFeed = "The update feed is not in a form this copy of Tolvane understands.";

// Sets no outcome, so the result keeps the default that UpdateCheckResult gives it.
UpdateCheckResult failure(std::string currentVersion, std::string message) {
    UpdateCheckResult result;
    result.currentVersion = std::move(currentVersion);
    result.message = std::move(message);
    return result;
}

} // namespace

namespace UpdateFeedDocument {

// The checks run from cheap to costly and stop at the first refusal: size, key, signature line,
// signature, then the JSON. Keep the verification ahead of the parser, so unsigned bytes never
// reach it.
std::variant<Release, std::string> open(const QByteArray& feed, std::string_view publicKey) {
    // A feed of exactly 1,048,576 bytes still passes.
    if (feed.size() > maxFeedBytes)
        return "The update feed is larger than 1 MiB, so it was ignored.";
    // The key is checked before the feed's content, so a mistake in the settings is reported as
    // that and not as a bad signature.
    const auto key = strictBase64(text::trimmed(publicKey));
    if (!key || static_cast<std::size_t>(key->size()) != publicKeyBytes)
        return std::string(
            "The update feed's public key in the deployment settings is not a base64 Ed25519 key.");
    // Only the first line feed separates; later ones belong to the signed message. A 64-byte
    // signature takes 88 base64 characters, so lineEnd is then 88 and the message starts at index
    // 89.
    const qsizetype lineEnd = feed.indexOf('\n');
    if (lineEnd < 0)
        return std::string("The update feed carries no signature, so it was ignored.");
    const QByteArray signatureLine = feed.left(lineEnd);
    const auto signature = strictBase64(
        std::string_view(signatureLine.constData(), static_cast<std::size_t>(signatureLine.size())));
    if (!signature || static_cast<std::size_t>(signature->size()) != signatureBytes)
        return std::string("The update feed carries no signature, so it was ignored.");
    const QByteArray message = feed.mid(lineEnd + 1);
    if (!verifies(message, *signature, *key))
        return std::string("The update feed's signature does not match its public key, so it was ignored.");

    // With exceptions turned off, a parse failure gives a discarded value, which is not an object,
    // so the next test covers both bad JSON and JSON of another kind.
    const auto document =
        nlohmann::json::parse(message.constData(), message.constData() + message.size(), nullptr, false);
    if (!document.is_object())
        return unreadableFeed;
    // The version must also parse, so that judge can compare it; a feed with "1.2-beta" is refused
    // here.
    const auto version = document.find("version");
    if (version == document.end() || !version->is_string() || !parseVersion(version->get<std::string>()))
        return unreadableFeed;
    Release release;
    release.version = version->get<std::string>();
    // A missing url is fine and a url that is not a string refuses the feed, but a string that is
    // no https address with a host only leaves the link out.
    if (const auto url = document.find("url"); url != document.end()) {
        if (!url->is_string())
            return unreadableFeed;
        const auto parsed = DeploymentConfiguration::parsedURL(url->get<std::string>());
        // Only a page the user may trust is offered as a link; anything else is left out.
        if (parsed && parsed->scheme() == QStringLiteral("https") && !parsed->host().isEmpty())
            release.downloadURL = parsed->toString(QUrl::FullyEncoded).toStdString();
    }
    if (const auto notes = document.find("notes"); notes != document.end()) {
        if (!notes->is_string())
            return unreadableFeed;
        // The cut comes last, so the 16 KiB limit holds for the text as it is kept.
        release.notes =
            text::truncatedToUTF8Count(text::repairedUtf8(notes->get<std::string>()), maxNotesBytes);
    }
    return release;
}

// Walks the text one dot at a time. "2.10.3" gives {2, 10, 3}; an empty text, "1..2" and "1." each
// meet an empty part and give nullopt.
std::optional<std::vector<std::uint32_t>> parseVersion(std::string_view text) {
    std::vector<std::uint32_t> parts;
    std::size_t at = 0;
    for (;;) {
        // When no dot is left, find returns npos, the largest value, and min turns it into the end
        // of the text.
        const std::size_t end = std::min(text.find('.', at), text.size());
        const std::string_view part = text.substr(at, end - at);
        // Nine digits reach at most 999,999,999, which fits in 32 bits. The count is tested before
        // a part is added, so a fifth part is refused.
        if (part.empty() || part.size() > 9 || parts.size() == 4)
            return std::nullopt;
        std::uint32_t value = 0;
        const auto [next, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops quietly at the first character that is no digit, so for "3b" it reads
        // 3; comparing next with the end of the part is what refuses it.
        if (error != std::errc() || next != part.data() + part.size())
            return std::nullopt;
        parts.push_back(value);
        if (end == text.size())
            return parts;
        at = end + 1;
    }
}

// Compares numbers, not text, from the left: {2, 10} against {2, 9} gives 1, though "10" sorts
// before "9" as text.
int compareVersions(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::uint32_t left = i < a.size() ? a[i] : 0;
        const std::uint32_t right = i < b.size() ? b[i] : 0;
        if (left != right)
            return left < right ? -1 : 1;
    }
    return 0;
}

UpdateCheckResult judge(const Release& release, std::string_view currentVersion) {
    const auto current = parseVersion(currentVersion);
    const auto latest = parseVersion(release.version);
    // The text of currentVersion comes from this copy's own settings and may be anything, so it is
    // repaired before it goes into the message.
    if (!current || !latest)
        return failure(std::string(currentVersion), "This copy's version (" +
                                                        text::repairedUtf8(currentVersion) +
                                                        ") cannot be compared with the update feed's.");
    UpdateCheckResult result;
    result.currentVersion = std::string(currentVersion);
    result.latestVersion = release.version;
    // Only a strictly newer release is offered. With 1.3 installed and 1.2 in the feed the
    // comparison gives -1 and the result is upToDate, with latestVersion still set to 1.2.
    if (compareVersions(*latest, *current) > 0) {
        result.outcome = UpdateCheckResult::Outcome::updateAvailable;
        result.downloadURL = release.downloadURL;
        result.releaseNotes = release.notes;
        result.message =
            "Tolvane " + release.version + " is available; you have " + result.currentVersion + ".";
    } else {
        result.outcome = UpdateCheckResult::Outcome::upToDate;
        result.message = "Tolvane " + result.currentVersion + " is the newest version.";
    }
    return result;
}

} // namespace UpdateFeedDocument

SignedUpdateFeed::SignedUpdateFeed(std::shared_ptr<const BundleInfo> info,
                                   std::shared_ptr<HttpTransport> transport)
    : info_(std::move(info)), transport_(std::move(transport)) {}

// Reads the settings on every call and keeps no answer, which is what lets check notice an edited
// deployment file.
Capability SignedUpdateFeed::probe() {
    if (!DeploymentConfiguration::isUpdateFeedConfigured(*info_)) {
        auto refusal = Capability::no(
            "Update checks are off: this copy's deployment settings name no signed update feed.");
        log().info(refusal.reason);
        return refusal;
    }
    return Capability::yes();
}

QCoro::Task<UpdateCheckResult> SignedUpdateFeed::check(std::stop_token stop) {
    const std::string current =
        DeploymentConfiguration::infoString(*info_, DeploymentConfiguration::shortVersionKey);
    // Asked again at every check, so an edited deployment file turns checks off at once.
    if (const auto capability = probe(); !capability.available)
        co_return failure(current, capability.reason);
    const std::string key =
        DeploymentConfiguration::infoString(*info_, DeploymentConfiguration::updateKeyKey);
    // Read again: the deployment file may have changed since the probe.
    const auto feedURL = DeploymentConfiguration::parsedURL(
        text::trimmed(DeploymentConfiguration::infoString(*info_, DeploymentConfiguration::updateFeedKey)));
    if (!feedURL)
        co_return failure(
            current, "Update checks are off: this copy's deployment settings name no signed update feed.");
    HttpRequest request;
    request.url = *feedURL;
    // The transport gets the same limit that open applies, so an oversized reply can be refused
    // without being taken in whole.
    request.replyLimit = UpdateFeedDocument::maxFeedBytes;
    // The copy in the coroutine frame keeps the transport alive during the send even if this
    // object goes away meanwhile. Nothing after the send reads a member; keep it so.
    const std::shared_ptr<HttpTransport> transport = transport_;
    HttpResponse response;
    try {
        response = co_await transport->send(std::move(request), stop);
    } catch (const TransportError& error) {
        log().error("The update check failed: " + error.userMessage());
        // Gives the same sentence as open does, so the user reads one message whichever of the two
        // limits is hit.
        if (error.kind() == TransportError::Kind::replyTooLarge)
            co_return failure(current, "The update feed is larger than 1 MiB, so it was ignored.");
        co_return failure(current, "The update feed could not be reached: " + error.userMessage());
    }
    if (!response.isSuccess()) {
        log().error("The update feed answered with status " + std::to_string(response.status));
        co_return failure(current, "The update feed answered with status " + std::to_string(response.status) +
                                       "; try again later.");
    }
    auto opened = UpdateFeedDocument::open(response.body, key);
    // The variant holds either the refusal or a Release, so past this block std::get cannot throw.
    if (auto* refused = std::get_if<std::string>(&opened)) {
        log().error("The update feed was refused: " + *refused);
        co_return failure(current, *refused);
    }
    auto result = UpdateFeedDocument::judge(std::get<UpdateFeedDocument::Release>(opened), current);
    log().info("Update check: " + result.message);
    co_return result;
}

} // namespace tolvane
