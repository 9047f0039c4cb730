// Reading the preferences file at construction, with the repairs that make the rest of the
// program able to rely on what it reads.
#include "app/AppPreferences.h"

#include <QDir>

#include <algorithm>

#include "app/JsonSettingsFormat.h"
#include "app/PreferenceReadings.h"
#include "base/Text.h"
#include "model/ModelCatalog.h"

namespace tolvane {

namespace readings = preferencereadings;

namespace {

// Turns the stored settings into values that fit together, taking what the catalog and parsers
// accept and falling back to defaults for the rest. The order inside load matters: the cleanup
// level depends on the cleanup model, each shortcut lane yields to the lanes settled before it,
// and the local-only check needs the speech model already chosen. Most repairs live only in the
// fields; the cleanup level, outdated shortcut labels and a cloud model replaced in local-only
// mode go through write or a setter. The helpers log text they don't recognise under its key,
// while a missing value gets its default silently.
constexpr const char* defaultCleanupModel = "deterministic.local";

// Keeps a stored ID only if it exactly matches a production model. The fallback is returned
// without that check, so the caller must pass an ID that is usable.
template <class Descriptor>
std::string productionIDOr(const std::vector<Descriptor>& production,
                           const std::optional<std::string>& stored, const char* key, const char* fallback) {
    if (!stored)
        return fallback;
    for (const auto& descriptor : production)
        if (descriptor.id == *stored)
            return *stored;
    readings::logUnrecognised(key);
    return fallback;
}

// None means either absent or unrecognised, and only the second is logged, so callers can apply
// one default with value_or.
template <class E> std::optional<E> parsed(const QSettings& store, const char* key) {
    const auto stored = readings::text(store, key);
    if (!stored)
        return std::nullopt;
    auto value = enumFromRaw<E>(*stored);
    if (!value)
        readings::logUnrecognised(key);
    return value;
}

std::optional<ModifierShortcut> storedShortcut(const QSettings& store, const char* key) {
    const auto stored = readings::text(store, key);
    if (!stored)
        return std::nullopt;
    auto value = shortcutFromLabel(*stored);
    if (!value)
        readings::logUnrecognised(key);
    return value;
}

// Fits the level to what the chosen cleanup model supports, so cleanupModelID must already be
// resolved. An ID the catalog doesn't know gives none, whatever is stored.
CleanupLevel resolvedCleanupLevel(const QSettings& store, const std::string& cleanupModelID) {
    const std::optional<CleanupLevel> stored = parsed<CleanupLevel>(store, "cleanupLevel");
    const CleanupModelDescriptor* model = catalog::cleanupModel(cleanupModelID);
    if (!model)
        return CleanupLevel::none;
    CleanupLevel candidate = stored.value_or(CleanupLevel::high);
    // Medium is never kept: it counts as high before the support check. With a model that supports
    // only light and none, a stored medium becomes high, fails the check and ends as light.
    if (candidate == CleanupLevel::medium)
        candidate = CleanupLevel::high;
    if (model->supportedLevels.contains(candidate))
        return candidate;
    // Ultra comes last, so an unsupported choice moves up to it only when the model offers none of
    // the other three.
    for (CleanupLevel level :
         {CleanupLevel::high, CleanupLevel::light, CleanupLevel::none, CleanupLevel::ultra})
        if (model->supportedLevels.contains(level))
            return level;
    return CleanupLevel::none;
}

} // namespace

QString AppPreferences::defaultFilePath() {
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an empty one; otherwise the file's place would
    // depend on the working directory.
    if (configHome.isEmpty() || !QDir::isAbsolutePath(configHome))
        configHome = QDir::homePath() + QStringLiteral("/.config");
    return configHome + QStringLiteral("/Tolvane/preferences.json");
}

std::unique_ptr<QSettings> AppPreferences::openStore(const QString& path) {
    return std::make_unique<QSettings>(path, jsonsettings::format());
}

// Keeps the stored order and any duplicates, dropping unavailable IDs. The built-in pair steps in
// only when nothing survives, so a stored empty list also gets it. The result is empty if neither
// of the pair is available.
std::vector<std::string> AppPreferences::normalizedFallbackOrder(const std::vector<std::string>& stored,
                                                                 const std::set<std::string>& available) {
    std::vector<std::string> order;
    for (const auto& id : stored)
        if (available.contains(id))
            order.push_back(id);
    if (!order.empty())
        return order;
    for (const char* id : {"apple.speech-transcriber", "local.parakeet-mlx-0.6b-v2"})
        if (available.contains(id))
            order.emplace_back(id);
    return order;
}

// Candidates are tried in the order of shortcutKeys. The final return is reached only when all of
// them are taken, and then the result is a key already in use.
ModifierShortcut AppPreferences::firstUnusedShortcut(const std::set<ModifierShortcut>& inUse) {
    for (ModifierShortcut candidate : shortcutKeys)
        if (!inUse.contains(candidate))
            return candidate;
    return ModifierShortcut::rightOption;
}

void AppPreferences::load() {
    const QSettings& store = *defaults_;
    const auto speechModels = catalog::productionSpeechModels();

    speechModelID_ =
        productionIDOr(speechModels, readings::text(store, "speechModel"), "speechModel",
                       options_.onDeviceSpeechModelID.c_str());
    cleanupModelID_ =
        productionIDOr(catalog::productionCleanupModels(), readings::text(store, "cleanupModel"),
                       "cleanupModel", defaultCleanupModel);

    std::set<std::string> available;
    for (const auto& model : speechModels)
        available.insert(model.id);
    fallbackOrder_ = normalizedFallbackOrder(
        readings::textList(store, "fallbackOrder").value_or(std::vector<std::string>{}), available);

    cleanupLevel_ = resolvedCleanupLevel(store, cleanupModelID_);
    // Written on every load, even when nothing was stored, so the file holds the level in effect,
    // for example high after a stored medium.
    write("cleanupLevel", QString::fromUtf8(rawValue(cleanupLevel_)));

    writingStyle_ = parsed<WritingStyle>(store, "writingStyle").value_or(WritingStyle::work);

    if (const auto stored = readings::text(store, "activeWritingProfileID")) {
        // Text that doesn't parse leaves the ID empty but stays in the file. Only the ID is set
        // here, not activeWritingProfile_.
        activeWritingProfileID_ = Uuid::parse(*stored);
        if (!activeWritingProfileID_)
            readings::logUnrecognised("activeWritingProfileID");
    }

    // The everyday lane keeps its key and later lanes give way. If the file holds only a
    // "shortcut" that means control, Ultra's default of control collides and Ultra moves to the
    // first other key in shortcutKeys.
    shortcut_ = storedShortcut(store, "shortcut").value_or(ModifierShortcut::function);
    ultraShortcut_ = storedShortcut(store, "ultraShortcut").value_or(ModifierShortcut::control);
    // Lanes turned off share no key, so any number of them may be off.
    if (holdsKey(ultraShortcut_) && ultraShortcut_ == shortcut_)
        ultraShortcut_ = firstUnusedShortcut({shortcut_});
    voiceEditShortcut_ = storedShortcut(store, "voiceEditShortcut").value_or(ModifierShortcut::rightOption);
    if (holdsKey(voiceEditShortcut_) &&
        (voiceEditShortcut_ == shortcut_ || voiceEditShortcut_ == ultraShortcut_))
        voiceEditShortcut_ = firstUnusedShortcut({shortcut_, ultraShortcut_});
    // A label an earlier build stored (the Mac key names) is written back as today's, so the
    // file says which key the lane really uses.
    for (const auto& [key, value] :
         {std::pair{"shortcut", shortcut_}, std::pair{"ultraShortcut", ultraShortcut_},
          std::pair{"voiceEditShortcut", voiceEditShortcut_}}) {
        const auto stored = readings::text(store, key);
        // The middle test skips lanes moved by a collision: their stored label still names the old
        // key, so the file keeps the user's choice and only the field differs.
        if (stored && shortcutFromLabel(*stored) == value && *stored != shortcutLabel(value))
            write(key, QString::fromUtf8(shortcutLabel(value)));
    }

    localOnly_ = readings::boolean(store, "localOnly").value_or(false);

    const std::string brokerURL = text::trimmed(readings::text(store, "brokerURL").value_or(""));
    // A value of only spaces is empty after trimming and so selects the deployment's address.
    brokerBaseURL_ = brokerURL.empty() ? options_.deploymentBrokerURL : brokerURL;

    includeFocusedContext_ = readings::boolean(store, "includeContext").value_or(true);
    deferredPolishEnabled_ = readings::boolean(store, "deferredPolish").value_or(true);
    automaticLearningEnabled_ = readings::boolean(store, "automaticLearning").value_or(true);

    // An expired cooldown stays in the file until the next assignment replaces it.
    const auto cooldown = readings::date(store, "accountChallengeCooldownUntil");
    // A cooldown ending exactly now counts as expired.
    if (cooldown && *cooldown > options_.clock->now())
        accountChallengeCooldownUntil_ = cooldown;

    onboardingCompletedVersion_ = readings::lenientInteger(store, "onboardingCompletedVersion");
    onboardingLastStep_ = readings::lenientInteger(store, "onboardingLastStep");
    onboardingReferralSource_ = readings::text(store, "onboardingReferralSource");
    onboardingWritingContexts_ =
        readings::textList(store, "onboardingWritingContexts").value_or(std::vector<std::string>{});
    onboardingStartedAt_ = readings::date(store, "onboardingStartedAt");
    onboardingCompletedAt_ = readings::date(store, "onboardingCompletedAt");

    launchAtLogin_ = readings::lenientBoolean(store, "launchAtLogin");
    speechRecognitionConsent_ = readings::boolean(store, "speechRecognitionConsent").value_or(false);
    libraryUnlinkPending_ = readings::boolean(store, "libraryUnlinkPending").value_or(false);

    // Local-only mode must never be left with a cloud speech model.
    if (localOnly_) {
        const SpeechModelDescriptor* model = catalog::speechModel(speechModelID_);
        // A model missing from the catalog is judged by the first production model's locality, so
        // that list must not be empty.
        const Locality locality = model ? model->locality : speechModels.front().locality;
        if (locality == Locality::cloud)
            setSpeechModelID(options_.onDeviceSpeechModelID);
    }
}

} // namespace tolvane
