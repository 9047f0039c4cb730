#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "dictation/BackgroundPolishRules.h"
#include "dictation/ControllerFixture.h"

namespace tolvane::testing {

// One row of the roads × outcomes table: how a dictation is set up and driven, and what it
// must leave behind. Each road's test file has its own rows and runs them with runRoad.
struct RoadCase {
    std::string name;
    CleanupLevel level = CleanupLevel::light;
    // Scripts engines, preferences or the desktop before the key goes down.
    std::function<void(ControllerFixture&)> arrange = [](ControllerFixture&) {};
    // Drives the dictation; the default presses, speaks half a second and releases.
    std::function<void(ControllerFixture&)> act;

    // What the field shows afterwards.
    std::string field;
    // The dictation's history row; none when no row may exist.
    std::optional<InsertionOutcome> rowOutcome;
    std::optional<RecoverabilityState> rowRecoverability;
    std::optional<std::string> rowFinalText;
    // Whether the text went in early, at key release; unchecked when absent.
    std::optional<bool> usedVolatileInsert;
    std::size_t recoveryItems = 0;
    std::optional<std::string> notice;
    // Usage reports the fake broker received.
    std::size_t usageReports = 0;
};

inline std::ostream& operator<<(std::ostream& out, const RoadCase& road) {
    return out << road.name;
}

inline std::string rowName(const ::testing::TestParamInfo<RoadCase>& info) {
    return info.param.name;
}

// Runs one row on a fresh fixture with the fake broker on and checks every outcome; ends
// with the controller idle.
inline void runRoad(ControllerFixture& f, const RoadCase& road) {
    ASSERT_TRUE(f.useBroker()) << "no loopback port for the fake broker";
    road.arrange(f);
    f.make();
    // What the pill is told about where the words went.
    std::vector<std::string> toldPill;
    QObject listener;
    QObject::connect(&f.c(), &DictationController::takeNotInserted, &listener,
                     [&](const QString& message) { toldPill.push_back(message.toStdString()); });
    if (road.act) {
        road.act(f);
    } else {
        f.press(DictationOperation::dictation, road.level);
        f.speak(500);
        f.release();
    }
    ASSERT_TRUE(f.settleIdle()) << "the dictation did not end; state " << f.c().state().displayText();

    EXPECT_EQ(f.fieldText(), road.field);
    const auto rows = f.store->history().searchDictations(1000, "").dictations;
    if (road.rowOutcome) {
        ASSERT_EQ(rows.size(), 1u) << "history rows";
        const auto& row = rows.front();
        EXPECT_EQ(row.insertionOutcome, *road.rowOutcome);
        if (road.rowRecoverability) {
            EXPECT_EQ(row.recoverabilityState, *road.rowRecoverability);
        }
        if (road.rowFinalText) {
            EXPECT_EQ(row.finalText, *road.rowFinalText);
        }
        if (road.usedVolatileInsert) {
            EXPECT_EQ(row.timings.usedVolatileInsert.value_or(false), *road.usedVolatileInsert);
        }
        // A row waiting for recovery is the store's placeholder, made before any level applied.
        if (row.recoverabilityState != RecoverabilityState::audioEncryptedForRetry) {
            EXPECT_EQ(row.cleanupLevel, road.level == CleanupLevel::medium ? CleanupLevel::high : road.level);
        }
    } else {
        EXPECT_TRUE(rows.empty()) << "a history row was written";
    }
    EXPECT_EQ(f.recoveryItemCount(), road.recoveryItems);
    EXPECT_EQ(f.c().lastNotice(), road.notice);
    // A take whose text missed the field says so in the pill, in the notice's sentence (or the
    // step to take); one that reached it says nothing of the kind.
    if (road.rowOutcome && !reachedField(*road.rowOutcome) &&
        *road.rowOutcome != InsertionOutcome::notAttempted) {
        ASSERT_EQ(toldPill.size(), 1u);
        // Text waiting on the clipboard is told in the pill as the step to take.
        EXPECT_EQ(toldPill.front(), *road.rowOutcome == InsertionOutcome::copiedForManualInsertion
                                        ? "Press Ctrl+V to paste. Your text is also in History."
                                        : road.notice.value_or(""));
    } else if (road.rowOutcome && reachedField(*road.rowOutcome)) {
        EXPECT_TRUE(toldPill.empty()) << toldPill.front();
    }

    // Reports travel over real loopback; a marker sent last shows that every earlier one
    // has arrived.
    BrokerUsageReport marker;
    marker.sessionID = Uuid::random();
    marker.outcome = "marker";
    try {
        runTask(f.brokerClient->usageReport(marker));
    } catch (const std::exception&) {
        // The fake refuses unsigned requests after recording them; the record is what counts.
    }
    const auto reports = f.usageReports(road.usageReports + 1);
    EXPECT_EQ(reports.size(), road.usageReports + 1) << "usage reports";

    EXPECT_EQ(f.c().state(), DictationState::idle());
    EXPECT_FALSE(f.c().activeSession());
    EXPECT_FALSE(f.c().currentSessionID());
}

} // namespace tolvane::testing
