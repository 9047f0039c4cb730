#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/HeardSpeech.h"
#include "support/WholeProgram.h"

namespace tolvane::testing {

// Whisper, which serves one take at a time: quick takes queue behind each other there.
inline std::map<std::string, std::string> withWhisper(std::map<std::string, std::string> preferences) {
    preferences["speechModel"] = "\"local.parakeet-mlx-0.6b-v2\"";
    return preferences;
}

// A user who dictates in quick bursts: each take `prefix` and a word of its own, the next press
// `pause` after each release, while the takes before still wait for Whisper. Every press
// records, none is refused, the field (`shown`) and History get every take once and in the
// order said, and the program is alive at the end with no error in its log.
inline void dictateInQuickBursts(WholeProgram& program, const std::function<bool(const QString&)>& dictate,
                                 const std::function<std::string()>& shown, const std::string& prefix,
                                 const std::vector<std::string>& things, std::chrono::milliseconds pause) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(program.waitForLog("The local speech runtime is ready", 120s)) << program.log();
    QTemporaryDir sounds;
    std::vector<QString> takes;
    std::vector<std::string> said;
    for (const std::string& thing : things) {
        const QString folder = sounds.path() + "/" + QString::fromStdString(thing);
        QDir().mkpath(folder);
        said.push_back(prefix + thing);
        takes.push_back(synthesiseSpeech(folder, QString::fromStdString(said.back())));
        ASSERT_FALSE(takes.back().isEmpty());
    }
    const std::string before = shown();
    const std::size_t from = program.log().size();
    const auto since = [&] { return program.log().substr(std::min(from, program.log().size())); };
    const auto occurrencesIn = [](const std::string& log, const std::string& text) {
        std::size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
            ++count;
        return count;
    };
    QElapsedTimer run;
    run.start();
    for (const QString& take : takes) {
        SCOPED_TRACE(take.toStdString());
        ASSERT_TRUE(dictate(take)) << (program.ended() ? "the program ended (a crash?)\n" : "") << since();
        // The user's pace, not a wait for the program: the next press comes this soon.
        std::this_thread::sleep_for(pause);
    }
    ASSERT_TRUE(
        WholeProgram::waitFor([&] { return occurrencesIn(since(), " outcome=") >= takes.size(); }, 240s))
        << since();
    ASSERT_TRUE(WholeProgram::waitFor([&] { return program.historyRows() == int(takes.size()); }, 30s))
        << program.historyRows() << " rows";
    std::cout << takes.size()
              << " quick takes, from the first press to the last row: " << run.elapsed() / 1000.0 << " s\n";

    EXPECT_EQ(occurrencesIn(since(), "outcome=refused"), 0u) << since();
    EXPECT_EQ(occurrencesIn(since(), " outcome=inserted"), takes.size()) << since();
    EXPECT_EQ(occurrencesIn(since(), "] error: "), 0u) << since();
    EXPECT_FALSE(program.ended()) << "the program ended during the takes";
    // The last text may still be on its way into a field the program cannot read back.
    std::string text;
    WholeProgram::waitFor(
        [&] {
            text = shown();
            return text.size() > before.size() && takesHeardWithinBound(said, text.substr(before.size()));
        },
        20s);
    std::cout << "the field: " << text << "\n";
    EXPECT_TRUE(takesHeardWithinBound(said, text.substr(std::min(before.size(), text.size()))));
}

} // namespace tolvane::testing
