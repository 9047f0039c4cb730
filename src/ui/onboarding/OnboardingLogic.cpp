/*
 * Decides what the onboarding screen says and allows, as functions of their arguments and the
 * model catalogue that hold no changing state. Stages map to chapters, and from there to pill
 * progress, fill and accessible names. The permission functions turn one set of inputs into the
 * step to guide, the assets banner, the main button and the summary rows, with isSetupComplete as
 * the shared test for going on. The model functions resolve stored ids and polish levels to ones
 * the catalogue knows before they put them into words.
 */
#include "ui/onboarding/OnboardingLogic.h"

#include "model/ModelCatalog.h"

#include <QStringList>

#include <algorithm>

namespace tolvane::ui::onboarding {

namespace {

// Passes the length along, so the view need not end in a null character. The bytes are read as
// UTF-8.
QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// The chapter of each stage, by raw value.
constexpr int chapterIndexOfStage[stageCount] = {0, 0, 1, 2, 2, 3, 3, 3, 3};

// A raw value outside the table counts as the first chapter, so a bad stage cannot read past the
// array.
int chapterIndex(OnboardingStage stage) {
    const int raw = static_cast<int>(stage);
    return raw >= 0 && raw < stageCount ? chapterIndexOfStage[raw] : 0;
}

bool granted(PermissionState state) {
    return state == PermissionState::granted;
}

} // namespace

QString chapterName(OnboardingChapter chapter) {
    switch (chapter) {
    case OnboardingChapter::start:
        return QStringLiteral("Start");
    case OnboardingChapter::access:
        return QStringLiteral("Access");
    case OnboardingChapter::setUp:
        return QStringLiteral("Set up");
    case OnboardingChapter::learn:
        return QStringLiteral("Learn");
    }
    // Reached only by a value that is none of the enumerators; the name is then a null string.
    return {};
}

QString stageShortTitle(OnboardingStage stage) {
    switch (stage) {
    case OnboardingStage::welcome:
        return QStringLiteral("Welcome");
    case OnboardingStage::interview:
        return QStringLiteral("About you");
    case OnboardingStage::permissions:
        return QStringLiteral("Allow access");
    case OnboardingStage::shortcutPractice:
        return QStringLiteral("Learn the shortcut");
    case OnboardingStage::configuration:
        return QStringLiteral("Choose your setup");
    case OnboardingStage::typing:
        return QStringLiteral("Measure typing");
    case OnboardingStage::speaking:
        return QStringLiteral("Try speaking");
    case OnboardingStage::results:
        return QStringLiteral("See the difference");
    case OnboardingStage::dashboard:
        return QStringLiteral("Know your workbench");
    }
    return {};
}

// Raw stage values count from 0 and the caption from 1, so raw value 2 reads as step 3. The
// enumerators therefore have to stay in the order the steps are shown.
QString stepCaption(OnboardingStage stage) {
    return QStringLiteral("Step %1 of %2").arg(static_cast<int>(stage) + 1).arg(stageCount);
}

// Compares positions, so chapter values and table entries must share one numbering. For the stage
// with raw value 3 the table gives 2: chapters 0 and 1 are done, 2 is current and 3 is upcoming.
PillProgress pillProgress(OnboardingChapter chapter, OnboardingStage stage) {
    const int k = static_cast<int>(chapter);
    const int c = chapterIndex(stage);
    return k == c ? PillProgress::current : k < c ? PillProgress::done : PillProgress::upcoming;
}

double chapterFillFraction(OnboardingChapter chapter, OnboardingStage stage) {
    switch (pillProgress(chapter, stage)) {
    case PillProgress::done:
        return 1;
    case PillProgress::upcoming:
        return 0;
    case PillProgress::current:
        break;
    }
    const std::vector<OnboardingStage> stages = stagesOf(chapter);
    const auto found = std::find(stages.begin(), stages.end(), stage);
    // Covers a chapter with a single stage, where the formula below would divide by zero, and a
    // stage that its chapter's list does not hold. Both show a half-filled bar.
    if (found == stages.end() || stages.size() < 2)
        return 0.5;
    const double position = static_cast<double>(found - stages.begin());
    // Spreads the stages evenly from a quarter to full, so the current chapter never looks as
    // empty as an upcoming one. Two stages give 0.25 and 1; four give 0.25, 0.5, 0.75 and 1.
    return 0.25 + 0.75 * position / static_cast<double>(stages.size() - 1);
}

QString pillAccessibleName(OnboardingChapter chapter, OnboardingStage stage) {
    switch (pillProgress(chapter, stage)) {
    case PillProgress::current:
        return chapterName(chapter) + QStringLiteral(", current");
    case PillProgress::done:
        return chapterName(chapter) + QStringLiteral(", done");
    case PillProgress::upcoming:
        break;
    }
    return chapterName(chapter);
}

// A startup issue wins over a dictation notice, which stays hidden until the issue is gone.
// Presence decides, not content: an issue holding an empty string still takes the strip.
std::optional<FrameNotice> chooseNotice(const std::optional<std::string>& startupIssue, bool requiredPermissionsGranted,
                                        const std::optional<std::string>& dictationNotice) {
    if (startupIssue) {
        const QString message = QString::fromStdString(*startupIssue);
        // The last field is true only for a message that opens with this exact text, so rewording
        // the message where it is raised means changing it here too.
        return FrameNotice{FrameNotice::Source::startupIssue, message,
                           message.startsWith(QStringLiteral("Local history could not be read:"))};
    }
    // Until the required permissions are granted a dictation notice is held back, and the strip
    // stays empty unless there is a startup issue.
    if (requiredPermissionsGranted && dictationNotice)
        return FrameNotice{FrameNotice::Source::dictationNotice, QString::fromStdString(*dictationNotice), false};
    return std::nullopt;
}

// The leading numbers follow the order in which permissionsView guides through the permissions, so
// a change to one order has to be made in the other.
PermissionBlockTexts permissionBlockTexts(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::microphone:
        return {1, QStringLiteral("Allow the microphone first"), QStringLiteral("Microphone"),
                QStringLiteral("Tolvane listens only while you hold your dictation shortcut."),
                QStringLiteral("Microphone")};
    case PermissionKind::accessibility:
        return {2, QStringLiteral("Now allow text insertion"), QStringLiteral("Accessibility"),
                QStringLiteral("This verifies the focused field and inserts into that same target."),
                QStringLiteral("Accessibility")};
    case PermissionKind::inputMonitoring:
        return {3, QStringLiteral("Finally, allow the shortcut"), QStringLiteral("Keyboard access"),
                QStringLiteral("This detects when your chosen key is pressed and released."),
                QStringLiteral("Input Monitoring")};
    case PermissionKind::speechRecognition:
        // Whisper recognises on this computer too: the step names the engine it asks about.
        return {4, QStringLiteral("Enable PocketSphinx speech"), QStringLiteral("PocketSphinx speech"),
                QStringLiteral("This enables the PocketSphinx speech engine and its language assets."),
                QStringLiteral("Speech Recognition")};
    }
    return {};
}

