/*
 * Checks the one-line messages that copies of the program exchange, then the lock and socket
 * through which one copy holds a runtime folder and the others reach it. Holder and sender are
 * separate objects over the same temporary folder in one process, so they meet on disk and through
 * the socket as two programs would. A holder has to claim before it serves and needs a request
 * handler before it accepts anything. Silence on a connection is timed by the fixture's virtual
 * clock, which a test moves forward itself.
 */
#include <memory>
#include <string>
#include <vector>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/Log.h"
#include "platform/linux/instances/LocalSocketRunningInstances.h"
#include "support/EventLoop.h"
#include "support/VirtualTime.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// A request line is a verb followed by key=value fields, each set off by exactly one space, with
// the values percent-encoded. Parsing is all or nothing: one bad field refuses the whole line.
TEST(InstanceMessages, RequestTable) {
    struct Case {
        std::string line;
        std::optional<InstanceRequest> expected;
    };
    // The strings are the URL, the activation token and the startup id, in that order. An empty
    // string stands for an absent field, which is why a field sent with an empty value is refused.
    const InstanceRequest reopen{InstanceVerb::reopen, "", "", ""};
    // Near misses worth knowing: "a%2" is an escape cut short, "a/b" holds a slash that should
    // have come as %2F, %0A and %00 decode to control characters, and %FF%FE is not valid UTF-8.
    // The last line adds its 13-character prefix to a value already as long as the limit, so it
    // must be too long.
    const std::vector<Case> cases = {
        {"reopen", reopen},
        {"quit", InstanceRequest{InstanceVerb::quit, "", "", ""}},
        {"open-url url=wendral%3A%2F%2Fauth%2Fcallback%3Fcode%3D1",
         InstanceRequest{InstanceVerb::openURL, "wendral://auth/callback?code=1", "", ""}},
        {"reopen activation-token=abc_1 startup-id=host%20x-1_TIME42",
         InstanceRequest{InstanceVerb::reopen, "", "abc_1", "host x-1_TIME42"}},
        {"open-url url=%C3%A9t%C3%A9", InstanceRequest{InstanceVerb::openURL, "été", "", ""}},
        // Refused: unknown verbs and fields, bad framing, escapes and values.
        {"", std::nullopt},
        {"launch", std::nullopt},
        {"REOPEN", std::nullopt},
        {"reopen ", std::nullopt},
        {"reopen  activation-token=a", std::nullopt},
        {"reopen colour=red", std::nullopt},
        {"reopen activation-token", std::nullopt},
        {"reopen activation-token=", std::nullopt},
        {"reopen activation-token=a activation-token=b", std::nullopt},
        {"reopen url=wendral%3A", std::nullopt},
        {"open-url", std::nullopt},
        {"open-url activation-token=a", std::nullopt},
        {"open-url url=a%2", std::nullopt},
        {"open-url url=a%zz", std::nullopt},
        {"open-url url=a/b", std::nullopt},
        {"open-url url=a%0Ab", std::nullopt},
        {"open-url url=a%00b", std::nullopt},
        {"open-url url=%FF%FE", std::nullopt},
        {"reopen\r", std::nullopt},
        {"open-url url=" + std::string(maxInstanceLineBytes, 'a'), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseInstanceRequest(c.line), c.expected) << c.line;
}

TEST(InstanceMessages, EveryRequestSurvivesItsLineAndOverlongOnesAreNotSent) {
    // These values hold the characters the format itself uses: spaces, equals signs and percent
    // signs. "id%25" has to come back as those five characters, not as "id%", so the percent sign
    // must itself be escaped.
    const std::vector<InstanceRequest> requests = {
        {InstanceVerb::reopen, "", "token with spaces=1", "id%25"},
        {InstanceVerb::quit, "", "", ""},
        {InstanceVerb::openURL, "wendral://auth/callback?code=x y&state=é#frag", "t", ""},
    };
    for (const auto& request : requests) {
        const auto line = encodeInstanceRequest(request);
        ASSERT_TRUE(line);
        ASSERT_TRUE(line->ends_with('\n'));
        // The newline ends the message, so it may appear once, at the very end. The parser takes
        // the line without it, hence the substr below.
        EXPECT_EQ(line->find('\n'), line->size() - 1);
        EXPECT_EQ(parseInstanceRequest(std::string_view(*line).substr(0, line->size() - 1)), request);
    }
    // Each slash takes three bytes as %2F, so these 3000 characters become about 9000 bytes on the
    // line.
    EXPECT_FALSE(encodeInstanceRequest({InstanceVerb::openURL, std::string(3000, '/'), "", ""}));
    // The encoder keeps the parser's rules: an open-url without a URL and a reopen with one are
    // not sent, since the other side would refuse both.
    EXPECT_FALSE(encodeInstanceRequest({InstanceVerb::openURL, "", "", ""}));
    EXPECT_FALSE(encodeInstanceRequest({InstanceVerb::reopen, "wendral://x", "", ""}));

    // Going through the enumeration's cases means a newly listed answer is tested without a change
    // here.
    for (const auto answer : allCases<InstanceAnswer>()) {
        const std::string line = encodeInstanceAnswer(answer);
        EXPECT_EQ(parseInstanceAnswer(line.substr(0, line.size() - 1)), answer);
    }
    EXPECT_EQ(encodeInstanceAnswer(InstanceAnswer::stayedOpen), "stayed-open\n");
    // On the line an answer is spelt with a hyphen; the enumerator's own spelling is not
    // understood.
    EXPECT_FALSE(parseInstanceAnswer("stayedOpen"));
    // What follows the question mark, fragment included, is cut before logging, because a
    // callback's query can carry a login code.
    EXPECT_EQ(loggableURL("wendral://auth/callback?code=secret#x"), "wendral://auth/callback?…");
}

// A holder served in this process and a second view of the same folder to send from.
class RunningInstancesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Each call describes the same folder and the same clock, so objects built from separate calls
    // compete for one claim. A test may alter its copy before building from it.
    LocalSocketRunningInstances::Options options() {
        LocalSocketRunningInstances::Options options;
        options.runtimeDirectory = dir_.path();
        options.sleeps = time_.sleeps;
        options.answerTimeout = 5s;
        options.holderStartup = 300ms;
        return options;
    }

    // A raw peer that says `bytes` and collects what the holder answers until it hangs up.
    std::string rawExchange(const LocalSocketRunningInstances& holder, const QByteArray& bytes) {
        QLocalSocket socket;
        socket.connectToServer(holder.socketPath());
        EXPECT_TRUE(socket.waitForConnected(5000));
        socket.write(bytes);
        socket.flush();
        // The holder lives in this same process, so the test waits through waitUntil, giving it
        // the chance to answer. The hang-up marks the end of the answer, and bytes already
        // received can still be read after it.
        EXPECT_TRUE(testing::waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }))
            << "the holder kept the connection";
        return socket.readAll().toStdString();
    }

    QTemporaryDir dir_;
    testing::VirtualTime time_;
};

