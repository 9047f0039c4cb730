/*
 * Sends requests through HttpTransport to a scripted server on this machine and checks what the
 * caller gets back. Replies queued in the server's script are used first, and a plain 200 answers
 * the rest. The shared fixture's deadlines run on a manual sleep source, so a timeout is reached
 * by advancing it and not by waiting. Tests of a request under way hold the reply, act, and then
 * release it. The TLS test builds its own server and transports, and the last test needs no
 * network.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <set>

#include "base/Enum.h"
#include "base/async/Cancellation.h"
#include "cloud/HttpTransport.h"
#include "cloud/TransportError.h"
#include "support/EventLoop.h"
#include "support/FakeHttpServer.h"
#include "support/TestCertificate.h"

namespace tolvane {
namespace {

using namespace testing;

class ScriptedServer final : public FakeHttpServer {
protected:
    FakeReply respond(const RecordedRequest&) override { return FakeReply::json(200, "{}"); }
};

class Transport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    // Runs while the server and the transport still exist, so late events and deferred deletions
    // find them alive.
    void TearDown() override {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    HttpRequest request(QByteArray method = "GET", std::optional<QByteArray> body = std::nullopt) {
        HttpRequest r;
        r.method = std::move(method);
        r.url = server.origin().resolved(QUrl(QStringLiteral("/endpoint")));
        r.body = std::move(body);
        // Kept small so that a body of 2048 bytes is already too large.
        r.replyLimit = 1024;
        return r;
    }

    // An empty result means that the request succeeded. Only a TransportError is turned into a
    // kind, and other exceptions go on to the test.
    std::optional<TransportError::Kind> failureKind(HttpRequest r, std::stop_token stop = {}) {
        try {
            runTask(transport.send(std::move(r), stop));
        } catch (const TransportError& error) {
            return error.kind();
        }
        return std::nullopt;
    }

    ScriptedServer server;
    std::shared_ptr<ManualSleepSource> sleeps = std::make_shared<ManualSleepSource>();
    HttpTransport transport{HttpTransport::Options{sleeps, {}}};
};

TEST_F(Transport, AnswersAnyStatusAndFollowsNoRedirect) {
    // A 307 asks the client to repeat the same method and body, so following it would hand the
    // POST's content to another address.
    server.scripted.push_back(FakeReply::redirect(307, "http://127.0.0.2:1/elsewhere"));
    const auto reply = runTask(transport.send(request("POST", QByteArray(R"({"secret":"x"})"))));
    EXPECT_EQ(reply.status, 307);
    EXPECT_EQ(server.requests.size(), 1u) << "the redirect was not followed";

    FakeReply empty;
    empty.status = 204;
    server.scripted.push_back(empty);
    EXPECT_EQ(runTask(transport.send(request())).status, 204);
}

TEST_F(Transport, BoundsBodiesAsTheyArriveAfterDecompression) {
    FakeReply big = FakeReply::json(200, QByteArray(2048, 'a'));
    big.trickle = true;
    server.scripted.push_back(big);
    EXPECT_EQ(failureKind(request()), TransportError::Kind::replyTooLarge);

    // The spaces shrink to a small fraction of their size on the wire, so the limit has to count
    // bytes as they are unpacked.
    FakeReply bomb = FakeReply::json(200, QByteArray(50 * 1024 * 1024, ' '));
    bomb.gzip = true;
    server.scripted.push_back(bomb);
    EXPECT_EQ(failureKind(request()), TransportError::Kind::replyTooLarge);

    FakeReply small = FakeReply::json(200, R"({"ok":true})");
    small.gzip = true;
    server.scripted.push_back(small);
    EXPECT_EQ(runTask(transport.send(request())).body, R"({"ok":true})");

    // An error body is cut to its first 64 KiB, never refused: the status still counts.
    server.scripted.push_back(FakeReply::json(500, QByteArray(100 * 1024, 'e')));
    HttpRequest r = request();
    // At 1 MiB this limit is well above the 100 KiB body, so the cut must come from the separate
    // limit for error bodies.
    r.replyLimit = 1 << 20;
    const auto reply = runTask(transport.send(std::move(r)));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.size(), HttpTransport::errorBodyLimit);
}

TEST_F(Transport, DeadlineCoversTheWholeExchange) {
    FakeReply late = FakeReply::json(200, "{}");
    late.hold = true;
    server.scripted.push_back(late);
    HttpRequest r = request();
    r.timeout = std::chrono::seconds(15);
    auto pending = transport.send(std::move(r));
    // Both conditions are needed: time advanced before the deadline's sleep is registered would
    // not count towards it.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1 && sleeps->pendingSleeps() == 1; }));
    // After 14 of 15 seconds the sleep must still be pending, and the next second completes it.
    sleeps->advance(std::chrono::seconds(14));
    EXPECT_EQ(sleeps->pendingSleeps(), 1u);
    sleeps->advance(std::chrono::seconds(1));
    try {
        runTask(std::move(pending));
        FAIL() << "the deadline passed";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::timedOut);
        EXPECT_EQ(std::string(error.what()), "The server did not answer in time.");
    }
    // The server still holds its reply after the client has given up, so it is let go before the
    // fixture ends.
    server.releaseHeld();
}

TEST_F(Transport, StopTokenAbortsWithCancellation) {
    FakeReply late = FakeReply::json(200, "{}");
    late.hold = true;
    server.scripted.push_back(late);
    std::stop_source stop;
    auto pending = transport.send(request(), stop.get_token());
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    stop.request_stop();
    EXPECT_THROW(runTask(std::move(pending)), CancellationError);
    server.releaseHeld();
}

// A POST the server dropped after reading it is not sent a second time.
TEST_F(Transport, NeverSendsABodyTwice) {
    runTask(transport.send(request())); // a kept-alive connection, as in real use
    FakeReply drop;
    drop.drop = true;
    server.scripted.push_back(drop);
    const auto kind = failureKind(request("POST", QByteArray(R"({"action":"mutate"})")));
    ASSERT_TRUE(kind.has_value());
    // Either kind is accepted, since both say that the connection ended without an answer. What
    // matters is the request count: the opening GET plus one POST.
    EXPECT_TRUE(*kind == TransportError::Kind::notResent || *kind == TransportError::Kind::connectionClosed);
    EXPECT_EQ(server.requests.size(), 2u) << "the POST reached the server once";

    server.scripted.push_back(drop);
    // HTTP counts DELETE as repeatable, so a client might resend it by itself. The total may rise
    // only from 2 to 3.
    EXPECT_TRUE(failureKind(request("DELETE", QByteArray(R"({"confirmation":"DELETE"})"))));
    EXPECT_EQ(server.requests.size(), 3u);
}

TEST_F(Transport, EachFailureHasItsOwnSentence) {
    // A success whose body stops short is no success.
    FakeReply cut;
    // The header promises 100 bytes and only 11 follow.
    cut.rawResponse = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":";
    server.scripted.push_back(cut);
    EXPECT_TRUE(failureKind(request()));

    HttpRequest refused = request();
    {
        // The server lives only in this block. Its port was really in use and is closed again
        // afterwards, so connecting to the saved address is refused.
        ScriptedServer closed;
        ASSERT_TRUE(closed.start());
        refused.url = closed.origin();
    }
    EXPECT_EQ(failureKind(refused), TransportError::Kind::connectionRefused);

    std::set<std::string> sentences;
    for (auto kind : allCases<TransportError::Kind>())
        sentences.insert(TransportError::messageFor(kind));
    // The set drops equal sentences, so the sizes match only if no two kinds share one.
    EXPECT_EQ(sentences.size(), allCases<TransportError::Kind>().size());
}

TEST(TransportTls, VerifiesCertificates) {
    auto certificate = TestCertificate::make();
    if (!certificate)
        GTEST_SKIP() << "OpenSSL could not make a test certificate here";
    ScriptedServer server;
    ASSERT_TRUE(server.startTls(certificate->certificate, certificate->key));
    HttpRequest r;
    r.url = server.origin();

    // Has no extra certificates, so the self-signed one cannot be traced to anything it accepts.
    HttpTransport untrusting;
    try {
        runTask(untrusting.send(r));
        FAIL() << "a self-signed certificate was accepted";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::insecureConnection);
    }
    // The same server and request now succeed, because its certificate is added to the accepted
    // ones.
    HttpTransport trusting(HttpTransport::Options{SleepSource::system(), {certificate->certificate}});
    EXPECT_EQ(runTask(trusting.send(r)).status, 200);
}

TEST(TransportSafety, TokensTravelOnlyOverHttpsOrToThisMachine) {
    // Plain http passes only for this machine, given as an IPv4 or IPv6 loopback address or as
    // localhost. The last line shows that a loopback address does not excuse another scheme.
    EXPECT_TRUE(HttpTransport::carriesSecretsSafely(QUrl("https://broker.tolvane.app/v1")));
    EXPECT_TRUE(HttpTransport::carriesSecretsSafely(QUrl("http://127.0.0.1:8080")));
    EXPECT_TRUE(HttpTransport::carriesSecretsSafely(QUrl("http://[::1]:8080")));
    EXPECT_TRUE(HttpTransport::carriesSecretsSafely(QUrl("http://localhost")));
    EXPECT_FALSE(HttpTransport::carriesSecretsSafely(QUrl("http://broker.tolvane.app")));
    EXPECT_FALSE(HttpTransport::carriesSecretsSafely(QUrl("ftp://127.0.0.1")));
}

} // namespace
} // namespace tolvane
