// Arbitrary bytes as every reply the cloud clients decode, the stored session document and the
// failed replies the error mappings read. Each may refuse its input only with the program's own
// errors (a DecodingError or an Error with a sentence); anything else escaping is a crash, and
// no error text may quote the bytes it refused.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "cloud/AuthErrorMapping.h"
#include "cloud/AuthRecords.h"
#include "cloud/BrokerClient.h"
#include "cloud/ReplyDecoding.h"
#include "cloud/UserSession.h"

using namespace tolvane;

namespace {

template <class T> void decodeAs(const QByteArray& body, bool emptyAsObject = true) {
    try {
        (void)decodeReply<T>(body, json::brokerReplyOptions, emptyAsObject);
    } catch (const Error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto which = input.ConsumeIntegralInRange<int>(0, 12);
    const std::string header = input.ConsumeRandomLengthString(64);
    const auto status = input.ConsumeIntegralInRange<int>(0, 600);
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray body(rest.data(), static_cast<qsizetype>(rest.size()));
    switch (which) {
    case 0:
        decodeAs<LibrarySyncSnapshot>(body);
        break;
    case 1:
        decodeAs<LibraryMutationBatchResponse>(body);
        break;
    case 2:
        decodeAs<LibraryConflictResolutionResponse>(body);
        break;
    case 3:
        decodeAs<TemporaryProviderCredential>(body);
        break;
    case 4:
        decodeAs<CustomerAccountSummary>(body);
        break;
    case 5:
        decodeAs<AuthResponse>(body);
        break;
    case 6:
        decodeAs<SignUpResponse>(body);
        break;
    case 7:
        decodeAs<AuthSettings>(body, false);
        break;
    case 8:
        decodeAs<AuthUser>(body, false);
        break;
    case 9:
        try {
            (void)UserSession::decode(body);
        } catch (const DecodingError& error) {
            // Only our fixed sentences: the document is never quoted.
            const std::string_view message = error.what();
            if (!message.starts_with("The saved sign-in session") || message.size() > 80)
                std::abort();
        }
        break;
    case 10: {
        HttpResponse response;
        response.status = status;
        response.headers.emplace_back("Retry-After", QByteArray::fromStdString(header));
        const auto error =
            AuthErrorMapping::accountError(body, &response, status % 2 ? "otp" : "signup", Date{});
        if (error.message().empty() && AuthErrorMapping::errorMessageFromBody(body) == std::nullopt)
            std::abort(); // without the service's sentence there is always ours
        if (auto wait = error.retryAfter(); wait && (*wait < 1 || *wait > 86'400))
            std::abort();
        break;
    }
    case 11:
        (void)BrokerClient::errorMessage(body, status);
        break;
    default:
        try {
            (void)parseReply(body).is_object();
        } catch (const Error&) {
        }
        break;
    }
    return 0;
}
