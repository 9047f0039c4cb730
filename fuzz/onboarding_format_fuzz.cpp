// Arbitrary bytes through the texts the onboarding's first steps compose from outside values:
// stage and chapter numbers (any int), notices and asset statuses (repaired UTF-8), model
// identifiers and fallback lists, and dictation states with any payload. Nothing may crash, a
// fill must stay between 0 and 1, and a chosen notice must carry its text unchanged.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

#include "ui/onboarding/OnboardingLogic.h"
#include "ui/onboarding/StepTexts.h"

using namespace tolvane;
using namespace tolvane::ui;

namespace {

// Decoding replaces malformed bytes with U+FFFD, so the result is valid UTF-8 and survives the
// round trip through QString that the notice check compares. It can be longer than the 512 bytes
// drawn, as a replacement takes three bytes.
std::string text(FuzzedDataProvider& data) {
    return QString::fromUtf8(data.ConsumeRandomLengthString(512)).toStdString();
}

PermissionState state(FuzzedDataProvider& data) {
    return static_cast<PermissionState>(data.ConsumeIntegralInRange(0, 2));
}

// Only cases 6 to 8 draw further input, for their payload; 9 reaches the default.
DictationState dictationState(FuzzedDataProvider& data) {
    switch (data.ConsumeIntegralInRange(0, 9)) {
    case 0: return DictationState::idle();
    case 1: return DictationState::arming();
    case 2: return DictationState::listening();
    case 3: return DictationState::finalizing();
    case 4: return DictationState::cleaning();
    case 5: return DictationState::inserting();
    case 6: return DictationState::fallback(text(data));
    case 7: return DictationState::failed(text(data));
    case 8: return DictationState::polishHeldBack(text(data));
    default: return DictationState::canceled();
    }
}

} // namespace

// All blocks draw from one provider in a fixed order, so adding, removing or moving a draw changes
// what saved inputs mean from that point on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);

    // Stages come from the stored "onboardingLastStep": any number, of which only 0…8 are stages.
    if (const auto stage = onboardingStage(data.ConsumeIntegral<int>())) {
        (void)onboarding::stageShortTitle(*stage);
        (void)onboarding::stepCaption(*stage);
        for (int k = 0; k < 4; ++k) {
            const double fill = onboarding::chapterFillFraction(static_cast<OnboardingChapter>(k), *stage);
            // The finite check is needed on its own: NaN compares false with both bounds and would
            // otherwise pass.
            if (!std::isfinite(fill) || fill < 0 || fill > 1)
                std::abort();
            (void)onboarding::pillAccessibleName(static_cast<OnboardingChapter>(k), *stage);
        }
    }

    // Absent and present but empty are different inputs here, and both notices can be either.
    const std::optional<std::string> issue =
        data.ConsumeBool() ? std::optional<std::string>(text(data)) : std::nullopt;
    const std::optional<std::string> dictationNotice =
        data.ConsumeBool() ? std::optional<std::string>(text(data)) : std::nullopt;
    if (const auto notice = onboarding::chooseNotice(issue, data.ConsumeBool(), dictationNotice)) {
        // Only the optional named by the source is dereferenced, so chooseNotice must never name
        // one that was absent. Both branches are lvalues of one type, so the reference binds
        // without a copy.
        const std::string& shown = notice->source == onboarding::FrameNotice::Source::startupIssue ? *issue
                                                                                                   : *dictationNotice;
        if (notice->message != QString::fromStdString(shown))
            std::abort();
    }

    onboarding::PermissionInputs in;
    in.microphone = state(data);
    in.accessibility = state(data);
    in.inputMonitoring = state(data);
    in.speechRecognition = state(data);
    in.usesOnDeviceSpeech = data.ConsumeBool();
    in.onDeviceSpeechAvailable = data.ConsumeBool();
    in.installingAssets = data.ConsumeBool();
    in.grantedWhileRunning = data.ConsumeBool();
    if (data.ConsumeBool())
        in.assetStatus = text(data);
    const onboarding::PermissionsView view = onboarding::permissionsView(in);
    // The button must be enabled exactly when setup is complete. Restarting implies enabled, while
    // enabled without a restart is fine.
    if (view.primaryEnabled != onboarding::isSetupComplete(in) || (view.primaryRestarts && !view.primaryEnabled))
        std::abort();

    std::vector<std::string> fallbacks;
    // The count is drawn once, in the initialiser, giving zero to six fallbacks.
    for (int i = data.ConsumeIntegralInRange(0, 6); i > 0; --i)
        fallbacks.push_back(text(data));
    // Named variables fix the order of the draws; inside the call, the order in which arguments
    // are evaluated would be up to the compiler.
    const std::string speech = text(data);
    const std::string editor = text(data);
    const onboarding::DailySetupTexts texts = onboarding::dailySetupTexts(speech, editor, fallbacks);
    // Unknown ids and an empty fallback list must still produce something to show.
    if (texts.speechEngine.isEmpty() || texts.cleanup.isEmpty() || texts.fallback.isEmpty())
        std::abort();
    (void)onboarding::polishLevelDescription(static_cast<CleanupLevel>(data.ConsumeIntegralInRange(0, 4)));

    const auto shortcut = static_cast<ModifierShortcut>(data.ConsumeIntegralInRange(0, 2));
    const DictationState dictation = dictationState(data);
    const QString readiness = readinessText(dictation, shortcut);
    // Whenever no dictation is under way the text must be exactly this one, so a payload carried
    // by such a state may not show in it. States under way are only checked for crashing.
    if (!isDictationUnderWay(dictation) && readiness != QStringLiteral("Ready for ") + shortcutShortLabel(shortcut))
        std::abort();
    return 0;
}
