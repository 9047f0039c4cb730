#pragma once

// A private Firefox profile for tests: it asks nothing at its first start and reaches for no
// server, so the page given on the command line is all the window shows.

#include <QDir>
#include <QFile>
#include <QString>

namespace tolvane::testing {

inline bool writeQuietFirefoxProfile(const QString& folder) {
    if (!QDir().mkpath(folder))
        return false;
    QFile preferences(folder + QStringLiteral("/user.js"));
    return preferences.open(QIODevice::WriteOnly) &&
           preferences.write("user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                             "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                             "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
                             "user_pref(\"startup.homepage_welcome_url\", \"\");\n"
                             "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                             "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
                             "user_pref(\"app.update.enabled\", false);\n"
                             "user_pref(\"browser.sessionstore.resume_from_crash\", false);\n") > 0;
}

} // namespace tolvane::testing
