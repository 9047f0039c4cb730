/*
 * Checks how deployment settings are judged and where they are read from. The first group passes a
 * dictionary held in memory to the DeploymentConfiguration functions and compares their verdicts,
 * origins and texts. The second group looks names up through DeploymentFileBundleInfo, mostly over
 * a real file in a temporary directory. Environment variables are shared by the whole process and
 * can override that file, so the tests clear the names they depend on before the first lookup.
 * Captured log lines show how unreadable input is reported.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "base/Log.h"
#include "cloud/DeploymentConfiguration.h"
#include "platform/linux/DeploymentFileBundleInfo.h"
#include "support/FakeBundleInfo.h"

namespace tolvane {
namespace {

using namespace DeploymentConfiguration;
using testing::FakeBundleInfo;

FakeBundleInfo bundle(std::map<std::string, std::string, std::less<>> values) {
    FakeBundleInfo info;
    info.values = std::move(values);
    return info;
}

TEST(DeploymentConfiguration, BrokerPredicatesAndOrigin) {
    struct Case {
        std::optional<std::string> url;
        bool configured;
        // Empty means that the origin is not checked for this row, not that none is expected.
        std::optional<std::string> origin;
    };
    const Case cases[] = {
        {std::nullopt, false, std::nullopt},
        {"http://broker.tolvane.app/functions/v1", false, "http://broker.tolvane.app"},
        {"https://broker.tolvane.app/functions/v1?x=1#top", true, "https://broker.tolvane.app"},
        {"https://me:pw@broker.tolvane.app:8443/a/b", true, "https://me:pw@broker.tolvane.app:8443"},
        {"  https://broker.tolvane.app/v1\n", true, std::nullopt}, // trimmed for the predicate only
        {"https:///nohost", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto info = c.url ? bundle({{"TolvaneBrokerBaseURL", *c.url}}) : bundle({});
        SCOPED_TRACE(c.url.value_or("(absent)"));
        EXPECT_EQ(brokerBaseURLString(info), c.url.value_or(""));
        EXPECT_EQ(isBrokerConfigured(info), c.configured);
        auto origin = brokerOriginURL(info);
        if (c.origin) {
            // A missing origin becomes an empty URL here, so the row fails with a readable
            // difference instead of reading an empty optional.
            EXPECT_EQ(origin.value_or(QUrl()).toString().toStdString(), *c.origin);
        }
    }
}

TEST(DeploymentConfiguration, AnonymousKeys) {
    // Keys are judged by shape after trimming. A publishable key passes unless it is marked as a
    // placeholder or a local test, and a secret key is refused. A dotted token needs exactly three
    // parts, none empty: "eyJa.b.c.d" has four and "eyJa..c" has an empty middle.
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"   ", false},
        {"sb_publishable_abc", true},
        {"  sb_publishable_abc\n", true},
        {"sb_publishable_placeholder", false},
        {"sb_publishable_local-test", false},
        {"sb_secret_abc", false},
        {"eyJhbGciOi.eyJyb2xlIjoiYW5vbiJ9.c2lnbmF0dXJl", true},
        {"eyJa.b.c.d", false},
        {"eyJa..c", false},
        {"anon", false},
    };
    for (auto [key, accepted] : cases)
        EXPECT_EQ(isAcceptableAnonKey(key), accepted) << key;
    auto info = bundle({{"TolvaneBrokerBaseURL", "https://b.tolvane.app/v1"},
                        {"TolvaneSupabaseAnonKey", " sb_publishable_k "}});
    EXPECT_TRUE(isCloudConfigured(info));
    EXPECT_EQ(anonKey(info), " sb_publishable_k "); // the clients get it as stored
    // Only the scheme changes, so the acceptable key alone does not make the cloud configured.
    info.values["TolvaneBrokerBaseURL"] = "http://b.tolvane.app/v1";
    EXPECT_FALSE(isCloudConfigured(info));
}

TEST(DeploymentConfiguration, LinksUpdatesAndVersion) {
    const std::pair<const char*, bool> links[] = {
        {"https://tolvane.app/privacy", true}, {"HTTPS://tolvane.app/privacy", false},
        {"http://tolvane.app", false},         {"https://docs.invalid/x", false},
        {"https://site.example/x", false},     {"https://example.com/x", false},
        {"https://www.example.com/x", true},   {"not a url", false},
    };
    for (auto [value, offered] : links)
        EXPECT_EQ(validatedLink(bundle({{"TolvanePrivacyURL", value}}), "TolvanePrivacyURL").has_value(),
                  offered)
            << value;
    EXPECT_FALSE(validatedLink(bundle({}), "TolvaneTermsURL"));

    // Unlike the links above, the feed accepts a host under .example. It still refuses .invalid,
    // and it needs a key that is neither blank nor a placeholder.
    EXPECT_TRUE(isUpdateFeedConfigured(
        bundle({{"SUFeedURL", "https://feed.example/appcast.xml"}, {"SUPublicEDKey", "k3y"}})));
    EXPECT_FALSE(
        isUpdateFeedConfigured(bundle({{"SUFeedURL", "https://feed.invalid/a"}, {"SUPublicEDKey", "k3y"}})));
    EXPECT_FALSE(isUpdateFeedConfigured(
        bundle({{"SUFeedURL", "https://feed.tolvane.app"}, {"SUPublicEDKey", "placeholder"}})));
    EXPECT_FALSE(
        isUpdateFeedConfigured(bundle({{"SUFeedURL", "https://feed.tolvane.app"}, {"SUPublicEDKey", " "}})));

    EXPECT_EQ(versionText(bundle({{"CFBundleShortVersionString", "2.3.1"}, {"CFBundleVersion", "418"}})),
              "2.3.1 (418)");
    // Each half falls back on its own, so a missing build number leaves the version readable.
    EXPECT_EQ(versionText(bundle({{"CFBundleShortVersionString", "2.3.1"}})), "2.3.1 (Unknown)");
    FakeBundleInfo unreadable;
    unreadable.readable = false;
    EXPECT_EQ(versionText(unreadable), "Unknown (Unknown)");
}

// The Linux dictionary: environment, then the deployment file, then the build's defaults.
TEST(DeploymentFileBundleInfo, PrecedenceAndMalformedLines) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path file = dir.filePath(QStringLiteral("deployment.conf")).toStdString();
    {
        // The inner block closes the stream, which flushes the text to disk before the first
        // lookup.
        std::ofstream out(file);
        out << "# deployment\n"
            << "TolvaneBrokerBaseURL=https://from-file.tolvane.app/v1\n"
            << "this line is broken sb_secret_dontlogme\n"
            << "TolvaneSupabaseAnonKey = sb_publishable_file=with=equals\n"
            << "CFBundleVersion=999\n"
            << "TolvaneSupportURL=https://support.tolvane.app\n";
    }
    DeploymentFileBundleInfo info(
        {{"CFBundleVersion", "418"}, {"TolvaneTermsURL", "https://terms.tolvane.app"}}, file);
    qunsetenv("TolvaneBrokerBaseURL");
    qunsetenv("TolvaneSupabaseAnonKey");
    qunsetenv("TolvaneSupportURL");
    qunsetenv("TolvaneTermsURL");
    // Three sources now disagree on this name: 7 in the environment, 999 in the file and 418 in
    // the defaults. The lookup must give 418.
    qputenv("CFBundleVersion", "7");

    // The capture starts after the object is built and still expects the warning, so the file has
    // to be read by a lookup and not by the constructor.
    LogCapture log;
    EXPECT_EQ(info.string("TolvaneBrokerBaseURL"), "https://from-file.tolvane.app/v1");
    EXPECT_EQ(info.string("TolvaneSupabaseAnonKey"), "sb_publishable_file=with=equals");
    EXPECT_EQ(info.string("TolvaneTermsURL"), "https://terms.tolvane.app");
    EXPECT_EQ(info.string("CFBundleVersion"), "418") << "versions come from the build only";
    EXPECT_FALSE(info.string("TolvanePrivacyURL"));

    qputenv("TolvaneSupportURL", "");
    EXPECT_EQ(info.string("TolvaneSupportURL"), "") << "a set variable wins even when empty";
    qunsetenv("TolvaneSupportURL");
    qunsetenv("CFBundleVersion");

    const auto lines = log.messages("deployment");
    ASSERT_EQ(lines.size(), 1u) << "each malformed line is logged once";
    // The report names the line by number and leaves out its text, which could hold a key.
    EXPECT_NE(lines[0].find("line 3"), std::string::npos);
    EXPECT_EQ(lines[0].find("sb_secret"), std::string::npos);
}

// The file is read once, as a whole of bounded size: a later edit waits for the next start,
// and a file that never ends (or is no file at all) is refused without being read through.
TEST(DeploymentFileBundleInfo, TheFileIsReadOnceAndWithinBounds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qunsetenv("TolvaneSupportURL");
    qunsetenv("TolvaneBrokerBaseURL");
    const std::filesystem::path file = dir.filePath(QStringLiteral("deployment.conf")).toStdString();
    auto write = [&](const std::string& text) {
        std::ofstream out(file, std::ios::trunc | std::ios::binary);
        out << text;
    };
    write("TolvaneSupportURL=https://first.tolvane.app\n");
    DeploymentFileBundleInfo info({}, file);
    EXPECT_EQ(info.string("TolvaneSupportURL"), "https://first.tolvane.app");
    write("TolvaneSupportURL=https://second.tolvane.app\nTolvaneBrokerBaseURL=https://b.tolvane.app\n");
    EXPECT_EQ(info.string("TolvaneSupportURL"), "https://first.tolvane.app");
    // This name exists only in the second text, so finding it would mean the file had been read
    // again.
    EXPECT_FALSE(info.string("TolvaneBrokerBaseURL"));

    // One character past the limit already, before the setting's name is added in front of it.
    const std::string longLine(DeploymentFileBundleInfo::lineLimit + 1, 'x');
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::string> support;
        const char* logged;
    };
    // In the second row the valid setting stands first, yet no value is expected, because the size
    // refuses the whole file. In the last row, opening a pipe for reading would normally block
    // until a writer comes, so the kind of file has to be known before it is read.
    const Row rows[] = {
        {"a line too long is skipped, the rest is read",
         [&] { write("TolvaneBrokerBaseURL=" + longLine + "\nTolvaneSupportURL=https://s.tolvane.app\n"); },
         "https://s.tolvane.app", "line 1"},
        {"a file too large is not read at all",
         [&] {
             write("TolvaneSupportURL=https://s.tolvane.app\n" +
                   std::string(DeploymentFileBundleInfo::fileLimit, '#'));
         },
         std::nullopt, "larger than"},
        {"a file that never ends", [&] { std::filesystem::create_symlink("/dev/zero", file); }, std::nullopt,
         "not a regular file"},
        {"a pipe nobody writes to", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, std::nullopt,
         "not a regular file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The link and the pipe cannot be created over an existing path. Removing a symbolic link
        // deletes the link and leaves its target alone.
        std::filesystem::remove(file);
        row.arrange();
        LogCapture log;
        // Each row needs a new object, since one that has read its file keeps the first answer.
        DeploymentFileBundleInfo fresh({}, file);
        EXPECT_EQ(fresh.string("TolvaneSupportURL"), row.support);
        const auto lines = log.messages("deployment");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(row.logged), std::string::npos) << lines[0];
    }
}

TEST(DeploymentFileBundleInfo, TheBuildNamesItsVersionAndItsCommit) {
    // Diagnostics shows "version (build)": neither half may be left to read "Unknown".
    const auto defaults = DeploymentFileBundleInfo::buildDefaults();
    ASSERT_TRUE(defaults.contains("CFBundleShortVersionString"));
    ASSERT_TRUE(defaults.contains("CFBundleVersion"));
    EXPECT_FALSE(defaults.at("CFBundleVersion").empty());
    // No file is given, so both halves must come from the build's defaults.
    const std::string shown = versionText(DeploymentFileBundleInfo(defaults, {}));
    EXPECT_EQ(shown.find("Unknown"), std::string::npos) << shown;
}

} // namespace
} // namespace tolvane
