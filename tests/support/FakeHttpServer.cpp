#include "support/FakeHttpServer.h"

#include <QHostAddress>
#include <QTimer>

#include <zlib.h>

namespace tolvane::testing {

namespace {

QByteArray reasonFor(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    default:
        return "OTHER";
    }
}

void trickleOut(QPointer<QTcpSocket> socket, QByteArray rest) {
    if (!socket)
        return;
    socket->write(rest.left(4));
    rest.remove(0, 4);
    if (rest.isEmpty())
        return;
    QTimer::singleShot(0, socket, [socket, rest] { trickleOut(socket, rest); });
}

} // namespace

FakeHttpServer::FakeHttpServer() = default;

bool FakeHttpServer::start() {
    port_ = listen(QHostAddress::LocalHost, 0);
    return port_ != 0;
}

bool FakeHttpServer::startTls(const QSslCertificate& certificate, const QSslKey& key) {
    sslSetup(certificate, key);
    scheme_ = QStringLiteral("https");
    return start();
}

QUrl FakeHttpServer::origin() const {
    QUrl url;
    url.setScheme(scheme_);
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port_);
    return url;
}

QByteArray FakeHttpServer::gzipped(const QByteArray& data) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))) + 64,
                   Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

bool FakeHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    RecordedRequest recorded;
    recorded.method = methodName(request.method());
    recorded.url = request.url();
    recorded.path = request.url().path();
    recorded.query = request.query();
    for (const auto& [name, value] : request.headers())
        recorded.headers.emplace_back(name, value);
    recorded.body = request.body();
    requests.push_back(recorded);
    FakeReply reply;
    if (!scripted.empty()) {
        reply = std::move(scripted.front());
        scripted.pop_front();
    } else {
        reply = respond(recorded);
    }
    if (holdNextReplies > 0) {
        --holdNextReplies;
        reply.hold = true;
    }
    if (reply.hold) {
        reply.hold = false;
        held_.emplace_back(QPointer<QTcpSocket>(socket), std::move(reply));
        return true;
    }
    write(QPointer<QTcpSocket>(socket), std::move(reply));
    return true;
}

void FakeHttpServer::releaseHeld() {
    auto held = std::move(held_);
    held_.clear();
    for (auto& [socket, reply] : held)
        write(socket, std::move(reply));
}

void FakeHttpServer::write(QPointer<QTcpSocket> socket, FakeReply reply) {
    if (!socket)
        return;
    if (reply.drop) {
        socket->abort();
        return;
    }
    if (!reply.rawResponse.isEmpty()) {
        socket->write(reply.rawResponse);
        socket->disconnectFromHost();
        return;
    }
    QByteArray body = reply.gzip ? gzipped(reply.body) : reply.body;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reasonFor(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    if (reply.gzip)
        head += "Content-Encoding: gzip\r\n";
    if (reply.status != 204)
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "\r\n";
    if (reply.trickle) {
        socket->write(head);
        trickleOut(socket, body);
        return;
    }
    socket->write(head + body);
}

} // namespace tolvane::testing