bool isSetupComplete(const PermissionInputs& in) {
    if (!granted(in.microphone) || !granted(in.accessibility) || !granted(in.inputMonitoring))
        return false;
    // The speech permission and its assets count only when on-device speech is in use, and then
    // both are needed. With another engine neither can hold setup back.
    return !in.usesOnDeviceSpeech || (granted(in.speechRecognition) && in.onDeviceSpeechAvailable);
}

PermissionsView permissionsView(const PermissionInputs& in) {
    PermissionsView view;
    // Picks the first permission not yet granted, so one step is guided at a time. With the
    // microphone granted and the other two missing, accessibility is guided. When nothing is
    // missing, guided keeps its default.
    if (!granted(in.microphone))
        view.guided = PermissionKind::microphone;
    else if (!granted(in.accessibility))
        view.guided = PermissionKind::accessibility;
    else if (!granted(in.inputMonitoring))
        view.guided = PermissionKind::inputMonitoring;
    else if (in.usesOnDeviceSpeech && !granted(in.speechRecognition))
        view.guided = PermissionKind::speechRecognition;

    // Assets are offered only after the speech permission is granted. This test does not look at
    // guided, so the banner can show while an earlier permission is still missing.
    if (in.usesOnDeviceSpeech && granted(in.speechRecognition) && !in.onDeviceSpeechAvailable) {
        view.banner = AssetsBanner{
            in.installingAssets,
            in.assetStatus ? QString::fromStdString(*in.assetStatus)
                           : QStringLiteral("The English speech assets still need to be installed once."),
            in.installingAssets ? QStringLiteral("Cancel") : QStringLiteral("Install assets")};
    }

    // With every permission granted but the assets absent, nothing is guided, the banner shows and
    // complete is false: the button stays disabled and the detail text points to the assets
    // instead.
    const bool complete = isSetupComplete(in);
    // Permissions granted during this run call for a restart only once setup is complete, so the
    // button never offers a restart while it is disabled.
    view.showsRestartNotice = in.grantedWhileRunning && complete;
    view.primaryRestarts = view.showsRestartNotice;
    view.primaryEnabled = complete;
    view.primaryTitle = view.primaryRestarts ? QStringLiteral("Restart to finish setup")
                        : complete           ? QStringLiteral("Show me the shortcut")
                                             : QStringLiteral("Waiting for permissions");

    // Nothing is left to guide only when every permission the engine in use needs is allowed: the
    // aside says of PocketSphinx's, when another engine is in use, that it is not asked for.
    view.completeTitle = QStringLiteral("Permissions complete");
    // The text is built whether or not a permission is still being guided, so it is meant for
    // display only when guided is unset.
    QString detail = QStringLiteral("Tolvane detected every required permission.");
    // A restart is asked for by the notice and the button under this row: the row says nothing of it.
    if (complete && !view.primaryRestarts)
        detail += QStringLiteral(" Continue to meet your shortcut.");
    else if (!complete && view.banner)
        detail += QStringLiteral(" Install the speech assets below to go on.");
    view.completeDetail = detail;
    return view;
}

