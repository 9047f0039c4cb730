#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QUrl>

#include "platform/BundleInfo.h"

namespace tolvane {

// Stateless readers of the deployment's settings, judged afresh at every call. A deployment
// with no values, or placeholder values, still runs on this machine: the predicates answer
// false and their callers word their notices accordingly.
namespace DeploymentConfiguration {

inline constexpr std::string_view brokerBaseURLKey = "TolvaneBrokerBaseURL";
inline constexpr std::string_view anonKeyKey = "TolvaneSupabaseAnonKey";
inline constexpr std::string_view supportURLKey = "TolvaneSupportURL";
inline constexpr std::string_view privacyURLKey = "TolvanePrivacyURL";
inline constexpr std::string_view termsURLKey = "TolvaneTermsURL";
inline constexpr std::string_view updateFeedKey = "SUFeedURL";
inline constexpr std::string_view updateKeyKey = "SUPublicEDKey";
inline constexpr std::string_view shortVersionKey = "CFBundleShortVersionString";
inline constexpr std::string_view buildVersionKey = "CFBundleVersion";

// The hosted authentication service's API key prefixes: a publishable key may ship with the
// program, a secret key never may.
inline constexpr std::string_view publishableKeyPrefix = "sb_publishable_";
inline constexpr std::string_view secretKeyPrefix = "sb_secret_";

std::string brokerBaseURLString(const BundleInfo& info);
std::string anonKey(const BundleInfo& info);
std::string infoString(const BundleInfo& info, std::string_view key);

bool isBrokerConfigured(const BundleInfo& info);
std::optional<QUrl> brokerOriginURL(const BundleInfo& info);
bool isAcceptableAnonKey(std::string_view key);
bool isCloudConfigured(const BundleInfo& info);
std::optional<QUrl> validatedLink(const BundleInfo& info, std::string_view key);
bool isUpdateFeedConfigured(const BundleInfo& info);
std::string versionText(const BundleInfo& info);

// The origin of a URL text: path emptied, query and fragment removed; none when it does not parse.
std::optional<QUrl> originOf(const std::string& urlText);
// The URL parser every rule above uses; none when it refuses the text.
std::optional<QUrl> parsedURL(std::string_view text);

} // namespace DeploymentConfiguration

} // namespace tolvane
