#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "app/ModifierShortcut.h"
#include "app/OnboardingStage.h"
#include "model/CleanupLevel.h"
#include "platform/PermissionState.h"

// What the onboarding's frame and its first four steps show, decided without a window: each
// function takes the model's values and returns texts and numbers.
namespace tolvane::ui::onboarding {

// ---- Header bar and chapter rail ----

inline constexpr int stageCount = 9;

QString chapterName(OnboardingChapter chapter); // "Start", "Access", "Set up", "Learn"
QString stageShortTitle(OnboardingStage stage);  // "Welcome" … "Know your workbench"
QString stepCaption(OnboardingStage stage);      // "Step 1 of 9" … "Step 9 of 9"

enum class PillProgress { upcoming, current, done };
PillProgress pillProgress(OnboardingChapter chapter, OnboardingStage stage);
// The chapter's share of its bar, 0 to 1.
double chapterFillFraction(OnboardingChapter chapter, OnboardingStage stage);
// "Set up, current", "Start, done", "Learn".
QString pillAccessibleName(OnboardingChapter chapter, OnboardingStage stage);
inline constexpr int currentPillWidth = 92;
inline constexpr int otherPillWidth = 66;

// ---- Notice strip ----

struct FrameNotice {
    enum class Source { startupIssue, dictationNotice };
    Source source;
    QString message;
    // "Try again" reloads the local data (only for an unreadable local history).
    bool offersRetry = false;
};
inline constexpr const char* retryTitle = "Try again";

// The model's notice first; the dictation's only while the three required permissions are
// granted (before that, it would only repeat what the permissions step already says).
std::optional<FrameNotice> chooseNotice(const std::optional<std::string>& startupIssue, bool requiredPermissionsGranted,
                                        const std::optional<std::string>& dictationNotice);

// ---- Permissions step ----

struct PermissionInputs {
    PermissionState microphone = PermissionState::notDetermined;
    PermissionState accessibility = PermissionState::notDetermined;
    PermissionState inputMonitoring = PermissionState::notDetermined;
    PermissionState speechRecognition = PermissionState::notDetermined;
    bool usesOnDeviceSpeech = false;
    bool onDeviceSpeechAvailable = false;
    bool installingAssets = false;
    bool grantedWhileRunning = false;
    std::optional<std::string> assetStatus; // the model's setup status for the on-device engine
};

struct PermissionBlockTexts {
    int number;
    QString stepTitle;
    QString rowTitle;
    QString rowDetail;
    QString settingsName;
};
PermissionBlockTexts permissionBlockTexts(PermissionKind kind);

struct AssetsBanner {
    bool installing;
    QString text;
    QString buttonTitle; // "Cancel" while installing, else "Install assets"
};

struct PermissionsView {
    std::optional<PermissionKind> guided; // none: the complete row below
    std::optional<AssetsBanner> banner;
    bool showsRestartNotice = false;
    QString primaryTitle;
    bool primaryEnabled = false;
    bool primaryRestarts = false; // else the primary moves on to the shortcut practice
    // The row shown once nothing is left to guide: "Permissions complete", and a detail that
    // names what the forward button does.
    QString completeTitle;
    QString completeDetail;
};

bool isSetupComplete(const PermissionInputs& inputs);
PermissionsView permissionsView(const PermissionInputs& inputs);

struct SummaryRow {
    PermissionKind kind;
    QString title;
    QString symbol;
    QString detail;
};
const std::vector<SummaryRow>& permissionSummaryRows();
// The aside's fourth row, listed whatever the engine as Settings lists it: PocketSphinx's.
const SummaryRow& speechSummaryRow();
// What a row of the aside says of its permission: a permission of an engine not in use is not
// asked for, so it is never "not yet allowed".
enum class SummaryState { allowed, notYetAllowed, notAsked };
SummaryState summaryRowState(PermissionKind kind, const PermissionInputs& inputs);
// "Keyboard access. Knows when the shortcut is held. Not yet allowed."
QString summaryRowAccessibleName(const SummaryRow& row, SummaryState state);
// The step's subtitle: on-device speech is asked for by Tolvane itself, not by the desktop.
QString permissionsSubtitle(bool usesOnDeviceSpeech);

// ---- Daily setup step ----

const std::vector<ModifierShortcut>& shortcutOptions();
const std::vector<CleanupLevel>& polishOptions(); // none, light, high, ultra
// Medium is shown as high.
CleanupLevel shownLevel(CleanupLevel stored);
QString polishLevelDescription(CleanupLevel stored);
QString levelDisplayName(CleanupLevel level);

// Whether the polish picker offers `level`: as the menu does, only the levels the Cleanup in
// force runs (an unknown model counts as the first production one).
bool polishLevelOffered(const std::string& cleanupModelID, CleanupLevel level);
// The level the picker selects: the stored one when the Cleanup in force runs it, otherwise
// the one the program settles on at start for that Cleanup (the strongest it runs up to Refine).
CleanupLevel polishLevelInForce(const std::string& cleanupModelID, CleanupLevel stored);
// The daily-setup note's line about levels: the ones the Cleanup in force runs and, when a
// Cleanup this copy can run (a cloud one only with a polish service) runs the others, where to
// choose it. Empty when the Cleanup in force runs every level.
QString cleanupLevelsNote(const std::string& cleanupModelID, bool polishServiceConfigured);
// Where the Tolvane menu is, as a step's sentence names it.
QString menuPlace();

struct DailySetupTexts {
    QString speechEngine;
    QString cleanup;
    QString fallback;
};
DailySetupTexts dailySetupTexts(const std::string& speechModelID, const std::string& cleanupModelID,
                                const std::vector<std::string>& fallbackOrder);
QString selectedSpeechModelName(const std::string& speechModelID);

} // namespace tolvane::ui::onboarding