TEST_F(RunningInstancesTest, TheFirstClaimHoldsAndAnotherViewIsTurnedAwayUntilItIsReleased) {
    LocalSocketRunningInstances first(options());
    LocalSocketRunningInstances second(options());
    EXPECT_TRUE(first.probe().available) << first.probe().reason;
    EXPECT_EQ(first.claim(), RunningInstances::Claim::held);
    // Claiming again while already holding is harmless and gives the same result.
    EXPECT_EQ(first.claim(), RunningInstances::Claim::held);
    // The claim belongs to the object, not to the process: a second object with the same process
    // number is still turned away.
    EXPECT_EQ(second.claim(), RunningInstances::Claim::heldByAnother);
    const auto holder = second.holder();
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->processIdentifier, ::getpid());
    EXPECT_EQ(holder->location, executableLocation(::getpid()));

    struct stat info {};
    ASSERT_EQ(::stat(first.folderPath().toLocal8Bit().constData(), &info), 0);
    // Owner only. The folder holds the socket, so other users must not get in; a folder with wider
    // rights is refused in a later test.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    first.release();
    // Release has to clear the holder's record as well as the lock, so that a second view sees
    // nobody and can claim at once.
    EXPECT_FALSE(second.holder());
    EXPECT_EQ(second.claim(), RunningInstances::Claim::held);
}

