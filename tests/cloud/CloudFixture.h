/*
 * Starts an authentication fake and a broker fake on loopback, then builds the real transport,
 * session store and clients against their addresses. The clients are null until SetUp has run, so
 * a derived fixture must call it before using them. Each broker client asks for its session
 * through the provider made in makeBroker, which leads back to the authentication client, so
 * signIn is what gives later broker calls a session. failureOf runs a task that is expected to
 * fail and returns its user-facing message.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>

#include "base/Clock.h"
#include "base/async/Sleep.h"
#include "cloud/BrokerClient.h"
#include "cloud/HttpTransport.h"
#include "cloud/SessionStore.h"
#include "cloud/SupabaseAuthClient.h"
#include "support/EventLoop.h"
#include "support/FakeAuthServer.h"
#include "support/FakeBrokerServer.h"
#include "support/FakeSecretStore.h"

namespace tolvane::testing {

// processEvents alone does not deliver Qt's deferred deletions, so they are sent explicitly.
// Several rounds are run because one deletion can post further events.
inline void drainEvents() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Both fake services on loopback and the real clients wired to them as the program wires
// them: the broker asks the authentication client for its session.
class CloudFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Both fakes must listen before the clients are built, because their addresses are copied
        // into the configurations below.
        ASSERT_TRUE(auth.start()) << "no loopback port for the authentication fake";
        ASSERT_TRUE(broker.start()) << "no loopback port for the broker fake";
        clock = std::make_shared<ManualWallClock>(
            std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now()));
        sleeps = std::make_shared<ManualSleepSource>();
        transport = std::make_shared<HttpTransport>(HttpTransport::Options{sleeps, {}});
        secrets = std::make_shared<FakeSecretStore>();
        sessions = std::make_shared<SessionStore>(secrets);
        authClient = std::make_shared<SupabaseAuthClient>(
            SupabaseAuthClient::Configuration{auth.origin(), auth.anonKey,
                                              QUrl(QStringLiteral("wendral://auth/callback"))},
            sessions, transport, clock);
        brokerClient = makeBroker(broker.baseURL());
    }

    // Lets finished exchanges wind down (cancelled deadlines, replies deleted later) before the
    // fixture goes, so nothing is left for the leak checker.
    void TearDown() override { drainEvents(); }

    std::shared_ptr<BrokerClient> makeBroker(std::optional<QUrl> base) {
        // The broker client keeps the provider, so a strong capture here would keep the
        // authentication client alive as long as the broker client.
        std::weak_ptr<SupabaseAuthClient> weakAuth = authClient;
        BrokerClient::SessionProvider provider = [weakAuth]() -> QCoro::Task<std::optional<UserSession>> {
            auto strong = weakAuth.lock();
            // The lambda is no coroutine itself and must return a task, so the empty answer comes
            // from a small coroutine.
            if (!strong)
                return noSession();
            return strong->validSession();
        };
        return std::make_shared<BrokerClient>(BrokerClient::Configuration{base}, broker.anonKey, provider,
                                              transport);
    }

    static QCoro::Task<std::optional<UserSession>> noSession() { co_return std::nullopt; }

    UserSession signIn(const std::string& email = "ada@example.org",
                       const std::string& password = "correct horse 1") {
        auth.addAccount(email, password);
        return runTask(authClient->signIn(email, password));
    }

    // The broker fake holds a pointer to this one, so it must be declared first and destroyed
    // last.
    FakeAuthServer auth;
    FakeBrokerServer broker{&auth};
    std::shared_ptr<ManualWallClock> clock;
    std::shared_ptr<ManualSleepSource> sleeps;
    std::shared_ptr<HttpTransport> transport;
    std::shared_ptr<FakeSecretStore> secrets;
    std::shared_ptr<SessionStore> sessions;
    std::shared_ptr<SupabaseAuthClient> authClient;
    std::shared_ptr<BrokerClient> brokerClient;
};

// The message of whatever `task` throws; empty when it succeeds.
template <class T> std::string failureOf(QCoro::Task<T> task) {
    try {
        if constexpr (std::is_void_v<T>)
            runTask(std::move(task));
        else
            (void)runTask(std::move(task));
    } catch (const std::exception& error) {
        return userMessageOf(error);
    }
    return {};
}

} // namespace tolvane::testing