// Built on the first call and kept for the life of the process, so callers may hold on to the
// reference. The speech permission is not in the list; speechSummaryRow supplies its row.
const std::vector<SummaryRow>& permissionSummaryRows() {
    static const std::vector<SummaryRow> rows = {
        // In the order the step guides through them.
        {PermissionKind::microphone, QStringLiteral("Microphone"), QStringLiteral("mic"),
         QStringLiteral("Listens only while you hold it.")},
        {PermissionKind::accessibility, QStringLiteral("Accessibility"), QStringLiteral("text.cursor"),
         QStringLiteral("Inserts into the same verified field.")},
        {PermissionKind::inputMonitoring, QStringLiteral("Keyboard access"), QStringLiteral("keyboard"),
         QStringLiteral("Knows when the shortcut is held.")},
    };
    return rows;
}

const SummaryRow& speechSummaryRow() {
    static const SummaryRow row{PermissionKind::speechRecognition, QStringLiteral("PocketSphinx speech"),
                                QStringLiteral("waveform"),
                                QStringLiteral("Recognizes speech on this computer, when it is your engine.")};
    return row;
}

SummaryState summaryRowState(PermissionKind kind, const PermissionInputs& in) {
    const auto state = [&] {
        switch (kind) {
        case PermissionKind::microphone:
            return in.microphone;
        case PermissionKind::accessibility:
            return in.accessibility;
        case PermissionKind::inputMonitoring:
            return in.inputMonitoring;
        case PermissionKind::speechRecognition:
            return in.speechRecognition;
        }
        // A kind outside the enumerators counts as undetermined, which ends as not yet allowed
        // below.
        return PermissionState::notDetermined;
    }();
    // Tested before the engine, so a speech permission that was granted earlier still reads as
    // allowed after the user moves to another engine.
    if (granted(state))
        return SummaryState::allowed;
    // Tolvane asks for PocketSphinx only when it becomes the engine (the guided steps above agree).
    if (kind == PermissionKind::speechRecognition && !in.usesOnDeviceSpeech)
        return SummaryState::notAsked;
    return SummaryState::notYetAllowed;
}

