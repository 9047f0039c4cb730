// Recovery with the real on-device engine: PocketSphinx with Debian's model, hearing speech made
// by flite. A take cut by a quit leaves its audio and the live partial; the next start's pass
// must finish it whatever that partial holds.
#include <gtest/gtest.h>

#include <iostream>

#include <QFile>
#include <QTemporaryDir>

#include "base/Log.h"
#include "dictation/PersistedRecoveryCoordinator.h"
#include "dictation/RecoveryTestSupport.h"
#include "platform/linux/pocketsphinx/PocketSphinxRecognizer.h"
#include "speech/AppleSpeechProvider.h"
#include "support/EventLoop.h"
#include "support/ExternalTools.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

// The same ID is saved with the interrupted take and expected on the recovered row, so recovery
// must not move the take to another model.
constexpr auto onDeviceModel = "apple.speech-transcriber";

// About thirteen seconds of one voice without a long pause, as someone dictating a paragraph.
constexpr auto paragraph =
    "please send the quarterly report to the finance team before friday and ask them to check the "
    "numbers for the northern region because the totals did not match last month and we need the "
    "corrected figures before the board meeting on monday morning at nine";

// Gives raw 16 kHz mono samples of 16 bits, which is 32000 bytes a second. If a tool fails or the
// file can't be opened the result is empty, and the caller's size check stops the test.
QByteArray speechSamples(const QString& folder) {
    const QString wav = folder + "/take.wav";
    const QString raw = folder + "/take.raw";
    if (!runTool("flite", {"-voice", "slt", "-t", paragraph, "-o", wav}) ||
        !runTool("sox",
                 {wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw}))
        return {};
    QFile file(raw);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(RealEngineRecovery, ATakeCutByAQuitMidSpeechIsRecoveredAtTheNextStart) {
    auto recognizer = std::make_shared<PocketSphinxRecognizer>();
    if (recognizer->assetStatus("en-US") != RecognizerAssetStatus::installed)
        GTEST_SKIP() << "The PocketSphinx US English model is not installed (scripts/install-deps)";
    if (auto tool = missingTool({"flite", "sox"}))
        GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
    QTemporaryDir folder;
    const QByteArray speech = speechSamples(folder.path());
    // More than twelve seconds, 384000 bytes, must exist so that the ten-second cut below falls
    // inside the speech and not after it.
    ASSERT_GT(speech.size(), 12 * 32000);

    RecoveryStore disk;
    // The quit comes ten seconds in, mid-sentence.
    const auto take = CapturedAudioSession::restoreFromRecoveryAudio(Uuid::random(), speech.left(10 * 32000),
                                                                     disk.now() - 1min, "Test microphone");
    // The take as it was heard live, up to the quit; its decode is never finished.
    auto live = std::make_shared<AppleSpeechProvider>(recognizer);
    // Hearing the frames live yields a genuine partial from this recognizer instead of a made-up
    // one.
    runTask(live->start({}, {}));
    for (const auto& frame : take.frames)
        runTask(live->send(frame));
    // What the pill showed when the quit came.
    ASSERT_TRUE(waitUntil([&] { return live->decodingBacklog()->unprocessedAudio == 0ms; }, 120s));
    // An empty backlog alone doesn't show that words have arrived, so the text is awaited too. It
    // is copied before the cancel, which ends the session without a final result.
    ASSERT_TRUE(waitUntil([&] { return !live->transcript().fullText().empty(); }, 30s));
    const std::string partial = live->transcript().fullText();
    runTask(live->cancel());

    // The failure is saved first because that creates the row; the row is then read back and given
    // the partial as both raw and final text. This leaves a take that already has words but whose
    // audio still waits for recovery.
    disk.store->history().saveRecoverableFailure(take, onDeviceModel, {});
    auto saved = *disk.row(take.id);
    saved.rawText = partial;
    saved.finalText = partial;
    disk.store->history().saveDictation(saved);

    // Local-only mode and an empty fallback list leave the on-device engine as the sole way to
    // finish the take. The builder ignores the requested ID and returns a fresh provider around
    // the shared recognizer, so no state of the cancelled live session is carried over.
    PersistedRecoveryCoordinator::Services services;
    services.store = disk.store;
    services.providerBuilder = [recognizer](const std::string&) -> std::shared_ptr<SpeechProvider> {
        return std::make_shared<AppleSpeechProvider>(recognizer);
    };
    services.fallbackModelIDs = [] { return std::vector<std::string>{}; };
    services.localOnly = [] { return true; };
    services.liveDictationIsActive = [] { return false; };
    auto coordinator = PersistedRecoveryCoordinator::make(std::move(services));
    std::vector<std::string> notices;
    coordinator->onNotice = [&notices](const std::string& text) { notices.push_back(text); };

    LogCapture log;
    runTask(coordinator->trigger(PersistedRecoveryCoordinator::Trigger::startup), 300s);
    // The second pass shows that the first one finished the job: it must find no saved takes and
    // add no second notice.
    runTask(coordinator->trigger(PersistedRecoveryCoordinator::Trigger::startup), 300s);

    EXPECT_TRUE(disk.items().empty());
    const auto row = disk.row(take.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->recoverabilityState, RecoverabilityState::textSaved);
    EXPECT_EQ(row->speechModelID, onDeviceModel);
    // The recognizer may mishear a word, so three of these five are enough. They come from the
    // early part of the paragraph, ahead of the cut.
    int heard = 0;
    for (const char* word : {"send", "report", "finance", "friday", "numbers"})
        heard += row->rawText.find(word) != std::string::npos;
    EXPECT_GE(heard, 3) << row->rawText;
    std::cout << "live partial: " << partial << "\nrecovered:    " << row->rawText << "\n";
    EXPECT_EQ(log.messages("recovery"),
              (std::vector<std::string>{
                  "Recovery pass over 1 saved take: 1 recovered, the text in History and not inserted (asked "
                  "for by the start)",
                  "Recovery pass over 0 saved takes (asked for by the start)"}));
    EXPECT_EQ(notices,
              std::vector<std::string>{"Recovered a saved dictation with PocketSphinx. Its text is in "
                                       "History; it was not inserted anywhere."});
}