TEST_F(RunningInstancesTest, RequestsReachTheHolderAndItsAnswersReachTheSender) {
    LocalSocketRunningInstances holder(options());
    LocalSocketRunningInstances sender(options());
    ASSERT_EQ(holder.claim(), RunningInstances::Claim::held);
    std::vector<InstanceRequest> received;
    std::optional<InstanceReply> heldQuit;
    // The handler may answer at once or keep the reply. For a quit it says held and stores a copy,
    // which still reaches the same sender after the handler has returned.
    holder.setRequestHandler([&](const InstanceRequest& request, InstanceReply reply) {
        received.push_back(request);
        if (request.verb == InstanceVerb::quit) {
            reply.answer(InstanceAnswer::held);
            heldQuit = reply;
        } else {
            reply.answer(InstanceAnswer::accepted);
        }
    });

    const InstanceRequest open{InstanceVerb::openURL, "wendral://auth/callback?code=abc", "tok", "sid"};
    const auto opened = testing::runTask(sender.send(open));
    EXPECT_EQ(opened.outcome, InstanceExchange::Outcome::answered) << opened.reason;
    EXPECT_EQ(opened.answer, InstanceAnswer::accepted);
    ASSERT_TRUE(opened.holder);
    EXPECT_EQ(opened.holder->processIdentifier, ::getpid());
    // A final answer ends the conversation, so there is nothing further to wait for. A later
    // answer is offered after held, as the quit below shows.
    EXPECT_FALSE(opened.laterAnswer);

    // A held quit keeps the conversation open until the holder's final word.
    const auto quit = testing::runTask(sender.send({InstanceVerb::quit, "", "", ""}));
    EXPECT_EQ(quit.answer, InstanceAnswer::held);
    ASSERT_TRUE(quit.laterAnswer);
    ASSERT_TRUE(heldQuit);
    heldQuit->answer(InstanceAnswer::stayedOpen);
    heldQuit->answer(InstanceAnswer::quitting); // after the final word: dropped
    EXPECT_EQ(testing::runTask(quit.laterAnswer->value()), InstanceAnswer::stayedOpen);

    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], open);
}