QString summaryRowAccessibleName(const SummaryRow& row, SummaryState state) {
    QString said;
    switch (state) {
    case SummaryState::allowed:
        said = QStringLiteral("Allowed.");
        break;
    case SummaryState::notYetAllowed:
        said = QStringLiteral("Not yet allowed.");
        break;
    case SummaryState::notAsked:
        said = QStringLiteral("Not needed by your speech engine.");
        break;
    }
    // The detail brings its own full stop and needs only a space after it: "Microphone. Listens
    // only while you hold it. Allowed."
    return row.title + QStringLiteral(". ") + row.detail + QLatin1Char(' ') + said;
}

QString permissionsSubtitle(bool usesOnDeviceSpeech) {
    return (usesOnDeviceSpeech ? QStringLiteral("Your desktop controls the first three of these permissions, and "
                                                "this app the fourth. ")
                               : QStringLiteral("Your desktop controls these permissions. ")) +
           QStringLiteral("Tolvane checks each one live and explains exactly why it is required.");
}

const std::vector<ModifierShortcut>& shortcutOptions() {
    static const std::vector<ModifierShortcut> options = {ModifierShortcut::function, ModifierShortcut::control,
                                                          ModifierShortcut::rightOption};
    return options;
}

// Medium is left out on purpose of the choices; shownLevel maps a stored medium onto high, so a
// saved setting still matches one of these four.
const std::vector<CleanupLevel>& polishOptions() {
    static const std::vector<CleanupLevel> options = {CleanupLevel::none, CleanupLevel::light, CleanupLevel::high,
                                                      CleanupLevel::ultra};
    return options;
}

// Levels go through here before they are described or checked against a model, which keeps medium
// from reaching the user as a choice of its own. Other levels pass unchanged.
CleanupLevel shownLevel(CleanupLevel stored) {
    return stored == CleanupLevel::medium ? CleanupLevel::high : stored;
}

QString levelDisplayName(CleanupLevel level) {
    return text(displayName(level));
}

QString polishLevelDescription(CleanupLevel stored) {
    switch (shownLevel(stored)) {
    case CleanupLevel::none:
        return QStringLiteral("Exact transcript with explicit dictionary and snippet rules.");
    case CleanupLevel::light:
        return QStringLiteral("Removes fillers and repairs punctuation without restructuring.");
    case CleanupLevel::medium:
    case CleanupLevel::high:
        return QStringLiteral("Refines grammar, clarity, structure, and flow while preserving meaning.");
    case CleanupLevel::ultra:
        return QStringLiteral("Strongest authored rewrite with facts and intent locked.");
    }
    return {};
}

// An id the catalogue does not know shows the first production model's name, so that list must not
// be empty.
QString selectedSpeechModelName(const std::string& speechModelID) {
    if (const SpeechModelDescriptor* known = catalog::speechModel(speechModelID))
        return text(known->displayName);
    return text(catalog::productionSpeechModels().front().displayName);
}

namespace {

// An unknown id falls back to the first production model, as for speech. The functions below all
// resolve the id here, so the levels offered, the note and the summary speak of the same model.
// The list needs at least one entry for front() to be valid.
CleanupModelDescriptor cleanupInForce(const std::string& cleanupModelID) {
    const CleanupModelDescriptor* known = catalog::cleanupModel(cleanupModelID);
    return known ? *known : catalog::productionCleanupModels().front();
}

// "Raw", "Raw and Clean", "Raw, Clean and Refine".
QString spokenList(const QStringList& names) {
    // No names give an empty string and one name gives itself. Without this guard back() would be
    // called on an empty list.
    if (names.size() < 2)
        return names.join(QString());
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.back();
}

} // namespace

// Asks about the level as shown: for medium the model must support high, and listing medium alone
// is not enough.
bool polishLevelOffered(const std::string& cleanupModelID, CleanupLevel level) {
    return cleanupInForce(cleanupModelID).supportedLevels.contains(shownLevel(level));
}

