/*
 * Checks how a signed update document is verified, parsed and compared with the running version,
 * first by direct calls and then over HTTPS against a local server. SigningKey signs the feeds in
 * the layout open() expects: a base64 signature line, then the JSON it covers. The fixture tests
 * put the server's address, the public key and the current version into the fake bundle info,
 * script a reply, run check() and compare the outcome and the user's sentence.
 */
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "cloud/DeploymentConfiguration.h"
#include "cloud/SignedUpdateFeed.h"
#include "support/EventLoop.h"
#include "support/FakeBundleInfo.h"
#include "support/FakeHttpServer.h"
#include "support/TestCertificate.h"

namespace tolvane {
namespace {

using namespace testing;
using Outcome = UpdateCheckResult::Outcome;

// An Ed25519 key made with OpenSSL for this test run, signing as the publisher does.
class SigningKey {
public:
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}

    // Returns the raw 32-byte key in base64, with no PEM or DER wrapping, which is the form open()
    // and the updateKeyKey setting take.
    std::string publicKey() const {
        unsigned char raw[32];
        std::size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &size);
        return QByteArray(reinterpret_cast<const char*>(raw), static_cast<qsizetype>(size))
            .toBase64()
            .toStdString();
    }
    QByteArray signature(const QByteArray& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char signature[64];
        std::size_t size = sizeof signature;
        // Ed25519 does its own hashing, so the digest argument has to be null, and the whole
        // message goes to EVP_DigestSign in one call.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(context.get(), signature, &size,
                       reinterpret_cast<const unsigned char*>(message.constData()),
                       static_cast<std::size_t>(message.size()));
        return QByteArray(reinterpret_cast<const char*>(signature), static_cast<qsizetype>(size)).toBase64();
    }
    // The signature covers the document alone, not the newline. Base64 contains no newline, so the
    // first one marks where the document begins.
    QByteArray feed(const QByteArray& document) const { return signature(document) + "\n" + document; }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

const std::string unreadable = "The update feed is not in a form this copy of Tolvane understands.";
const std::string mismatch = "The update feed's signature does not match its public key, so it was ignored.";
// Also expected when the first line is not base64 or decodes to too few bytes.
const std::string unsigned_ = "The update feed carries no signature, so it was ignored.";

