#pragma once

#include <QObject>
#include <QRect>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ModifierShortcut.h"
#include "base/Clock.h"
#include "base/Uuid.h"
#include "dictation/DictationPreferences.h"
#include "model/ModelDescriptors.h"
#include "platform/LoginItems.h"

namespace tolvane {

// Every user setting, read and repaired once at construction and written through to the
// preferences file on every assignment (also when the value did not change; only the
// change signal is skipped then). Main thread only, except recordSpeechPrewarmed.
class AppPreferences final : public QObject, public DictationPreferences {
    Q_OBJECT

public:
    struct Options {
        // The broker address of the deployment, used when "brokerURL" holds none.
        std::string deploymentBrokerURL;
        std::shared_ptr<LoginItems> loginItems;
        std::shared_ptr<WallClockSource> clock = WallClockSource::system();
        // The speech model of a first start and of local-only mode: the on-device engine that
        // serves this computer best (the program picks Whisper where its runtime is installed).
        std::string onDeviceSpeechModelID = "apple.speech-transcriber";
    };

    // $XDG_CONFIG_HOME/Tolvane/preferences.json (~/.config when unset).
    static QString defaultFilePath();
    // The preferences file as a settings store in the JSON format.
    static std::unique_ptr<QSettings> openStore(const QString& path);

    AppPreferences(std::unique_ptr<QSettings> defaults, Options options, QObject* parent = nullptr);
    ~AppPreferences() override;

    QSettings& defaults() { return *defaults_; }

    // DictationPreferences, read at the moment of use.
    std::string speechModelID() const override { return speechModelID_; }
    std::string cleanupModelID() const override { return cleanupModelID_; }
    CleanupLevel cleanupLevel() const override { return cleanupLevel_; }
    std::vector<std::string> fallbackOrder() const override { return fallbackOrder_; }
    WritingStyle writingStyle() const override { return writingStyle_; }
    std::optional<WritingProfile> activeWritingProfile() const override { return activeWritingProfile_; }
    std::vector<AppExclusion> exclusions() const override { return exclusions_; }
    bool localOnly() const override { return localOnly_; }
    bool includeFocusedContext() const override { return includeFocusedContext_; }
    bool deferredPolishEnabled() const override { return deferredPolishEnabled_; }
    bool automaticLearningEnabled() const override { return automaticLearningEnabled_; }

    std::optional<Uuid> activeWritingProfileID() const { return activeWritingProfileID_; }
    ModifierShortcut shortcut() const { return shortcut_; }
    ModifierShortcut ultraShortcut() const { return ultraShortcut_; }
    ModifierShortcut voiceEditShortcut() const { return voiceEditShortcut_; }
    ModifierShortcut shortcut(ShortcutLane lane) const;
    const std::string& brokerBaseURL() const { return brokerBaseURL_; }
    std::optional<Date> accountChallengeCooldownUntil() const { return accountChallengeCooldownUntil_; }
    int onboardingCompletedVersion() const { return onboardingCompletedVersion_; }
    int onboardingLastStep() const { return onboardingLastStep_; }
    std::optional<std::string> onboardingReferralSource() const { return onboardingReferralSource_; }
    std::vector<std::string> onboardingWritingContexts() const { return onboardingWritingContexts_; }
    std::optional<Date> onboardingStartedAt() const { return onboardingStartedAt_; }
    std::optional<Date> onboardingCompletedAt() const { return onboardingCompletedAt_; }
    bool launchAtLogin() const { return launchAtLogin_; }
    // The user's consent to on-device speech recognition ("speechRecognitionConsent").
    bool speechRecognitionConsent() const { return speechRecognitionConsent_; }
    // A library unlink that failed and is retried ("libraryUnlinkPending").
    bool libraryUnlinkPending() const { return libraryUnlinkPending_; }

    // Plain setters: they validate nothing but the medium-to-high rule of the polish level.
    void setSpeechModelID(std::string value);
    void setCleanupModelID(std::string value);
    void setFallbackOrder(std::vector<std::string> value);
    void setCleanupLevel(CleanupLevel value);
    void setWritingStyle(WritingStyle value);
    void setActiveWritingProfileID(std::optional<Uuid> value);
    void setActiveWritingProfile(std::optional<WritingProfile> value);
    void setShortcut(ModifierShortcut value);
    void setUltraShortcut(ModifierShortcut value);
    void setVoiceEditShortcut(ModifierShortcut value);
    // The stored flag alone; setLocalOnly also moves a cloud speech model.
    void setLocalOnlyValue(bool value);
    void setBrokerBaseURL(std::string value);
    void setIncludeFocusedContext(bool value);
    void setDeferredPolishEnabled(bool value);
    void setAutomaticLearningEnabled(bool value);
    void setAccountChallengeCooldownUntil(std::optional<Date> value);
    void setOnboardingCompletedVersion(int value);
    void setOnboardingLastStep(int value);
    void setOnboardingReferralSource(std::optional<std::string> value);
    void setOnboardingWritingContexts(std::vector<std::string> value);
    void setOnboardingStartedAt(std::optional<Date> value);
    void setOnboardingCompletedAt(std::optional<Date> value);
    void setExclusions(std::vector<AppExclusion> value);
    // Also registers or unregisters the login item; a failure turns the setting off again
    // and posts a notice.
    void setLaunchAtLogin(bool value);
    void setSpeechRecognitionConsent(bool value);
    void setLibraryUnlinkPending(bool value);

