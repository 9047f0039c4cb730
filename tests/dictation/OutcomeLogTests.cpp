// One log line per dictation outcome, with what a bug report needs and never what was said.
#include "dictation/ControllerFixture.h"

#include "base/Log.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

struct OutcomeCase {
    const char* name;
    std::function<void(ControllerFixture&)> run;
    std::vector<std::string> expected; // parts of the one line
};

class DictationOutcomes : public ControllerFixture, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(DictationOutcomes, EachEndsInOneLineWithItsOutcomeAndNeverItsText) {
    speech->defaultScript.transcript = "secretword the meeting is at noon";
    LogCapture log;
    GetParam().run(*this);
    ASSERT_TRUE(settleIdle());
    const auto lines = log.messages("dictation-outcome");
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    const std::string& line = lines.front();
    for (const auto& part : GetParam().expected)
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
    if (c().lastResult()) {
        EXPECT_NE(line.find(c().lastResult()->id.toString()), std::string::npos) << line;
    }
    for (const LogRecord& record : log.records())
        EXPECT_EQ(record.message.find("secretword"), std::string::npos)
            << record.category << ": " << record.message;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DictationOutcomes,
    ::testing::Values(
        OutcomeCase{"inserted",
                    [](ControllerFixture& f) { f.dictate(CleanupLevel::light); },
                    {"outcome=inserted", "reason=\"accessibilityReplacement\"", " take=0.", " held=",
                     " total=", " releaseToInsert=", " speech=Nova-3 Streaming (stored id deepgram.nova-3) ",
                     " polish="}},
        OutcomeCase{"pastedUnverified",
                    [](ControllerFixture& f) {
                        // A field that shows nothing of its text and takes text only by a paste,
                        // which its window reads: sent, but never seen arriving.
                        f.ax->at(f.field).refusesWrites = true;
                        f.ax->at(f.field).value.reset();
                        f.ax->at(f.field).selection.reset();
                        f.keystrokes->onPaste = [&f] { return f.pasteboard->readBy(4201).has_value(); };
                        f.dictate(CleanupLevel::light);
                        EXPECT_EQ(f.c().lastNotice(), "Pasted. Your text is also in History.");
                    },
                    {"outcome=pastedUnverified", "reason=\"pasteboardPasteUnverified\""}},
        OutcomeCase{"leftOnClipboard",
                    [](ControllerFixture& f) {
                        // The same field, whose window never reads the paste: the text waits on
                        // the clipboard, and the pill says it may be there already, sending the
                        // user to paste nothing that could land twice.
                        f.ax->at(f.field).refusesWrites = true;
                        f.ax->at(f.field).value.reset();
                        f.ax->at(f.field).selection.reset();
                        QString noted;
                        QObject listening;
                        QObject::connect(&f.c(), &DictationController::takeNotInserted, &listening,
                                         [&noted](const QString& note) { noted = note; });
                        f.dictate(CleanupLevel::light);
                        EXPECT_EQ(f.c().lastNotice(), "Couldn’t type here. The text is on your clipboard.");
                        EXPECT_EQ(noted,
                                  QStringLiteral("Your text may already be there. It is also in History."));
                    },
                    {"reason=\"copiedForManualInsertion\""}},
        OutcomeCase{"copyTooLargeToSetAside",
                    [](ControllerFixture& f) {
                        // A field taken only by a paste, while the user's copy is too large to
                        // set aside and no keys can type: the copy stays, the pill says why.
                        f.ax->at(f.field).refusesWrites = true;
                        f.ax->at(f.field).value.reset();
                        f.ax->at(f.field).selection.reset();
                        f.pasteboard->captureFails = true;
                        QString noted;
                        QObject listening;
                        QObject::connect(&f.c(), &DictationController::takeNotInserted, &listening,
                                         [&noted](const QString& note) { noted = note; });
                        f.dictate(CleanupLevel::light);
                        EXPECT_EQ(f.c().lastNotice(), TakeNotices::copyNotSetAsideNotice);
                        EXPECT_EQ(noted.toStdString(), TakeNotices::copyNotSetAsideNotice);
                        EXPECT_EQ(f.keystrokes->pastesSent, 0);
                    },
                    {"outcome=insertionFailed", "reason=\"failed: the user's copy was too large to set aside\""}},
        OutcomeCase{"typed",
                    [](ControllerFixture& f) {
                        // The same, where the keys reach the field and the layout types the text:
                        // typed key by key, kept as a paste, told as typed.
                        f.ax->at(f.field).refusesWrites = true;
                        f.pasteboard->captureFails = true;
                        f.keystrokes->layout = [](char32_t c) { return c >= 0x20 && c < 0x7f; };
                        f.dictate(CleanupLevel::light);
                        EXPECT_FALSE(f.keystrokes->typed.empty());
                        ASSERT_TRUE(f.c().lastResult());
                        EXPECT_NE(f.c().lastResult()->insertionOutcome, InsertionOutcome::failed);
                    },
                    {"reason=\"typed"}},
        OutcomeCase{"noSpeech",
                    [](ControllerFixture& f) {
                        f.speech->defaultScript.transcript = "   ";
                        f.dictate(CleanupLevel::light);
                    },
                    {"outcome=failed", "reason=\"No speech was detected.", " take=0.", " speech="}},
        OutcomeCase{"refused",
                    [](ControllerFixture& f) {
                        f.secureInput->active = true;
                        f.press();
                    },
                    {"dictation - outcome=refused",
                     "reason=\"secureInput: Unavailable while secure input is active.\"", " speech="}},
        OutcomeCase{"keptAfterAChord",
                    [](ControllerFixture& f) {
                        f.press();
                        f.speakVoice(600);
                        f.c().endTakeWithoutInserting();
                    },
                    {"outcome=keptInHistory", " take=0.", " total=", " speech="}},
        OutcomeCase{"chordWithNothingSaid",
                    [](ControllerFixture& f) {
                        f.speech->defaultScript.transcript = "";
                        f.press();
                        f.speak(600);
                        f.c().endTakeWithoutInserting();
                    },
                    {"outcome=discarded", " total=", " speech="}},
        OutcomeCase{"canceled",
                    [](ControllerFixture& f) {
                        f.press();
                        f.speak(200);
                        f.c().cancelDictation();
                    },
                    {"outcome=canceled", " total=", " speech="}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvane::testing
