/*
 * Reads deployment values from the bundle's information and decides which are usable: the broker
 * address, the anonymous key, links, the update feed and the version text. Each check works on the
 * text as written as well as on the parsed URL, because parsing normalises the scheme. A value
 * that is missing or refused comes back as false, an empty optional or an empty string, not as an
 * exception. isCloudConfigured joins the broker and key checks and is the strictest answer about
 * the cloud.
 */
#include "cloud/DeploymentConfiguration.h"

#include "base/Text.h"

namespace tolvane::DeploymentConfiguration {

namespace {

// The scheme exactly as written: the URL parser would lower-case "HTTPS", which the rules refuse.
bool isHttpsAsWritten(std::string_view text) {
    return text.starts_with("https:");
}

bool endsWith(const QString& text, const char* suffix) {
    return text.endsWith(QLatin1String(suffix), Qt::CaseSensitive);
}

} // namespace

std::optional<QUrl> parsedURL(std::string_view text) {
    // Strict parsing: text that is not a URL as written has no components at all, rather than
    // being mended into one.
    QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    // A relative text such as "broker" is still a valid QUrl, so callers must check scheme and
    // host themselves.
    if (!url.isValid() || text.empty())
        return std::nullopt;
    return url;
}

// A missing key and an empty value look the same to callers.
std::string infoString(const BundleInfo& info, std::string_view key) {
    return info.string(key).value_or("");
}
std::string brokerBaseURLString(const BundleInfo& info) {
    return infoString(info, brokerBaseURLKey);
}
std::string anonKey(const BundleInfo& info) {
    return infoString(info, anonKeyKey);
}

bool isBrokerConfigured(const BundleInfo& info) {
    const std::string trimmedURL = text::trimmed(brokerBaseURLString(info));
    auto url = parsedURL(trimmedURL);
    return url && isHttpsAsWritten(trimmedURL) && !url->host().isEmpty();
}

std::optional<QUrl> originOf(const std::string& urlText) {
    auto url = parsedURL(urlText);
    if (!url)
        return std::nullopt;
    QUrl origin;
    origin.setScheme(url->scheme());
    origin.setUserInfo(url->userInfo(QUrl::FullyEncoded), QUrl::StrictMode);
    origin.setHost(url->host(QUrl::FullyEncoded), QUrl::StrictMode);
    origin.setPort(url->port());
    if (!origin.isValid() || origin.isEmpty())
        return std::nullopt;
    return origin;
}

std::optional<QUrl> brokerOriginURL(const BundleInfo& info) {
    return originOf(brokerBaseURLString(info));
}

bool isAcceptableAnonKey(std::string_view key) {
    const std::string trimmedKey = text::trimmed(key);
    std::string_view k = trimmedKey;
    // The refusals come before the accepted prefixes, so a publishable key containing
    // "placeholder" is still turned down.
    if (k.empty() || k.find("local-test") != std::string_view::npos ||
        k.find("placeholder") != std::string_view::npos)
        return false;
    if (k.starts_with(secretKeyPrefix))
        return false;
    if (k.starts_with(publishableKeyPrefix))
        return true;
    // Checks the shape of a token only, not its signature: "eyJa.b.c" has three non-empty pieces
    // and passes, "eyJa..c" has two and fails.
    if (k.starts_with("eyJ")) {
        int pieces = 0;
        std::size_t start = 0;
        while (start <= k.size()) {
            auto dot = k.find('.', start);
            auto end = dot == std::string_view::npos ? k.size() : dot;
            if (end > start)
                ++pieces;
            if (dot == std::string_view::npos)
                break;
            start = dot + 1;
        }
        return pieces == 3;
    }
    return false;
}

bool isCloudConfigured(const BundleInfo& info) {
    if (!isBrokerConfigured(info) || !brokerOriginURL(info))
        return false;
    return isAcceptableAnonKey(anonKey(info));
}

std::optional<QUrl> validatedLink(const BundleInfo& info, std::string_view key) {
    auto value = info.string(key);
    if (!value)
        return std::nullopt;
    auto url = parsedURL(*value);
    if (!url || !isHttpsAsWritten(*value))
        return std::nullopt;
    const QString host = url->host();
    if (host.isEmpty() || endsWith(host, ".invalid") || endsWith(host, ".example") ||
        host == QStringLiteral("example.com"))
        return std::nullopt;
    return url;
}

// Needs a usable feed address and a usable key together; either alone counts as not configured.
bool isUpdateFeedConfigured(const BundleInfo& info) {
    const std::string feedText = text::trimmed(infoString(info, updateFeedKey));
    auto feed = parsedURL(feedText);
    const std::string key = text::trimmed(infoString(info, updateKeyKey));
    if (!feed || !isHttpsAsWritten(feedText))
        return false;
    if (feed->host().isEmpty() || endsWith(feed->host(), ".invalid"))
        return false;
    return !key.empty() && key.find("local-test") == std::string::npos &&
           key.find("placeholder") == std::string::npos;
}

// Each part falls back separately, giving for example "1.4 (Unknown)"; unreadable information
// gives "Unknown (Unknown)".
std::string versionText(const BundleInfo& info) {
    const bool readable = info.isReadable();
    auto part = [&](std::string_view key) {
        return readable ? info.string(key).value_or("Unknown") : std::string("Unknown");
    };
    return part(shortVersionKey) + " (" + part(buildVersionKey) + ")";
}

} // namespace tolvane::DeploymentConfiguration
