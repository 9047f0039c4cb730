#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QByteArray>
#include <QUrl>

#include <boost/describe/class.hpp>
#include <qcoro/qcorotask.h>

#include "base/Decimal.h"
#include "base/Json.h"
#include "base/Uuid.h"
#include "cloud/AccountTypes.h"
#include "cloud/HttpTransport.h"
#include "cloud/UserSession.h"
#include "model/CleanupRequest.h"
#include "model/LibraryMutationResult.h"
#include "model/LibrarySync.h"
#include "model/ProviderTokenBroker.h"
#include "model/WritingCraftPlaybook.h"

namespace tolvane {

// The craft playbook and rule identifiers chosen for a polish, or none below Refine. Craft
// selection lives in the polish engine, above this client, so its caller passes the choice.
struct CleanupCraftChoice {
    WritingCraftPlaybook playbook = WritingCraftPlaybook::clearNatural;
    std::vector<std::string> ruleIDs;
};

// What a dictation used and cost, reported after it ends.
struct BrokerUsageReport {
    Uuid sessionID;
    std::string provider;
    std::string modelID;
    double audioDurationSeconds = 0;
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
    double latencyMilliseconds = 0;
    std::string outcome; // "dictation:pasteboardPaste"
    Decimal estimatedCostUSD;

    bool operator==(const BrokerUsageReport&) const = default;
};

BOOST_DESCRIBE_STRUCT(BrokerUsageReport, (),
                      (sessionID, provider, modelID, audioDurationSeconds, inputTokens, outputTokens,
                       latencyMilliseconds, outcome, estimatedCostUSD))

// The one HTTP client of the program's broker service. Holds no state between requests: no
// cache, no retry. Lives on the main thread; several requests may be in flight at once.
class BrokerClient final : public ProviderTokenBroker {
public:
    struct Configuration {
        std::optional<QUrl> baseURL;
    };
    // The signed-in session for the next request, none when nobody is signed in.
    using SessionProvider = std::function<QCoro::Task<std::optional<UserSession>>()>;

    using UsageReport = BrokerUsageReport;

    static constexpr const char* notConfiguredText = "Provider broker is not configured";
    static constexpr std::int64_t replyLimit = 8 << 20;
    static constexpr std::int64_t bulkReplyLimit = 64 << 20; // snapshot and export

    BrokerClient(Configuration configuration, std::string anonKey, SessionProvider sessions,
                 std::shared_ptr<HttpTransport> transport);

    // The effective broker URL as typed or stored: trimmed and parsed, and kept only when a
    // token may travel to it (https, or plain http to this machine).
    static Configuration configurationFor(const std::string& effectiveURL);
    bool isConfigured() const;

    QCoro::Task<CleanupResult> requestCleanup(CleanupRequest request, std::string modelID,
                                              std::optional<CleanupCraftChoice> craft,
                                              std::stop_token stop = {});
    // The cleanup body as sent; exposed for the tables that pin it down.
    static json::Value cleanupBody(const CleanupRequest& request, const std::string& modelID,
                                   const std::optional<CleanupCraftChoice>& craft);

    QCoro::Task<ProviderAvailability> isConfigured(std::string modelID) override;
    QCoro::Task<TemporaryProviderCredential> providerToken(std::string modelID,
                                                           std::vector<std::string> keyterms) override;
    QCoro::Task<TemporaryProviderCredential>
    providerToken(std::string modelID, std::vector<std::string> keyterms, std::stop_token stop);
    static std::vector<std::string> sanitizedKeyterms(const std::vector<std::string>& keyterms);
    QCoro::Task<void> usageReport(UsageReport report, std::stop_token stop = {});

    QCoro::Task<CustomerAccountSummary> accountSummary(std::stop_token stop = {});
    QCoro::Task<QByteArray> accountExport(std::stop_token stop = {});
    QCoro::Task<bool> deleteAccount(std::stop_token stop = {});

    // Library requests name the account they are for: one that finds another user signed in
    // is not sent, and ends with CancellationError.
    QCoro::Task<LibrarySyncSnapshot> pullLibrary(std::optional<Uuid> account, std::stop_token stop = {});
    QCoro::Task<LibraryMutationBatchResponse> mutateLibrary(std::vector<LibraryMutation> mutations,
                                                            std::optional<Uuid> account,
                                                            std::stop_token stop = {});
    QCoro::Task<LibraryConflictResolutionResponse> resolveConflict(Uuid conflictID,
                                                                   LibraryConflictResolution resolution,
                                                                   std::optional<Uuid> account = std::nullopt,
                                                                   std::stop_token stop = {});

    // "error" of a JSON object when it is a non-empty text, else "Broker returned " and the status.
    static std::string errorMessage(const QByteArray& body, int status);

    struct Exchange {
        std::string path;
        QByteArray method;
        std::optional<json::Value> body;
        std::chrono::seconds timeout{12};
        std::int64_t replyLimit = BrokerClient::replyLimit;
        std::optional<Uuid> account;
    };
    static Exchange exchange(std::string path, QByteArray method, std::optional<json::Value> body,
                             int timeoutSeconds, std::int64_t limit = BrokerClient::replyLimit,
                             std::optional<Uuid> account = std::nullopt) {
        return Exchange{std::move(path), std::move(method),
                        std::move(body), std::chrono::seconds(timeoutSeconds),
                        limit,           account};
    }
    // The frame every request shares; answers the body of a successful reply.
    QCoro::Task<QByteArray> sendRaw(Exchange exchange, std::stop_token stop);

private:
    template <class Reply> QCoro::Task<Reply> send(Exchange exchange, std::stop_token stop);

    Configuration configuration_;
    std::string anonKey_;
    SessionProvider sessions_;
    std::shared_ptr<HttpTransport> transport_;
};

} // namespace tolvane