// The unreadable cases are all properly signed: an unsigned one would be refused for its signature
// and would not reach the JSON rules.
TEST(UpdateFeedDocument, OnlyASignedWellFormedFeedIsRead) {
    const SigningKey key;
    const SigningKey stranger;
    const QByteArray good = R"({"version":"1.4.0","url":"https://tolvane.app/download","notes":"Faster."})";
    struct Case {
        const char* name;
        QByteArray feed;
        std::variant<UpdateFeedDocument::Release, std::string> expected;
    };
    // The edit happens after signing, and base64 has no full stop, so the replacement touches only
    // the JSON: the signature stays well formed but no longer fits.
    QByteArray tampered = key.feed(good);
    tampered.replace("1.4.0", "9.4.0");
    QByteArray flipped = key.feed(good);
    // Swapping one base64 letter for another keeps the line decodable, so this case reaches
    // verification and is a mismatch, not a missing signature. Testing the current letter first
    // makes sure it really changes.
    flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
    const std::vector<Case> cases = {
        {"good", key.feed(good),
         UpdateFeedDocument::Release{"1.4.0", "https://tolvane.app/download", "Faster."}},
        {"only a version", key.feed(R"({"version":"2"})"),
         UpdateFeedDocument::Release{"2", std::nullopt, ""}},
        {"a plain-http link is left out", key.feed(R"({"version":"2","url":"http://tolvane.app/x"})"),
         UpdateFeedDocument::Release{"2", std::nullopt, ""}},
        {"body changed after signing", tampered, mismatch},
        {"signature changed", flipped, mismatch},
        {"signed by another key", stranger.feed(good), mismatch},
        {"no signature line", good, unsigned_},
        {"signature not base64", "!!!!\n" + good, unsigned_},
        {"signature too short", QByteArray("AAAA\n") + good, unsigned_},
        {"empty", QByteArray(), unsigned_},
        {"signed but not JSON", key.feed("version 2"), unreadable},
        {"signed array", key.feed("[1]"), unreadable},
        {"no version", key.feed(R"({"url":"https://tolvane.app"})"), unreadable},
        {"version not dotted numbers", key.feed(R"({"version":"1.4-beta"})"), unreadable},
        {"version a number", key.feed(R"({"version":14})"), unreadable},
        {"notes not text", key.feed(R"({"version":"2","notes":[]})"), unreadable},
        {"over a mebibyte",
         key.feed(QByteArray(R"({"version":"2","notes":")") +
                  QByteArray(UpdateFeedDocument::maxFeedBytes, 'a') + "\"}"),
         std::string("The update feed is larger than 1 MiB, so it was ignored.")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateFeedDocument::open(c.feed, key.publicKey()), c.expected) << c.name;

    // The feed itself is good, so the refusal has to come from the key: twelve base64 characters
    // give 9 bytes, not 32.
    const auto badKey = UpdateFeedDocument::open(key.feed(good), "bm90IGEga2V5");
    ASSERT_TRUE(std::holds_alternative<std::string>(badKey));
    EXPECT_NE(std::get<std::string>(badKey).find("public key"), std::string::npos);
}

TEST(UpdateFeedDocument, VersionsCompareByTheirNumbers) {
    struct Case {
        const char* current;
        const char* latest;
        Outcome outcome;
    };
    // Parts compare as numbers, so 0.10.0 is newer than 0.9.0 although it sorts lower as text.
    // Missing parts count as zero: 1.2 equals 1.2.0. A current version that does not parse gives
    // failed, not an offer.
    const Case cases[] = {
        {"0.1.0", "0.2.0", Outcome::updateAvailable}, {"0.9.0", "0.10.0", Outcome::updateAvailable},
        {"1.2", "1.2.0", Outcome::upToDate},          {"1.2.0.1", "1.2", Outcome::upToDate},
        {"2.0.0", "1.99.99", Outcome::upToDate},      {"1.0", "1.0.0.1", Outcome::updateAvailable},
        {"Unknown", "1.0", Outcome::failed},          {"", "1.0", Outcome::failed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateFeedDocument::judge({c.latest, std::nullopt, ""}, c.current).outcome, c.outcome)
            << c.current << " → " << c.latest;
    // One to four dot-separated runs of digits are accepted. Ten digits in a run are too many,
    // even though 1234567890 would fit in 32 bits.
    for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.2.3.4.5", "+1", "-1", "1 ", "1234567890", "v1"})
        EXPECT_FALSE(UpdateFeedDocument::parseVersion(bad)) << bad;

    const auto newer = UpdateFeedDocument::judge({"0.2.0", "https://tolvane.app/d", "Notes"}, "0.1.0");
    EXPECT_EQ(newer.message, "Tolvane 0.2.0 is available; you have 0.1.0.");
    EXPECT_EQ(newer.downloadURL, "https://tolvane.app/d");
    EXPECT_EQ(UpdateFeedDocument::judge({"0.1.0", std::nullopt, ""}, "0.1.0").message,
              "Tolvane 0.1.0 is the newest version.");
}

class FeedServer final : public FakeHttpServer {
protected:
    // The fallback when no reply is scripted, so an unplanned request cannot look like a success.
    FakeReply respond(const RecordedRequest&) override { return FakeReply::json(404, "{}"); }
};

class SignedUpdateFeedTest : public ::testing::Test {
protected:
    // Starts the server before reading its origin. A skip or failed assertion here keeps the test
    // body from running, so the bodies use transport_ unchecked.
    void SetUp() override {
        certificate_ = TestCertificate::make();
        if (!certificate_)
            GTEST_SKIP() << "OpenSSL could not make a test certificate here";
        ASSERT_TRUE(server_.startTls(certificate_->certificate, certificate_->key));
        info_->values[std::string(DeploymentConfiguration::updateFeedKey)] =
            server_.origin().resolved(QUrl("/feed")).toString().toStdString();
        info_->values[std::string(DeploymentConfiguration::updateKeyKey)] = key_.publicKey();
        info_->values[std::string(DeploymentConfiguration::shortVersionKey)] = "0.1.0";
        // No system authority vouches for a certificate made on the spot, so the transport is
        // given the server's own to accept.
        transport_ = std::make_shared<HttpTransport>(
            HttpTransport::Options{SleepSource::system(), {certificate_->certificate}});
    }

    SigningKey key_;
    std::optional<TestCertificate> certificate_;
    FeedServer server_;
    std::shared_ptr<FakeBundleInfo> info_ = std::make_shared<FakeBundleInfo>();
    std::shared_ptr<HttpTransport> transport_;
};

TEST_F(SignedUpdateFeedTest, ChecksTheFeedOverHttpsAndReportsWithoutInstalling) {
    SignedUpdateFeed feed(info_, transport_);
    EXPECT_TRUE(feed.probe().available);
    struct Case {
        const char* name;
        FakeReply reply;
        Outcome outcome;
        std::string message;
    };
    FakeReply newer = FakeReply::json(200, key_.feed(R"({"version":"0.3.1","url":"https://tolvane.app/d"})"));
    FakeReply same = FakeReply::json(200, key_.feed(R"({"version":"0.1.0"})"));
    FakeReply forged = FakeReply::json(200, SigningKey().feed(R"({"version":"9.0.0"})"));
    // Has no signature line, yet the size sentence is expected: the limit is applied before the
    // signature is looked at.
    FakeReply huge = FakeReply::json(200, QByteArray(UpdateFeedDocument::maxFeedBytes + 1, 'a'));
    const std::vector<Case> cases = {
        {"newer", newer, Outcome::updateAvailable, "Tolvane 0.3.1 is available; you have 0.1.0."},
        {"same", same, Outcome::upToDate, "Tolvane 0.1.0 is the newest version."},
        {"forged", forged, Outcome::failed, mismatch},
        {"too large", huge, Outcome::failed, "The update feed is larger than 1 MiB, so it was ignored."},
        {"server error", FakeReply::json(503, "{}"), Outcome::failed,
         "The update feed answered with status 503; try again later."},
    };
    for (const auto& c : cases) {
        server_.scripted.push_back(c.reply);
        const auto result = runTask(feed.check());
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_EQ(result.currentVersion, "0.1.0") << c.name;
    }
    // Five checks leave exactly five requests, so the 503 was not retried and the offered download
    // was not fetched. The assertion also guards front() below.
    ASSERT_EQ(server_.requests.size(), cases.size());
    EXPECT_EQ(server_.requests.front().path, "/feed");
}

TEST_F(SignedUpdateFeedTest, IsOffWithoutAConfiguredFeedAndAsksNothing) {
    // The feed address stays set; the unusable key alone has to switch checking off.
    info_->values[std::string(DeploymentConfiguration::updateKeyKey)] = "placeholder";
    SignedUpdateFeed feed(info_, transport_);
    EXPECT_FALSE(feed.probe().available);
    const auto result = runTask(feed.check());
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_EQ(result.message, feed.probe().reason);
    EXPECT_TRUE(server_.requests.empty());
}

} // namespace
} // namespace tolvane