TEST_F(RunningInstancesTest, ALeftoverSocketIsTakenOverAndNoHolderIsToldApartFromASilentOne) {
    LocalSocketRunningInstances sender(options());
    // Has to come before the bind below: probing creates the folder, which the constructor leaves
    // undone, and a socket can't be bound in a folder that does not exist.
    ASSERT_TRUE(sender.probe().available);
    // A copy that died left its socket behind: bound, never served.
    {
        const std::string path = sender.socketPath().toStdString();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // Closing the descriptor does not remove the bound file. The path stays behind, and
        // connecting to it is refused because nobody listens.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    // No lock is held, so the socket file alone does not count as a holder, and the sender reports
    // that nobody is there rather than that nobody answered.
    EXPECT_EQ(testing::runTask(sender.send({InstanceVerb::reopen, "", "", ""})).outcome,
              InstanceExchange::Outcome::noHolder);

    LocalSocketRunningInstances holder(options());
    ASSERT_EQ(holder.claim(), RunningInstances::Claim::held);
    holder.setRequestHandler(
        [](const InstanceRequest&, InstanceReply reply) { reply.answer(InstanceAnswer::accepted); });
    // An answer proves the claim replaced the leftover file: binding to a path that already exists
    // would have failed.
    EXPECT_EQ(testing::runTask(sender.send({InstanceVerb::reopen, "", "", ""})).answer,
              InstanceAnswer::accepted);

    // The lock held but nobody serving: the sender gives up with a sentence naming the holder.
    holder.release();
    ::unlink(holder.socketPath().toLocal8Bit().constData());
    LocalSocketRunningInstances mute(options());
    ASSERT_EQ(mute.claim(), RunningInstances::Claim::held);
    // Removes the socket file while mute still holds its lock. The sender can then learn who the
    // holder is but has no way to talk to it.
    QLocalServer::removeServer(mute.socketPath());
    const auto silent = testing::runTask(sender.send({InstanceVerb::reopen, "", "", ""}));
    EXPECT_EQ(silent.outcome, InstanceExchange::Outcome::noAnswer);
    EXPECT_NE(silent.reason.find("(process " + std::to_string(::getpid()) + ")"), std::string::npos)
        << silent.reason;
}

TEST_F(RunningInstancesTest, BadPeersAreRefusedOrDroppedAndNothingSecretIsLogged) {
    LogCapture logs;
    LocalSocketRunningInstances holder(options());
    ASSERT_EQ(holder.claim(), RunningInstances::Claim::held);
    // Until a handler is set, a well-formed request is refused, not queued, so a sender never
    // waits on a holder that is still starting up.
    EXPECT_EQ(rawExchange(holder, "reopen\n"), "refused\n") << "no handler yet";
    int handled = 0;
    holder.setRequestHandler([&](const InstanceRequest&, InstanceReply reply) {
        ++handled;
        reply.answer(InstanceAnswer::accepted);
    });
    EXPECT_EQ(rawExchange(holder, "launch-missiles\n"), "refused\n");
    // There is no newline here. The holder must refuse as soon as the limit is reached instead of
    // reading on for an end that may not come.
    EXPECT_EQ(rawExchange(holder, QByteArray(maxInstanceLineBytes, 'a')), "refused\n");
    // One connection carries one request. The second line arrives in the same write but is not
    // handled, so the count below stays at one.
    EXPECT_EQ(rawExchange(holder, "open-url url=wendral%3A%2F%2Fauth%3Fcode%3Dsecret\nreopen\n"),
              "accepted\n");
    EXPECT_EQ(handled, 1);

    // A peer that never finishes its line is dropped after two seconds of silence.
    QLocalSocket silent;
    silent.connectToServer(holder.socketPath());
    ASSERT_TRUE(silent.waitForConnected(5000));
    silent.write("reop");
    silent.flush();
    // The holder's silence timer must be running before the clock moves. Time advanced earlier
    // would not count towards it.
    ASSERT_TRUE(testing::waitUntil([&] { return time_.sleeps->pendingSleeps() > 0; }));
    // 1900 ms stays short of the two-second limit; the further 200 ms make 2100 and pass it.
    time_.advance(1900ms);
    EXPECT_EQ(silent.state(), QLocalSocket::ConnectedState);
    time_.advance(200ms);
    EXPECT_TRUE(testing::waitUntil([&] { return silent.state() == QLocalSocket::UnconnectedState; }));

    for (const auto& record : logs.records())
        EXPECT_EQ(record.message.find("secret"), std::string::npos) << record.message;
}

TEST_F(RunningInstancesTest, ConnectionsBeyondTheBoundAreRefused) {
    auto bounded = options();
    // A bound of two keeps the test small: two idle peers fill it and the third connection is the
    // one refused.
    bounded.maxConnections = 2;
    LocalSocketRunningInstances holder(bounded);
    ASSERT_EQ(holder.claim(), RunningInstances::Claim::held);
    holder.setRequestHandler(
        [](const InstanceRequest&, InstanceReply reply) { reply.answer(InstanceAnswer::accepted); });
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < 2; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(holder.socketPath());
        ASSERT_TRUE(idle.back()->waitForConnected(5000));
    }
    // Each idle connection has one silence timer, so two pending sleeps mean the holder has taken
    // both. A connected socket does not prove that, since the system completes a connection before
    // the server accepts it.
    ASSERT_TRUE(testing::waitUntil([&] { return time_.sleeps->pendingSleeps() == 2; }));
    EXPECT_EQ(rawExchange(holder, "reopen\n"), "refused\n");
    idle.clear();
    // Hanging up must end the timers as well. Once none is pending, both places are free again and
    // the next request is accepted.
    ASSERT_TRUE(testing::waitUntil([&] { return time_.sleeps->pendingSleeps() == 0; }));
    EXPECT_EQ(rawExchange(holder, "reopen\n"), "accepted\n");
}

TEST_F(RunningInstancesTest, NoUsableRuntimeFolderIsUnavailableWithAReason) {
    auto unset = options();
    // A relative path is not usable as a runtime folder, since its meaning would change with the
    // working directory. The reason must name the variable the user has to set.
    unset.runtimeDirectory = QStringLiteral("relative/path");
    LocalSocketRunningInstances noRuntime(unset);
    EXPECT_FALSE(noRuntime.probe().available);
    EXPECT_NE(noRuntime.probe().reason.find("XDG_RUNTIME_DIR"), std::string::npos);
    EXPECT_EQ(noRuntime.claim(), RunningInstances::Claim::unavailable);

    LocalSocketRunningInstances open(options());
    // The umask can take bits away from the mode given to mkdir, so the chmod sets 0755 exactly. A
    // folder that others can open is refused as it stands, by the probe and by the claim alike.
    ASSERT_EQ(::mkdir(open.folderPath().toLocal8Bit().constData(), 0755), 0);
    ::chmod(open.folderPath().toLocal8Bit().constData(), 0755);
    EXPECT_FALSE(open.probe().available);
    EXPECT_NE(open.probe().reason.find("others may open it"), std::string::npos);
    EXPECT_EQ(open.claim(), RunningInstances::Claim::unavailable);
}

} // namespace
} // namespace tolvane
