/*
 * Runs a real WebSocket server inside the test process, so client code goes through an actual
 * handshake and real frames. A new connection fills client, handshake and chosenSubprotocol, and
 * its messages then collect in received before onMessage sees them. credentialFor() gives the code
 * under test the address to connect to, and quietFrame() gives it something to send. The signals
 * arrive through Qt's event loop, which must run for anything to happen.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QHostAddress>
#include <QNetworkRequest>
#include <QWebSocket>
#include <QWebSocketServer>

#include "model/CapturedAudio.h"
#include "model/TemporaryProviderCredential.h"

namespace tolvane::testing {

// A realtime speech vendor on the loopback interface. It records the handshake and every
// message, and answers as the test scripts it.
class FakeRealtimeServer {
public:
    struct Received {
        bool isText = false;
        QByteArray payload;
    };

    std::function<void(QWebSocket&)> onConnected;
    std::function<void(QWebSocket&, const Received&)> onMessage;
    std::vector<Received> received;
    QNetworkRequest handshake;
    QString chosenSubprotocol;
    // The latest connection, null until the first one; owned by server_, and replaced when another
    // client connects, while received keeps growing across connections.
    QWebSocket* client = nullptr;

    explicit FakeRealtimeServer(QStringList subprotocols = {}) : server_("fake vendor", QWebSocketServer::NonSecureMode) {
        if (!subprotocols.isEmpty())
            server_.setSupportedSubprotocols(subprotocols);
        // Port 0 lets the system pick a free port, which url() reads back, so servers in parallel
        // tests do not collide.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QWebSocketServer::newConnection, &server_, [this] {
            client = server_.nextPendingConnection();
            client->setParent(&server_); // the server hands sockets over without owning them
            handshake = client->request();
            chosenSubprotocol = client->subprotocol();
            QObject::connect(client, &QWebSocket::textMessageReceived, client, [this](const QString& message) {
                // Stored first, so onMessage finds the current message already counted in
                // received. The reference it gets lasts only until the next message is appended.
                received.push_back({true, message.toUtf8()});
                if (onMessage)
                    onMessage(*client, received.back());
            });
            QObject::connect(client, &QWebSocket::binaryMessageReceived, client, [this](const QByteArray& message) {
                received.push_back({false, message});
                if (onMessage)
                    onMessage(*client, received.back());
            });
            // Called last, once the handshake is recorded and the message handlers are connected,
            // so a script can rely on both.
            if (onConnected)
                onConnected(*client);
        });
    }

    QUrl url() const { return QUrl(QString("ws://127.0.0.1:%1/v1/listen").arg(server_.serverPort())); }

    std::vector<QByteArray> texts() const {
        std::vector<QByteArray> out;
        for (const auto& r : received)
            if (r.isText)
                out.push_back(r.payload);
        return out;
    }

private:
    QWebSocketServer server_;
};

// A credential that points the session at `server`.
inline TemporaryProviderCredential credentialFor(const FakeRealtimeServer& server,
                                                 std::map<std::string, std::string> headers = {
                                                     {"Authorization", "Token t"}}) {
    TemporaryProviderCredential credential;
    credential.token = "t";
    credential.connectionURL = server.url();
    credential.headers = std::move(headers);
    return credential;
}

// 50 ms of quiet audio.
inline CapturedAudioFrame quietFrame() {
    CapturedAudioFrame f;
    // 800 samples of 2 bytes make 1600 bytes, and 800 samples in 50 ms means 16,000 per second.
    // Each sample is 0x0202, or 514 of a possible 32,767.
    f.pcm16LittleEndian = QByteArray(1600, '\x02');
    f.sampleCount = 800;
    return f;
}

} // namespace tolvane::testing
