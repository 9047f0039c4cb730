#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHttpServerRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace tolvane::testing {

// What a fake server answers one request with. Besides a plain reply it can misbehave the
// ways real servers and networks do, written straight to the socket.
struct FakeReply {
    int status = 200;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool hold = false;      // answer only when releaseHeld() is called
    bool drop = false;      // read the request, then close the connection without a word
    bool trickle = false;   // send the body a few bytes per event-loop turn
    bool gzip = false;      // compress the body, with Content-Encoding: gzip
    QByteArray rawResponse; // when set, sent as the whole response, bytes as they are

    static FakeReply json(int status, QByteArray body) {
        FakeReply reply;
        reply.status = status;
        reply.body = std::move(body);
        reply.headers = {{"Content-Type", "application/json"}};
        return reply;
    }
    static FakeReply redirect(int status, QByteArray location) {
        FakeReply reply;
        reply.status = status;
        reply.headers = {{"Location", std::move(location)}};
        return reply;
    }
};

struct RecordedRequest {
    QByteArray method;
    QUrl url;
    QString path;
    QUrlQuery query;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray& name) const {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return std::nullopt;
    }
};

// A loopback HTTP server for one test, on 127.0.0.1 and a free port. Subclasses speak a
// protocol in respond(); a test may script the next replies in `scripted`, which win.
class FakeHttpServer : public QAbstractHttpServer {
public:
    FakeHttpServer();
    // Listens on 127.0.0.1; false when no port could be had.
    bool start();
    // The same over TLS with the given certificate.
    bool startTls(const QSslCertificate& certificate, const QSslKey& key);
    QUrl origin() const;

    std::vector<RecordedRequest> requests;
    std::deque<FakeReply> scripted;
    // The next this many replies, scripted or not, wait for releaseHeld().
    int holdNextReplies = 0;

    void releaseHeld();
    std::size_t heldCount() const { return held_.size(); }

    static QByteArray gzipped(const QByteArray& data);

protected:
    virtual FakeReply respond(const RecordedRequest& request) = 0;
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    void write(QPointer<QTcpSocket> socket, FakeReply reply);

    QString scheme_ = QStringLiteral("http");
    quint16 port_ = 0;
    std::vector<std::pair<QPointer<QTcpSocket>, FakeReply>> held_;

protected:
    void useScheme(QString scheme) { scheme_ = std::move(scheme); }
};

} // namespace tolvane::testing
