/*
 * Sends every broker request through one frame, sendRaw, which builds the address and headers,
 * asks for the current session, and turns an unsuccessful status into a WendralError. The public
 * calls differ in path, method, body, timeout, reply limit and the account they are bound to, all
 * gathered in an Exchange. Most pass through send, which decodes the body into a record; the
 * export hands back raw bytes, and the usage report only checks that its reply parses. Members are
 * set in the constructor and only read afterwards, so overlapping requests do not disturb one
 * another.
 */
#include "cloud/BrokerClient.h"

#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "cloud/DeploymentConfiguration.h"
#include "cloud/ReplyDecoding.h"
#include "model/WendralError.h"

namespace tolvane {

namespace {

constexpr std::size_t errorTextLimit = 500; // characters of a broker's sentence worth showing

// The flag starts false, so only a value decoded from the reply can report a deletion.
struct DeletionResponse {
    bool deleted = false;
};
BOOST_DESCRIBE_STRUCT(DeletionResponse, (), (deleted))

} // namespace

// An empty session provider is allowed: requests then carry no Authorization header, and those
// naming an account end with CancellationError. The transport must not be null, since sendRaw
// dereferences it unchecked.
BrokerClient::BrokerClient(Configuration configuration, std::string anonKey, SessionProvider sessions,
                           std::shared_ptr<HttpTransport> transport)
    : configuration_(std::move(configuration)), anonKey_(std::move(anonKey)), sessions_(std::move(sessions)),
      transport_(std::move(transport)) {}

// A refused address gives a configuration without a baseURL, so the mistake surfaces as an
// unconfigured client, not as an exception here.
BrokerClient::Configuration BrokerClient::configurationFor(const std::string& effectiveURL) {
    auto url = DeploymentConfiguration::parsedURL(text::trimmed(effectiveURL));
    if (!url || !HttpTransport::carriesSecretsSafely(*url))
        return {};
    return {url};
}

// Tests the address again because the constructor accepts any Configuration, including one not
// made by configurationFor.
bool BrokerClient::isConfigured() const {
    return configuration_.baseURL && HttpTransport::carriesSecretsSafely(*configuration_.baseURL);
}

// With status 429, {"error":"Quota reached"} gives "Quota reached". An empty or non-text "error",
// a JSON array or an HTML page gives "Broker returned 429". Parse errors stay inside, so the
// caller can always report the status.
std::string BrokerClient::errorMessage(const QByteArray& body, int status) {
    try {
        const json::Value value = parseReply(body);
        if (value.is_object())
            if (auto it = value.find("error");
                it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
                return text::truncatedToGraphemeCount(it->get<std::string>(), errorTextLimit);
    } catch (const std::exception&) {
        // Not JSON: the status says what there is to say.
    }
    return "Broker returned " + std::to_string(status);
}

// Configuration is checked first, so an unconfigured client neither asks for a session nor touches
// the network.
QCoro::Task<QByteArray> BrokerClient::sendRaw(Exchange exchange, std::stop_token stop) {
    if (!isConfigured())
        throw WendralError::providerUnavailable(notConfiguredText);
    QUrl address = *configuration_.baseURL;
    // Works on the encoded path so that escapes already in the base address survive. The slash
    // keeps the last segment whole: base path "/v1" and "cleanup" give "/v1/cleanup", not
    // "/v1cleanup".
    QString path = address.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    address.setPath(path + QString::fromStdString(exchange.path), QUrl::StrictMode);

    HttpRequest request;
    request.method = exchange.method;
    request.url = address;
    request.timeout = exchange.timeout;
    request.replyLimit = exchange.replyLimit;
    request.headers = {{"Content-Type", "application/json"}, {"X-Tolvane-Contract-Version", "1"}};
    if (!anonKey_.empty())
        request.headers.emplace_back("apikey", QByteArray::fromStdString(anonKey_));

    throwIfCancelled(stop);
    // Fetched anew for each request and not kept, so a renewed token or a change of user takes
    // effect at the next call.
    std::optional<UserSession> session;
    if (sessions_)
        session = co_await sessions_();
    // The provider may have suspended, and a stop can arrive meanwhile; this second check keeps
    // such a request from being sent.
    throwIfCancelled(stop);
    // A library request belongs to the account its pass started for; under anybody else it
    // would read or overwrite the wrong library.
    if (exchange.account && (!session || session->userID != *exchange.account))
        throw CancellationError();
    // Being signed out is no error here unless the exchange names an account; the request just
    // goes without the header.
    if (session)
        request.headers.emplace_back("Authorization",
                                     "Bearer " + QByteArray::fromStdString(session->accessToken));
    if (exchange.body)
        request.body = QByteArray::fromStdString(json::dump(*exchange.body));

    // Exceptions thrown by the transport pass to the caller unchanged; only a reply with an
    // unsuccessful status is reworded below.
    HttpResponse response = co_await transport_->send(std::move(request), stop);
    if (!response.isSuccess())
        throw WendralError::providerUnavailable(errorMessage(response.body, response.status));
    co_return std::move(response.body);
}

// Defined in this source file, so other source files cannot instantiate it; requestCleanup
// therefore calls sendRaw and decodeReply itself.
template <class Reply> QCoro::Task<Reply> BrokerClient::send(Exchange exchange, std::stop_token stop) {
    const QByteArray body = co_await sendRaw(std::move(exchange), stop);
    co_return decodeReply<Reply>(body, json::brokerReplyOptions);
}

QCoro::Task<CustomerAccountSummary> BrokerClient::accountSummary(std::stop_token stop) {
    co_return co_await send<CustomerAccountSummary>(exchange("account", "GET", std::nullopt, 12), stop);
}

// The bytes are returned undecoded, so a caller that needs valid JSON has to check that itself.
QCoro::Task<QByteArray> BrokerClient::accountExport(std::stop_token stop) {
    co_return co_await sendRaw(exchange("account-export", "GET", std::nullopt, 20, bulkReplyLimit), stop);
}

// False means the broker answered successfully but did not confirm the deletion; a failed request
// throws instead. The 60-second timeout is the longest used here.
QCoro::Task<bool> BrokerClient::deleteAccount(std::stop_token stop) {
    json::Value body = json::Value::object();
    body["confirmation"] = "DELETE";
    const auto reply = co_await send<DeletionResponse>(exchange("account", "DELETE", body, 60), stop);
    co_return reply.deleted;
}

// The account travels in the Exchange and is compared with the session just before sending.
// Passing none skips that comparison.
QCoro::Task<LibrarySyncSnapshot> BrokerClient::pullLibrary(std::optional<Uuid> account,
                                                           std::stop_token stop) {
    co_return co_await send<LibrarySyncSnapshot>(
        exchange("library-sync", "GET", std::nullopt, 20, bulkReplyLimit, account), stop);
}

QCoro::Task<LibraryMutationBatchResponse> BrokerClient::mutateLibrary(std::vector<LibraryMutation> mutations,
                                                                      std::optional<Uuid> account,
                                                                      std::stop_token stop) {
    json::Value body = json::Value::object();
    // Mutations and conflict resolutions are posted to the same path; "action" tells them apart.
    body["action"] = "mutate";
    body["mutations"] = json::encode(mutations, json::brokerRequestOptions);
    co_return co_await send<LibraryMutationBatchResponse>(
        exchange("library-sync", "POST", std::move(body), 30, replyLimit, account), stop);
}

QCoro::Task<LibraryConflictResolutionResponse>
BrokerClient::resolveConflict(Uuid conflictID, LibraryConflictResolution resolution,
                              std::optional<Uuid> account, std::stop_token stop) {
    json::Value body = json::Value::object();
    body["action"] = "resolveConflict";
    body["conflictID"] = conflictID.toString();
    body["resolution"] = rawString(resolution);
    co_return co_await send<LibraryConflictResolutionResponse>(
        exchange("library-sync", "POST", std::move(body), 30, replyLimit, account), stop);
}

// The model is ignored: the answer is the same for all of them and needs no network call.
QCoro::Task<ProviderAvailability> BrokerClient::isConfigured(std::string) {
    co_return isConfigured() ? ProviderAvailability::available()
                             : ProviderAvailability::requiresConfiguration();
}

// The cap counts kept terms, not inputs: of 60 terms whose first 10 are blank, the other 50 can
// all be kept. Order and duplicates are preserved.
std::vector<std::string> BrokerClient::sanitizedKeyterms(const std::vector<std::string>& keyterms) {
    std::vector<std::string> kept;
    for (const auto& keyterm : keyterms) {
        if (kept.size() == 50)
            break;
        std::string term = text::trimmed(keyterm);
        // An overlong term is dropped whole, not shortened. The length is in UTF-16 units, so an
        // emoji outside the basic plane counts as two.
        if (!term.empty() && text::utf16Count(term) <= 80)
            kept.push_back(std::move(term));
    }
    return kept;
}

QCoro::Task<TemporaryProviderCredential> BrokerClient::providerToken(std::string modelID,
                                                                     std::vector<std::string> keyterms) {
    // The interface has no stop token; the empty one passed here can never request a stop.
    co_return co_await providerToken(std::move(modelID), std::move(keyterms), {});
}

QCoro::Task<TemporaryProviderCredential>
BrokerClient::providerToken(std::string modelID, std::vector<std::string> keyterms, std::stop_token stop) {
    json::Value body = json::Value::object();
    body["modelID"] = modelID;
    body["keyterms"] = json::encode(sanitizedKeyterms(keyterms));
    co_return co_await send<TemporaryProviderCredential>(
        exchange("provider-token", "POST", std::move(body), 12), stop);
}

QCoro::Task<void> BrokerClient::usageReport(UsageReport report, std::stop_token stop) {
    const QByteArray reply = co_await sendRaw(
        exchange("usage-report", "POST", json::encode(report, json::brokerRequestOptions), 12), stop);
    // Any JSON, or nothing, is success; what it says is not used.
    if (!reply.isEmpty())
        (void)parseReply(reply);
}

} // namespace tolvane