// Returns the stored level in its shown form when the model supports it, and otherwise the nearest
// substitute by a fixed preference. The stored setting itself is not changed.
CleanupLevel polishLevelInForce(const std::string& cleanupModelID, CleanupLevel stored) {
    if (polishLevelOffered(cleanupModelID, stored))
        return shownLevel(stored);
    // The order is the preference, with ultra, the strongest rewrite, tried last. If ultra is
    // stored and the model supports only none and light, high fails and light is returned.
    for (const CleanupLevel level :
         {CleanupLevel::high, CleanupLevel::light, CleanupLevel::none, CleanupLevel::ultra})
        if (polishLevelOffered(cleanupModelID, level))
            return level;
    // Reached when the model supports none of the four levels.
    return CleanupLevel::none;
}

QString menuPlace() {
    return QStringLiteral(
        "the Tolvane menu (the button with three dots beside the Tolvane name in the sidebar)");
}

// Says which polish levels the model in force runs and, if another model would add the rest, where
// to choose it. The result is empty when no offered level is missing, so the caller has nothing to
// show then.
QString cleanupLevelsNote(const std::string& cleanupModelID, bool polishServiceConfigured) {
    const CleanupModelDescriptor inForce = cleanupInForce(cleanupModelID);
    QStringList runs;
    QStringList others;
    std::vector<CleanupLevel> missing;
    // Names and levels are gathered side by side: others is for the sentence, missing for the test
    // against other models. Walking polishOptions keeps both in the order the choices are offered.
    for (CleanupLevel level : polishOptions()) {
        if (inForce.supportedLevels.contains(level)) {
            runs << levelDisplayName(level);
        } else {
            others << levelDisplayName(level);
            missing.push_back(level);
        }
    }
    if (others.isEmpty())
        return {};
    QString note =
        text(inForce.displayName) + QStringLiteral(" runs ") + spokenList(runs) +
        (inForce.locality == Locality::onDevice ? QStringLiteral(" on this computer.") : QStringLiteral("."));
    for (const CleanupModelDescriptor& model : catalog::productionCleanupModels()) {
        // Without the service no cloud Cleanup runs here: its levels are not held out.
        const bool runsHere = model.locality == Locality::onDevice || polishServiceConfigured;
        // The suggested model must cover every missing level, since the sentence promises them
        // all. With high and ultra missing, a model that adds only high is passed over; the first
        // one in catalogue order that adds both is named.
        const bool runsAll = std::all_of(missing.begin(), missing.end(), [&model](CleanupLevel level) {
            return model.supportedLevels.contains(level);
        });
        if (model.id != inForce.id && runsHere && runsAll)
            return note + QLatin1Char(' ') + spokenList(others) +
                   (others.size() == 1 ? QStringLiteral(" becomes") : QStringLiteral(" become")) +
                   QStringLiteral(" available once you choose ") + text(model.displayName) +
                   QStringLiteral(" under Cleanup in ") + menuPlace() + QStringLiteral(".");
    }
    // No single model that can run here adds all the missing levels, so the note stops after what
    // the current one runs.
    return note;
}

DailySetupTexts dailySetupTexts(const std::string& speechModelID, const std::string& cleanupModelID,
                                const std::vector<std::string>& fallbackOrder) {
    DailySetupTexts texts;
    texts.speechEngine = selectedSpeechModelName(speechModelID);
    const CleanupModelDescriptor inForce = cleanupInForce(cleanupModelID);
    texts.cleanup = text(inForce.displayName);
    // Stays in place when the order is empty or none of its ids is known to the catalogue.
    texts.fallback = QStringLiteral("No fallback selected");
    // Unknown ids are skipped and the first known one is shown, so an id the catalogue no longer
    // holds does not hide a usable fallback behind it.
    for (const std::string& id : fallbackOrder) {
        if (const SpeechModelDescriptor* known = catalog::speechModel(id)) {
            texts.fallback = text(known->displayName);
            break;
        }
    }
    return texts;
}

} // namespace tolvane::ui::onboarding
