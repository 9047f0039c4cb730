#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QByteArray>

#include "cloud/HttpTransport.h"
#include "platform/BundleInfo.h"
#include "platform/UpdateFeed.h"

namespace tolvane {

// The published feed: its first line is the Ed25519 signature (base64, 64 bytes) of every byte
// after that line feed, which is a JSON object: "version" (dotted whole numbers, required),
// "url" (the https download page) and "notes" (text). Nothing after the signature line is
// read before the signature holds.
namespace UpdateFeedDocument {

inline constexpr std::int64_t maxFeedBytes = 1 << 20;
inline constexpr std::size_t maxNotesBytes = 16 * 1024;

struct Release {
    std::string version;
    std::optional<std::string> downloadURL;
    std::string notes;

    bool operator==(const Release&) const = default;
};

// The release the feed announces, or the sentence saying why it was refused. `publicKey` is
// the deployment's base64 raw 32-byte Ed25519 key.
std::variant<Release, std::string> open(const QByteArray& feed, std::string_view publicKey);

// Dotted whole numbers ("1", "2.10.3"), at most four parts of at most nine digits each.
std::optional<std::vector<std::uint32_t>> parseVersion(std::string_view text);
// Missing parts count as 0, so "1.2" equals "1.2.0". Negative, zero or positive.
int compareVersions(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

// The result of comparing the feed's release with this copy's version.
UpdateCheckResult judge(const Release& release, std::string_view currentVersion);

} // namespace UpdateFeedDocument

// Checks the deployment's signed feed over https through the cloud clients' transport.
class SignedUpdateFeed final : public UpdateFeed {
public:
    SignedUpdateFeed(std::shared_ptr<const BundleInfo> info, std::shared_ptr<HttpTransport> transport);

    Capability probe() override;
    QCoro::Task<UpdateCheckResult> check(std::stop_token stop = {}) override;

private:
    std::shared_ptr<const BundleInfo> info_;
    std::shared_ptr<HttpTransport> transport_;
};

} // namespace tolvane
