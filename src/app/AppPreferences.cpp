/*
 * Holds the user's settings as fields in memory and mirrors them, key by key, to a QSettings file.
 * A typical setter passes its value to `store`, which updates the field and signals a real change,
 * and then to `write`, which saves and syncs at once. Memory leads: when the file cannot be
 * written, the fields still hold for the session and the log says so once. Choices that touch
 * several settings, such as swapping shortcuts between lanes or going local-only, are built on the
 * single setters, so they signal and save the same way.
 */
#include "app/AppPreferences.h"

#include <QDateTime>
#include <QStringList>
#include <QThread>

#include <map>

#include "app/PreferenceReadings.h"
#include "base/Log.h"
#include "model/ModelCatalog.h"

namespace tolvane {

namespace {

const Logger& log() {
    static const Logger logger("preferences");
    return logger;
}

// Dates are kept as UTC with whole milliseconds, so a date loses its finer part on disk: 1.2345 s
// after the epoch is stored as 1234 ms. `floor` also rounds down before the epoch, where a plain
// cast would round towards zero.
QVariant dateValue(Date date) {
    const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

QVariant textValue(const std::string& text) {
    return QString::fromStdString(text);
}

QVariant listValue(const std::vector<std::string>& list) {
    QStringList texts;
    for (const auto& entry : list)
        texts.append(QString::fromStdString(entry));
    return texts;
}

// A shortcut is saved as its label, and `applyFirstStartShortcuts` recognises it through
// `shortcutFromLabel`. Changing a label's text therefore affects the files already on disk, not
// just what is shown.
QVariant labelValue(ModifierShortcut shortcut) {
    return QString::fromUtf8(shortcutLabel(shortcut));
}

} // namespace

AppPreferences::AppPreferences(std::unique_ptr<QSettings> defaults, Options options, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)), options_(std::move(options)) {
    // Options without a clock get the system one, and this happens before `load` so that the clock
    // is in place for everything after it.
    if (!options_.clock)
        options_.clock = WallClockSource::system();
    load();
}

AppPreferences::~AppPreferences() = default;

// A file that could be neither read nor set aside is left as it is: the session keeps its
// settings in memory rather than overwrite what the user may still want back.
bool AppPreferences::mayWrite() {
    if (defaults_->status() != QSettings::FormatError)
        return true;
    // The flag is shared with `write`, so one object logs at most one of the two messages, however
    // many settings are changed afterwards.
    if (!reportedWriteFailure_) {
        reportedWriteFailure_ = true;
        log().error("The preferences file " + defaults_->fileName().toStdString() +
                    " is left untouched; changes last only until Tolvane quits.");
    }
    return false;
}

// Syncs on every call rather than leaving it to QSettings, so a change is on disk before the
// setter returns and a crash does not lose it. A failure is only logged: the field in memory
// already has the new value.
void AppPreferences::write(const char* key, const QVariant& value) {
    if (!mayWrite())
        return;
    defaults_->setValue(QLatin1String(key), value);
    defaults_->sync();
    if (defaults_->status() != QSettings::NoError && !reportedWriteFailure_) {
        reportedWriteFailure_ = true;
        log().error("The preferences file " + defaults_->fileName().toStdString() +
                    " could not be written; changes last only until Tolvane quits.");
    }
}

// Optional settings are cleared by removing their key, so that "not set" is never stored as a
// value of its own. The same guard as in `write` protects an unreadable file.
void AppPreferences::remove(const char* key) {
    if (!mayWrite())
        return;
    defaults_->remove(QLatin1String(key));
    defaults_->sync();
}

// Stores the value, tells observers only when it changed; the caller writes the key.
template <class T> bool AppPreferences::store(T& field, T value, void (AppPreferences::*changed)()) {
    // The field is assigned before the signal, so a slot reads the new value, but the caller saves
    // only afterwards: during the signal the file still has the old one. An equal value replaces
    // the field silently. The return value tells whether observers were told.
    if (field == value) {
        field = std::move(value);
        return false;
    }
    field = std::move(value);
    emit(this->*changed)();
    return true;
}

ModifierShortcut AppPreferences::shortcut(ShortcutLane lane) const {
    switch (lane) {
    case ShortcutLane::everyday:
        return shortcut_;
    case ShortcutLane::ultra:
        return ultraShortcut_;
    case ShortcutLane::voiceEdit:
        return voiceEditShortcut_;
    }
    // Reached only by a value outside the three lanes, which is treated as the everyday one.
    return shortcut_;
}

// Like the setters below, it saves the field and not the parameter: `value` has been moved from by
// then, and if a slot set the field again during the signal, the newer value is the one written.
// The id is not checked against the catalogue here; `selectSpeechModel` does that.
void AppPreferences::setSpeechModelID(std::string value) {
    store(speechModelID_, std::move(value), &AppPreferences::speechModelIDChanged);
    write("speechModel", textValue(speechModelID_));
}

void AppPreferences::setCleanupModelID(std::string value) {
    store(cleanupModelID_, std::move(value), &AppPreferences::cleanupModelIDChanged);
    write("cleanupModel", textValue(cleanupModelID_));
}

void AppPreferences::setFallbackOrder(std::vector<std::string> value) {
    store(fallbackOrder_, std::move(value), &AppPreferences::fallbackOrderChanged);
    write("fallbackOrder", listValue(fallbackOrder_));
}

void AppPreferences::setCleanupLevel(CleanupLevel value) {
    // Medium is stored for a moment and replaced by the nested call. Going from another level to
    // medium thus signals twice, first with medium and then with high, while the early return
    // leaves a single write, that of high.
    store(cleanupLevel_, value, &AppPreferences::cleanupLevelChanged);
    // Medium is never offered: it is kept as high, in memory and on disk.
    if (cleanupLevel_ == CleanupLevel::medium) {
        setCleanupLevel(CleanupLevel::high);
        return;
    }
    write("cleanupLevel", QString::fromUtf8(rawValue(cleanupLevel_)));
}

void AppPreferences::setWritingStyle(WritingStyle value) {
    store(writingStyle_, value, &AppPreferences::writingStyleChanged);
    write("writingStyle", QString::fromUtf8(rawValue(writingStyle_)));
}

// Without a profile the key is removed rather than written empty. The optional dates and the
// referral source below follow the same rule.
void AppPreferences::setActiveWritingProfileID(std::optional<Uuid> value) {
    store(activeWritingProfileID_, value, &AppPreferences::activeWritingProfileIDChanged);
    if (activeWritingProfileID_)
        write("activeWritingProfileID", textValue(activeWritingProfileID_->toString()));
    else
        remove("activeWritingProfileID");
}

// Changes memory only: this setter writes no key, and the choice itself is saved by
// `setActiveWritingProfileID`.
void AppPreferences::setActiveWritingProfile(std::optional<WritingProfile> value) {
    store(activeWritingProfile_, std::move(value), &AppPreferences::activeWritingProfileChanged);
}

void AppPreferences::setShortcut(ModifierShortcut value) {
    store(shortcut_, value, &AppPreferences::shortcutChanged);
    write("shortcut", labelValue(shortcut_));
}

void AppPreferences::setUltraShortcut(ModifierShortcut value) {
    store(ultraShortcut_, value, &AppPreferences::ultraShortcutChanged);
    write("ultraShortcut", labelValue(ultraShortcut_));
}

void AppPreferences::setVoiceEditShortcut(ModifierShortcut value) {
    store(voiceEditShortcut_, value, &AppPreferences::voiceEditShortcutChanged);
    write("voiceEditShortcut", labelValue(voiceEditShortcut_));
}

// Sets the flag alone and leaves the speech model as it is. `setLocalOnly` is the one that also
// moves away from a cloud model.
void AppPreferences::setLocalOnlyValue(bool value) {
    store(localOnly_, value, &AppPreferences::localOnlyChanged);
    write("localOnly", localOnly_);
}

void AppPreferences::setBrokerBaseURL(std::string value) {
    store(brokerBaseURL_, std::move(value), &AppPreferences::brokerBaseURLChanged);
    write("brokerURL", textValue(brokerBaseURL_));
}

void AppPreferences::setIncludeFocusedContext(bool value) {
    store(includeFocusedContext_, value, &AppPreferences::includeFocusedContextChanged);
    write("includeContext", includeFocusedContext_);
}

void AppPreferences::setDeferredPolishEnabled(bool value) {
    store(deferredPolishEnabled_, value, &AppPreferences::deferredPolishEnabledChanged);
    write("deferredPolish", deferredPolishEnabled_);
}

void AppPreferences::setAutomaticLearningEnabled(bool value) {
    store(automaticLearningEnabled_, value, &AppPreferences::automaticLearningEnabledChanged);
    write("automaticLearning", automaticLearningEnabled_);
}

void AppPreferences::setAccountChallengeCooldownUntil(std::optional<Date> value) {
    store(accountChallengeCooldownUntil_, value, &AppPreferences::accountChallengeCooldownUntilChanged);
    if (accountChallengeCooldownUntil_)
        write("accountChallengeCooldownUntil", dateValue(*accountChallengeCooldownUntil_));
    else
        remove("accountChallengeCooldownUntil");
}

void AppPreferences::setOnboardingCompletedVersion(int value) {
    store(onboardingCompletedVersion_, value, &AppPreferences::onboardingCompletedVersionChanged);
    write("onboardingCompletedVersion", onboardingCompletedVersion_);
}

void AppPreferences::setOnboardingLastStep(int value) {
    store(onboardingLastStep_, value, &AppPreferences::onboardingLastStepChanged);
    write("onboardingLastStep", onboardingLastStep_);
}

void AppPreferences::setOnboardingReferralSource(std::optional<std::string> value) {
    store(onboardingReferralSource_, std::move(value), &AppPreferences::onboardingReferralSourceChanged);
    if (onboardingReferralSource_)
        write("onboardingReferralSource", textValue(*onboardingReferralSource_));
    else
        remove("onboardingReferralSource");
}

void AppPreferences::setOnboardingWritingContexts(std::vector<std::string> value) {
    store(onboardingWritingContexts_, std::move(value), &AppPreferences::onboardingWritingContextsChanged);
    write("onboardingWritingContexts", listValue(onboardingWritingContexts_));
}

void AppPreferences::setOnboardingStartedAt(std::optional<Date> value) {
    store(onboardingStartedAt_, value, &AppPreferences::onboardingStartedAtChanged);
    if (onboardingStartedAt_)
        write("onboardingStartedAt", dateValue(*onboardingStartedAt_));
    else
        remove("onboardingStartedAt");
}

void AppPreferences::setOnboardingCompletedAt(std::optional<Date> value) {
    store(onboardingCompletedAt_, value, &AppPreferences::onboardingCompletedAtChanged);
    if (onboardingCompletedAt_)
        write("onboardingCompletedAt", dateValue(*onboardingCompletedAt_));
    else
        remove("onboardingCompletedAt");
}

// Updates the list in memory and tells observers; unlike its neighbours it saves nothing to the
// preferences file.
void AppPreferences::setExclusions(std::vector<AppExclusion> value) {
    store(exclusions_, std::move(value), &AppPreferences::exclusionsChanged);
}

// The login item is registered or unregistered even when the value is unchanged, so switching on
// again repeats the registration. A desktop without login items takes the same error path as a
// call that fails.
void AppPreferences::setLaunchAtLogin(bool value) {
    store(launchAtLogin_, value, &AppPreferences::launchAtLoginChanged);
    write("launchAtLogin", launchAtLogin_);
    try {
        if (!options_.loginItems)
            throw LoginItemError("this desktop offers no way to start programs at login.");
        if (launchAtLogin_)
            options_.loginItems->registerMainApplication();
        else
            options_.loginItems->unregisterMainApplication();
    } catch (const std::exception& error) {
        // The switch must show what will really happen at the next login, so it turns off
        // again; the login item is left alone, since changing it is what just failed.
        store(launchAtLogin_, false, &AppPreferences::launchAtLoginChanged);
        // Overwrites the value saved at the top of the method, so the file agrees with the switch
        // after a failure.
        write("launchAtLogin", false);
        emit noticePosted(QStringLiteral("Launch at login could not be changed: ") +
                          QString::fromStdString(userMessageOf(error)));
    }
}

void AppPreferences::setSpeechRecognitionConsent(bool value) {
    store(speechRecognitionConsent_, value, &AppPreferences::speechRecognitionConsentChanged);
    write("speechRecognitionConsent", speechRecognitionConsent_);
}

// Must survive a restart: account deletion sets it when the synced library could not be unlinked,
// and it is read at start to finish that work.
void AppPreferences::setLibraryUnlinkPending(bool value) {
    store(libraryUnlinkPending_, value, &AppPreferences::libraryUnlinkPendingChanged);
    write("libraryUnlinkPending", libraryUnlinkPending_);
}

// Gives a lane its shortcut and keeps two lanes from holding the same key by swapping. With
// everyday on `control` and ultra on `function`, assigning `function` to everyday hands `control`
// to ultra. If the lane was off before, the other lane is turned off in exchange.
void AppPreferences::assignShortcut(ModifierShortcut shortcut, ShortcutLane lane) {
    std::map<ShortcutLane, ModifierShortcut> lanes{{ShortcutLane::everyday, shortcut_},
                                                   {ShortcutLane::ultra, ultraShortcut_},
                                                   {ShortcutLane::voiceEdit, voiceEditShortcut_}};
    // Taken before the loop, because it is what the lane that loses its key receives.
    const ModifierShortcut previous = lanes[lane];
    // Off holds no key, so turning a lane off takes nothing from another lane.
    for (auto& [other, held] : lanes)
        if (other != lane && holdsKey(shortcut) && held == shortcut) {
            held = previous;
            break;
        }
    lanes[lane] = shortcut;
    // The whole swap is worked out in the map first, then applied. All three keys are written, but
    // only lanes that really changed send a signal.
    setShortcut(lanes[ShortcutLane::everyday]);
    setUltraShortcut(lanes[ShortcutLane::ultra]);
    setVoiceEditShortcut(lanes[ShortcutLane::voiceEdit]);
}

// Only production models can be chosen; an unknown id returns nothing and changes nothing. Picking
// a cloud model turns local-only off first, so a slot told about the new model already reads a
// flag that allows it.
std::optional<SpeechModelDescriptor> AppPreferences::selectSpeechModel(const std::string& modelID) {
    for (const auto& model : catalog::productionSpeechModels()) {
        if (model.id != modelID)
            continue;
        if (model.locality == Locality::cloud)
            setLocalOnlyValue(false);
        setSpeechModelID(model.id);
        return model;
    }
    return std::nullopt;
}

// Turning local-only on replaces a cloud model with the on-device one. Turning it off keeps the
// current model, so the earlier cloud choice does not come back by itself.
void AppPreferences::setLocalOnly(bool on) {
    setLocalOnlyValue(on);
    if (!on)
        return;
    const auto production = catalog::productionSpeechModels();
    const SpeechModelDescriptor* current = catalog::speechModel(speechModelID_);
    // An id the catalogue does not know is judged by the first production model, which requires
    // that list to hold at least one entry. A model that already runs on the device is kept.
    if ((current ? current->locality : production.front().locality) != Locality::cloud)
        return;
    const SpeechModelDescriptor* onDevice = catalog::speechModel(options_.onDeviceSpeechModelID);
    // The configured on-device id may be missing from the catalogue too; the first production
    // model then takes its place.
    setSpeechModelID(onDevice ? onDevice->id : production.front().id);
}

// Adapts the default shortcuts to the keyboard and returns a sentence for the log, or nothing when
// no default was changed. An adjustment saves all three lanes, so later starts stop at the check
// for stored labels. When no adjustment is needed nothing is saved, and the next start looks
// again.
std::optional<std::string> AppPreferences::applyFirstStartShortcuts(const FirstStartKeyboard& keyboard) {
    // A keyboard that cannot be read says nothing about which keys it has: the defaults stay,
    // and the next start, once the keys can be read, decides.
    if (!keyboard.readable)
        return std::nullopt;
    // One readable label in any lane counts as a choice already made, and then no lane is touched.
    // A missing key, a value of another type or an unknown label does not count.
    for (const char* key : {"shortcut", "ultraShortcut", "voiceEditShortcut"}) {
        const QVariant stored = defaults_->value(QLatin1String(key));
        if (stored.metaType().id() == QMetaType::QString &&
            shortcutFromLabel(stored.toString().toStdString()))
            return std::nullopt;
    }
    std::string done;
    if (!keyboard.rightControlDeliverable) {
        setShortcut(ModifierShortcut::control);
        setUltraShortcut(ModifierShortcut::function);
        setVoiceEditShortcut(ModifierShortcut::rightOption);
        done = "\"Hold Right Ctrl\" cannot be delivered here, so the everyday lane starts on \"Hold Left "
               "Ctrl\".";
    }
    // Where Right Alt is AltGr, every @ or € typed would start Edit selection.
    if (keyboard.rightAltIsAltGr && voiceEditShortcut_ == ModifierShortcut::rightOption) {
        // Runs after the block above and so sees its result: if that block has just put
        // `rightOption` on voice edit, it is turned off here and both sentences are returned,
        // joined by a space. A voice edit lane on another key is left alone.
        assignShortcut(ModifierShortcut::off, ShortcutLane::voiceEdit);
        if (!done.empty())
            done += ' ';
        done += "Right Alt types characters on this keyboard layout (AltGr), so Edit selection starts Off.";
    }
    if (done.empty())
        return std::nullopt;
    return done;
}

namespace {
constexpr const char* dashboardFrameKey = "Wendral.dashboard";
// A window larger than this is not one we saved.
constexpr qlonglong largestFrameExtent = 1 << 16;
} // namespace

// Returns the saved window frame as x, y, width and height, or nothing when none was saved or the
// value is not usable. Only the second case is logged, since a missing key is normal on a first
// run.
std::optional<QRect> AppPreferences::dashboardFrame() const {
    const QVariant stored = defaults_->value(QLatin1String(dashboardFrameKey));
    if (!stored.isValid())
        return std::nullopt;
    const QVariantList parts = stored.toList();
    std::vector<qlonglong> numbers;
    for (const QVariant& part : parts) {
        if (part.metaType().id() != QMetaType::LongLong)
            break;
        const qlonglong number = part.toLongLong();
        // The range test comes before the narrowing to `int` below, which would otherwise change
        // an oversized number silently. The bound is 65536 either way, so an x of -70000 ends the
        // loop and leaves fewer than four numbers.
        if (number < -largestFrameExtent || number > largestFrameExtent)
            break;
        numbers.push_back(number);
    }
    // Both counts are needed: `parts` rejects a list of five, `numbers` a list of four with a bad
    // entry. Negative positions are fine, as on a screen left of the main one, but a width or
    // height of 0 is not.
    if (stored.metaType().id() != QMetaType::QVariantList || parts.size() != 4 || numbers.size() != 4 ||
        numbers[2] <= 0 || numbers[3] <= 0) {
        preferencereadings::logUnrecognised(dashboardFrameKey);
        return std::nullopt;
    }
    return QRect(int(numbers[0]), int(numbers[1]), int(numbers[2]), int(numbers[3]));
}

// The numbers are stored as `qlonglong` because `dashboardFrame` accepts no other type. There is
// no field and no signal for the frame: it is read from the settings each time.
void AppPreferences::setDashboardFrame(const QRect& frame) {
    write(dashboardFrameKey, QVariantList{qlonglong(frame.x()), qlonglong(frame.y()),
                                          qlonglong(frame.width()), qlonglong(frame.height())});
}

std::optional<std::string> AppPreferences::debugPage() const {
    const QVariant stored = defaults_->value(QStringLiteral("debug.page"));
    // A missing key gives an invalid QVariant, which fails this test as well. The text is returned
    // unchecked; `AppModel::start` ignores it when it names no page.
    if (stored.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return stored.toString().toStdString();
}

std::optional<Date> AppPreferences::metricsWindowStartedAt() const {
    return preferencereadings::date(*defaults_, "metricsWindowStartedAt");
}

void AppPreferences::recordSpeechPrewarmed(bool prewarmed) {
    // On the object's own thread the value is saved before the call returns; from any other thread
    // the call returns first and the save follows later.
    if (QThread::currentThread() == thread()) {
        write("diagnostics.speechPrewarmed", prewarmed);
        return;
    }
    // QSettings is not shared across threads; the write waits for the main loop. Posted to
    // this object, it is dropped if the preferences are gone by then.
    QMetaObject::invokeMethod(
        this, [this, prewarmed] { write("diagnostics.speechPrewarmed", prewarmed); }, Qt::QueuedConnection);
}

} // namespace tolvane