    // Gives the lane the shortcut; the lane that held it takes the lane's old one.
    void assignShortcut(ModifierShortcut shortcut, ShortcutLane lane);
    // None, changing nothing, when no production speech model has that identifier.
    std::optional<SpeechModelDescriptor> selectSpeechModel(const std::string& modelID);
    // Turning it on moves a cloud speech model to the on-device transcriber.
    void setLocalOnly(bool on);

    // What the first start learns of the keyboard.
    struct FirstStartKeyboard {
        // False when no keyboard can be read at all (no access yet): nothing else is known.
        bool readable = true;
        bool rightControlDeliverable = true;
        // Right Alt is the layout's AltGr (ISO_Level3_Shift), which types characters.
        bool rightAltIsAltGr = false;
    };
    // Until the user has stored a shortcut: where "Hold Right Ctrl" cannot be delivered the
    // everyday lane starts on Left Ctrl (Ultra takes Right Ctrl, shown unavailable), so the
    // main lane works out of the box; where Right Alt is AltGr, Edit selection starts Off.
    // The choice is stored; a stored one is never changed. Says what it changed, if anything.
    std::optional<std::string> applyFirstStartShortcuts(const FirstStartKeyboard& keyboard);

    // Where the dashboard window was last ("Wendral.dashboard"): the frame's top-left corner
    // and the content's size, in desktop pixels. None when nothing usable is stored. Read at
    // the moment of use: only the window writes it.
    std::optional<QRect> dashboardFrame() const;
    void setDashboardFrame(const QRect& frame);

    // "debug.page" as stored now, when it is text.
    std::optional<std::string> debugPage() const;
    // "metricsWindowStartedAt" as stored now: where the current period of engine metrics
    // began. Nothing in this version starts a new period, so it is only read.
    std::optional<Date> metricsWindowStartedAt() const;
    // "diagnostics.speechPrewarmed"; from any thread (the write happens on ours).
    void recordSpeechPrewarmed(bool prewarmed);

    static std::vector<std::string> normalizedFallbackOrder(const std::vector<std::string>& stored,
                                                            const std::set<std::string>& available);
    static ModifierShortcut firstUnusedShortcut(const std::set<ModifierShortcut>& inUse);

signals:
    void speechModelIDChanged();
    void cleanupModelIDChanged();
    void fallbackOrderChanged();
    void cleanupLevelChanged();
    void writingStyleChanged();
    void activeWritingProfileIDChanged();
    void activeWritingProfileChanged();
    void shortcutChanged();
    void ultraShortcutChanged();
    void voiceEditShortcutChanged();
    void localOnlyChanged();
    void brokerBaseURLChanged();
    void includeFocusedContextChanged();
    void deferredPolishEnabledChanged();
    void automaticLearningEnabledChanged();
    void accountChallengeCooldownUntilChanged();
    void onboardingCompletedVersionChanged();
    void onboardingLastStepChanged();
    void onboardingReferralSourceChanged();
    void onboardingWritingContextsChanged();
    void onboardingStartedAtChanged();
    void onboardingCompletedAtChanged();
    void exclusionsChanged();
    void launchAtLoginChanged();
    void speechRecognitionConsentChanged();
    void libraryUnlinkPendingChanged();
    // A sentence for the model's notice line.
    void noticePosted(const QString& text);

private:
    void load();
    bool mayWrite();
    void write(const char* key, const QVariant& value);
    void remove(const char* key);
    template <class T> bool store(T& field, T value, void (AppPreferences::*changed)());

    std::unique_ptr<QSettings> defaults_;
    Options options_;
    bool reportedWriteFailure_ = false;

    std::string speechModelID_;
    std::string cleanupModelID_;
    std::vector<std::string> fallbackOrder_;
    CleanupLevel cleanupLevel_ = CleanupLevel::none;
    WritingStyle writingStyle_ = WritingStyle::work;
    std::optional<Uuid> activeWritingProfileID_;
    std::optional<WritingProfile> activeWritingProfile_;
    ModifierShortcut shortcut_ = ModifierShortcut::function;
    ModifierShortcut ultraShortcut_ = ModifierShortcut::control;
    ModifierShortcut voiceEditShortcut_ = ModifierShortcut::rightOption;
    bool localOnly_ = false;
    std::string brokerBaseURL_;
    bool includeFocusedContext_ = true;
    bool deferredPolishEnabled_ = true;
    bool automaticLearningEnabled_ = true;
    std::optional<Date> accountChallengeCooldownUntil_;
    int onboardingCompletedVersion_ = 0;
    int onboardingLastStep_ = 0;
    std::optional<std::string> onboardingReferralSource_;
    std::vector<std::string> onboardingWritingContexts_;
    std::optional<Date> onboardingStartedAt_;
    std::optional<Date> onboardingCompletedAt_;
    bool launchAtLogin_ = false;
    bool speechRecognitionConsent_ = false;
    bool libraryUnlinkPending_ = false;
    std::vector<AppExclusion> exclusions_;
};

} // namespace tolvane
