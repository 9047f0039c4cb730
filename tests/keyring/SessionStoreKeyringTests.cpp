#include <gtest/gtest.h>

#include "base/Uuid.h"
#include "cloud/SessionStore.h"
#include "platform/linux/secrets/LibsecretSecretStore.h"
#include "support/EventLoop.h"

namespace tolvane {
namespace {

using testing::runTask;

// The session's whole life in a real Secret Service: saved, read back by another store as a
// fresh start would, replaced, and cleared.
TEST(SessionStoreKeyring, SavesReadsAndClearsTheSession) {
    auto secrets = std::make_shared<LibsecretSecretStore>();
    if (auto capability = secrets->probe(); !capability.available)
        GTEST_SKIP() << capability.reason;
    const std::string service = "com.orvesta.wendral.session.test." + Uuid::random().toString();
    SessionStore store(secrets, service);

    EXPECT_FALSE(runTask(store.load()));
    UserSession session{"access-token", "refresh-token", Date{} + std::chrono::hours(500'000), Uuid::random(),
                        "ada@example.org"};
    runTask(store.save(session));
    session.accessToken = "rotated";
    runTask(store.save(session));

    SessionStore restarted(secrets, service);
    const auto read = runTask(restarted.load());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->accessToken, "rotated");
    EXPECT_EQ(read->userID, session.userID);
    EXPECT_EQ(read->email, "ada@example.org");
    EXPECT_EQ(read->expiresAt, session.expiresAt);

    runTask(restarted.clear());
    runTask(restarted.clear()); // nothing left to delete is still success
    EXPECT_FALSE(runTask(SessionStore(secrets, service).readFromKeychain()));
}

} // namespace
} // namespace tolvane
