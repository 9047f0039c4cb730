#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "base/async/Sleep.h"

class QNetworkAccessManager;

namespace tolvane {

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;
    // Deadline for the whole exchange, from sending to the last byte of the reply.
    std::chrono::milliseconds timeout{15'000};
    // Most bytes of a successful reply, counted after decompression as they arrive.
    std::int64_t replyLimit = 1 << 20;
};

struct HttpResponse {
    // 0 when the answer was not HTTP.
    int status = 0;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    bool isSuccess() const { return status >= 200 && status <= 299; }
    // Names match regardless of letter case.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// The one way the cloud clients reach a server: HTTP/1.1 through QNetworkAccessManager on the
// calling thread, TLS verified, no redirect followed (a redirect is answered like any other
// status), no request body sent twice. Must live and be awaited on one thread with an event loop.
class HttpTransport {
public:
    // Error bodies are read only this far; what matters in them is a sentence.
    static constexpr std::int64_t errorBodyLimit = std::int64_t{64} * 1024;

    struct Options {
        // Deadlines sleep here, so tests move time instead of waiting for it.
        std::shared_ptr<SleepSource> sleeps = SleepSource::system();
        // Trusted in addition to the system's authorities (a test server's own certificate).
        QList<QSslCertificate> extraCertificateAuthorities;
    };

    HttpTransport();
    explicit HttpTransport(Options options);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // The reply of any status; throws TransportError when there is none, CancellationError
    // when `stop` is asked to stop first.
    QCoro::Task<HttpResponse> send(HttpRequest request, std::stop_token stop = {});

    static bool isLoopbackHost(const QUrl& url);
    // Tokens may travel to https servers, and over plain http only to this machine.
    static bool carriesSecretsSafely(const QUrl& url);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace tolvane
