/*
 * Carries one HTTP exchange from request to answer, turning Qt's signal-driven reply into
 * something a coroutine can await. exchange() sets the order: begin() sends the request and
 * connects the reply's signals, watchDeadline() and abortOnStop() may abort it, and the finished
 * signal resolves the `done` that exchange() awaits. They meet in one ReplyState, whose flags
 * record who ended the reply, because Qt reports these aborts alike. After the wait the flags are
 * read first, then the status and Qt's error, to choose between a response and an exception.
 */
#include "cloud/HttpTransport.h"

#include <QHostAddress>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>

#include <cstring>
#include <functional>

#include "base/async/Cancellation.h"
#include "base/async/Resolution.h"
#include "cloud/TransportError.h"

namespace tolvane {

namespace {

// A request body that can be read once and never rewound. QNetworkAccessManager re-sends a
// request whose connection dropped after it was written; with this body it cannot, and reports
// ContentReSendError instead, so a POST or DELETE never reaches a server twice unasked.
class OneShotBody final : public QIODevice {
public:
    // The device has to be open for reading before it is handed to sendCustomRequest().
    explicit OneShotBody(QByteArray data) : data_(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }
    // The base class's count covers bytes QIODevice has pulled into its own buffer but not yet
    // handed out. If it buffers all 10 bytes of a body, position_ is already 10 and only that
    // count still reports them.
    qint64 bytesAvailable() const override {
        return (data_.size() - position_) + QIODevice::bytesAvailable();
    }
    bool atEnd() const override { return position_ >= data_.size(); }

protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 n = std::min<qint64>(max, data_.size() - position_);
        // On a sequential device -1 means the data has ended, while 0 means only that nothing was
        // read now, as when `max` is 0 with bytes left. A 5-byte body read 3 at a time gives 3, 2,
        // then -1.
        if (n <= 0)
            return position_ >= data_.size() ? -1 : 0;
        std::memcpy(out, data_.constData() + position_, static_cast<std::size_t>(n));
        position_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 position_ = 0;
};

// One exchange's state, shared by the coroutine, the deadline watcher and the stop callback. The
// flags are touched only on the reply's thread, so they need no lock.
struct ReplyState {
    // Turns null when Qt deletes the reply, so a late deadline or stop finds nothing to abort.
    QPointer<QNetworkReply> reply;
    // Receiver of the reply's signals and of queued aborts. Destroying it with the state
    // disconnects the slots and drops calls still queued.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    QByteArray body;
    std::int64_t successLimit = 0;
    bool overflowed = false;
    bool timedOut = false;
    bool cancelled = false;
    bool finished = false;
    Resolution<void> done;
};

// Gives 0 when no HTTP status arrived, which exchange() treats as no answer at all.
int statusOf(QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

// Runs at every readyRead and once more at finished, for bytes that no readyRead announced.
void drain(ReplyState& state) {
    QNetworkReply* reply = state.reply;
    if (!reply || state.overflowed)
        return;
    const int status = statusOf(reply);
    // The status picks the limit, so a server error cannot use the larger allowance a caller
    // granted for a successful reply.
    const std::int64_t limit =
        status >= 200 && status <= 299 ? state.successLimit : HttpTransport::errorBodyLimit;
    const QByteArray chunk = reply->readAll();
    // Reaching the limit exactly is allowed. With 60000 bytes held, a limit of 65536 and a chunk
    // of 10000, the first 5536 are kept and the reply is aborted.
    if (state.body.size() + chunk.size() > limit) {
        state.body.append(chunk.left(static_cast<qsizetype>(limit - state.body.size())));
        // Set before abort(), which emits finished and so can enter drain() again; the flag makes
        // that inner call return at once.
        state.overflowed = true;
        reply->abort();
        return;
    }
    state.body.append(chunk);
}

TransportError::Kind kindOf(QNetworkReply::NetworkError error) {
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::ConnectionRefusedError:
        return TransportError::Kind::connectionRefused;
    case E::RemoteHostClosedError:
        return TransportError::Kind::connectionClosed;
    case E::HostNotFoundError:
        return TransportError::Kind::hostNotFound;
    case E::TimeoutError:
        return TransportError::Kind::timedOut;
    case E::SslHandshakeFailedError:
        return TransportError::Kind::insecureConnection;
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError:
        return TransportError::Kind::networkUnavailable;
    case E::ContentReSendError:
        return TransportError::Kind::notResent;
    case E::ProtocolFailure:
    case E::ProtocolUnknownError:
        return TransportError::Kind::malformedReply;
    default:
        break;
    }
    // Relies on Qt numbering its proxy errors as one contiguous range.
    if (error >= E::ProxyConnectionRefusedError && error <= E::UnknownProxyError)
        return TransportError::Kind::proxyFailed;
    return TransportError::Kind::failed;
}

// Whether the error is only Qt's reading of an HTTP status we handle ourselves.
bool isStatusError(QNetworkReply::NetworkError error) {
    using E = QNetworkReply::NetworkError;
    if (error == E::NoError)
        return true;
    // ContentReSendError lies inside the content range tested below, so it has to be excluded
    // first; otherwise a dropped upload would pass for an ordinary status.
    if (error == E::ContentReSendError || error == E::OperationCanceledError)
        return false;
    // For example, Qt turns 404 into ContentNotFoundError, 400 into ProtocolInvalidOperationError
    // and 503 into ServiceUnavailableError.
    return (error >= E::ContentAccessDenied && error <= E::UnknownContentError) ||
           error == E::ProtocolInvalidOperationError ||
           (error >= E::InternalServerError && error <= E::UnknownServerError);
}

// Nobody awaits this task: it starts at the call and runs on after the returned Task is dropped.
// Its parameters are therefore taken by value, and the shared state stays alive until the sleep
// ends.
QCoro::Task<void> watchDeadline(std::shared_ptr<SleepSource> sleeps, std::chrono::milliseconds timeout,
                                std::stop_token token, std::shared_ptr<ReplyState> state) {
    try {
        co_await sleeps->sleepFor(timeout, token);
    } catch (...) {
        co_return; // the exchange ended first
    }
    // The reply may have finished just as the sleep ran out; a completed answer is then left
    // alone.
    if (state->reply && !state->finished) {
        state->timedOut = true;
        state->reply->abort();
    }
}

} // namespace

// Every running exchange holds a reference, so the network manager outlives a transport destroyed
// while a reply is under way.
struct HttpTransport::Shared {
    explicit Shared(Options o) : options(std::move(o)) {
        tls = QSslConfiguration::defaultConfiguration();
        if (!options.extraCertificateAuthorities.isEmpty())
            tls.addCaCertificates(options.extraCertificateAuthorities);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    Options options;
    QSslConfiguration tls;
    QNetworkAccessManager manager;
};

// When a name occurs more than once, the first value is returned.
std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

HttpTransport::HttpTransport() : HttpTransport(Options{}) {}
HttpTransport::HttpTransport(Options options) : shared_(std::make_shared<Shared>(std::move(options))) {}
HttpTransport::~HttpTransport() = default;

bool HttpTransport::isLoopbackHost(const QUrl& url) {
    const QString host = url.host();
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

bool HttpTransport::carriesSecretsSafely(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QStringLiteral("https"))
        return true;
    return url.scheme() == QStringLiteral("http") && isLoopbackHost(url);
}

namespace {

QCoro::Task<HttpResponse> exchange(std::shared_ptr<HttpTransport::Shared> shared, HttpRequest request,
                                   std::stop_token stop);

} // namespace

QCoro::Task<HttpResponse> HttpTransport::send(HttpRequest request, std::stop_token stop) {
    return exchange(shared_, std::move(request), std::move(stop));
}

namespace {

using StopCallback = std::stop_callback<std::function<void()>>;

// Sends the request and wires its reply to `state`. A plain function: the lambdas live outside
// any coroutine frame.
std::shared_ptr<ReplyState> begin(HttpTransport::Shared& shared, const HttpRequest& request) {
    QNetworkRequest outgoing(request.url);
    outgoing.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Cache and cookies are switched off in both directions: each answer comes from the network,
    // and nothing from one exchange leaks into the next.
    outgoing.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    outgoing.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    outgoing.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    outgoing.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Our own bound counts the decompressed bytes as they arrive; Qt's ratio check would
    // refuse some honest large exports.
    outgoing.setDecompressedSafetyCheckThreshold(-1);
    outgoing.setSslConfiguration(shared.tls);
    for (const auto& [name, value] : request.headers)
        outgoing.setRawHeader(name, value);

    auto state = std::make_shared<ReplyState>();
    state->successLimit = request.replyLimit;
    QNetworkReply* reply = nullptr;
    // Only GET is safe to repeat; anything else goes out with a body that cannot be sent twice,
    // an empty one when it has none.
    const bool repeatable = request.method == "GET" || request.method == "HEAD";
    // A GET or HEAD that carries a body takes this branch too.
    if (request.body || !repeatable) {
        const QByteArray bytes = request.body.value_or(QByteArray());
        auto* body = new OneShotBody(bytes);
        // Set after the caller's headers, so the length matches the bytes really sent. Qt also
        // requires it when a sequential body goes out unbuffered; if Qt buffered the body, it
        // would hold a copy it could rewind and send again.
        outgoing.setHeader(QNetworkRequest::ContentLengthHeader, QVariant::fromValue(bytes.size()));
        outgoing.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        reply = shared.manager.sendCustomRequest(outgoing, request.method, body);
        // The body must live as long as the upload reads it, so the reply owns it and deletes it.
        body->setParent(reply);
    } else {
        reply = shared.manager.sendCustomRequest(outgoing, request.method);
    }
    state->reply = reply;
    // The slots take a plain pointer because a shared one would let the connections keep the state
    // alive. It cannot dangle, since the context dies with the state and disconnects them.
    ReplyState* raw = state.get();
    QObject::connect(reply, &QNetworkReply::readyRead, state->context.get(), [raw] { drain(*raw); });
    QObject::connect(reply, &QNetworkReply::finished, state->context.get(), [raw] {
        drain(*raw);
        // Set before `done` resolves, so whatever the resolution resumes already sees the exchange
        // as over.
        raw->finished = true;
        raw->done.resolve();
    });
    return state;
}

// Aborts the exchange from whichever thread stops the token; the abort itself runs on the
// reply's thread.
std::unique_ptr<StopCallback> abortOnStop(const std::stop_token& stop, std::shared_ptr<ReplyState> state) {
    // If the token is already stopped, the callback runs inside this constructor. Either way it
    // only queues the abort.
    return std::make_unique<StopCallback>(stop, std::function<void()>([state] {
                                              QMetaObject::invokeMethod(
                                                  state->context.get(),
                                                  [state] {
                                                      // A reply that finished before the queued call ran
                                                      // counts as answered, and the stop comes too late
                                                      // for it.
                                                      if (state->reply && !state->finished) {
                                                          state->cancelled = true;
                                                          state->reply->abort();
                                                      }
                                                  },
                                                  Qt::QueuedConnection);
                                          }));
}

// Deferred, because exchange() may be resumed from inside the reply's own finished signal, where
// deleting the sender outright would be an error.
void deleteLaterReply(const std::shared_ptr<ReplyState>& state) {
    if (state->reply)
        state->reply->deleteLater();
}

QCoro::Task<HttpResponse> exchange(std::shared_ptr<HttpTransport::Shared> shared, HttpRequest request,
                                   std::stop_token stop) {
    throwIfCancelled(stop);
    std::shared_ptr<ReplyState> state = begin(*shared, request);
    std::stop_source deadlineStop;
    watchDeadline(shared->options.sleeps, request.timeout, deadlineStop.get_token(), state);
    {
        // The scope ends the callback's registration as soon as the reply is done. Its destructor
        // also waits for a callback running on another thread.
        std::unique_ptr<StopCallback> onStop = abortOnStop(stop, state);
        co_await state->done.value();
    }
    // Wakes the deadline watcher, which would otherwise sleep out the rest of the timeout holding
    // the state.
    deadlineStop.request_stop();
    QNetworkReply* reply = state->reply;
    struct Release {
        std::shared_ptr<ReplyState> state;
        ~Release() { deleteLaterReply(state); }
    } release{state};

    // The flags go before Qt's error: an abort appears there as OperationCanceledError, which
    // kindOf() would report only as a general failure.
    if (state->cancelled)
        throw CancellationError();
    if (state->timedOut)
        throw TransportError(TransportError::Kind::timedOut);
    const int status = statusOf(reply);
    const bool success = status >= 200 && status <= 299;
    // A 200 that exceeds its limit is an error, as half a result is useless. A 500 that exceeds
    // errorBodyLimit is still returned, with its body cut short.
    if (state->overflowed && success)
        throw TransportError(TransportError::Kind::replyTooLarge);
    const auto error = reply->error();
    // Qt rewinds the body to repeat a request a 307 or 308 redirects; ours cannot be rewound,
    // which is the point. The status is what the caller needs.
    const bool refusedRedirect =
        (status == 307 || status == 308) && error == QNetworkReply::ContentReSendError;
    // An overflowing error body was aborted here, so Qt's error says nothing about the server and
    // is not judged. Otherwise a 404 with ContentNotFoundError becomes a response, while a 200
    // whose connection closed early throws connectionClosed.
    if (!state->overflowed && !refusedRedirect) {
        // A success whose body did not arrive whole is no success.
        if (status == 0 || (success && error != QNetworkReply::NoError) || !isStatusError(error))
            throw TransportError(status != 0 && error == QNetworkReply::NoError ? TransportError::Kind::failed
                                                                                : kindOf(error));
    }
    HttpResponse response;
    response.status = status;
    for (const auto& [name, value] : reply->rawHeaderPairs())
        response.headers.emplace_back(name, value);
    response.body = std::move(state->body);
    co_return response;
}

} // namespace

} // namespace tolvane
