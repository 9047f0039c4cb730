/*
 * Holds the state behind a page that edits writing profiles, sets the polish level and tries a
 * voice on sample text. The editor rests on a draft, the profile it was loaded from and the
 * selected identifier; a draft that differs from its original is unsaved. Methods that change the
 * selection or call into the model open a StudioPageOperation, and when the outermost one ends the
 * page compares the profile list, refreshes ownership and emits changed(). Cards, rows, notices
 * and titles are computed from the model on request, so a view reads them again after each
 * changed(). The voice test is a coroutine that reports back through the same signal.
 */
#include "ui/studio/StudioPage.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "base/Error.h"
#include "base/Text.h"
#include "model/CleanupProvider.h"
#include "model/LibrarySync.h"
#include "polish/DeterministicCleanupEngine.h"
#include "storage/LibraryStore.h"
#include "storage/LocalStore.h"
#include "ui/studio/StudioModels.h"

namespace tolvane::ui {

namespace {

// Compared with the current model's identifier to tell built-in cleanup from an AI model; it has
// to match the catalogue's spelling, or the notices take the wrong branch.
constexpr const char* ruleEngineID = "deterministic.local";

// The pointers refer to string literals; writingChoices() copies them into strings for the view.
struct ChoiceText {
    WritingCraftPlaybook playbook;
    const char* title;
    const char* detail;
};

// The order here is the order on the page. A new row also needs the count raised, and a playbook
// without a row still appears when it is the current one, through writingChoices().
constexpr std::array<ChoiceText, 4> writingChoiceTexts{{
    {WritingCraftPlaybook::clearNatural, "Everyday",
     "Notes, messages, anything that just needs to read well."},
    {WritingCraftPlaybook::conciseEmail, "Work & email",
     "Gets to the point. Professional without sounding stiff."},
    {WritingCraftPlaybook::warmPersuasive, "Persuasive",
     "Pitches, proposals, anything meant to win someone over."},
    {WritingCraftPlaybook::creativeNonfiction, "Creative",
     "Stories, essays, writing with a voice of its own."},
}};

// An identifier missing from the map counts as unavailable, just like one listed in another state.
bool isAvailable(const AppModel& model, const std::string& id) {
    const auto& availability = model.engines().cleanupAvailability();
    const auto found = availability.find(id);
    return found != availability.end() && found->second.kind() == ProviderAvailability::Case::available;
}

// A name or text of nothing but white space counts as empty.
bool hasText(const std::string& text) {
    return !text::trimmed(text).empty();
}

} // namespace

// Only an AI Cleanup model runs Refine and Ultra; here only the cloud service behind the
// polish service offers one.
std::string noModelForLevel(const std::string& levels, bool plural, CopyLimit limit) {
    // "Refine and Ultra" with plural and alreadyTold gives "Refine and Ultra need cloud polish.";
    // "Ultra" without plural and with told gives "Ultra needs cloud polish, which this copy does
    // not have."
    return levels + (plural ? " need" : " needs") + " cloud polish" +
           (limit == CopyLimit::told ? ", which this copy does not have." : ".");
}

// Model operations change the model's list while a page operation is still under way; the
// page looks at the new order once the operation is done, as its own state then stands.
class StudioPageOperation {
public:
    // Operations nest by counting. chooseRow() holds depth 1 while saveDraft() and selectProfile()
    // each go to 2 and back, so the closing work waits for the end of chooseRow().
    explicit StudioPageOperation(StudioPage& page) : page_(page) { ++page_.operationDepth_; }
    ~StudioPageOperation() {
        if (--page_.operationDepth_ > 0)
            return;
        // The depth is already 0 here, so a changed list makes reconcileSelection() open a new
        // outermost operation that runs these steps too. Ownership comes after the list because
        // the draft may have been replaced, and the signal comes last so that listeners read
        // settled state.
        page_.followProfileList();
        page_.refreshOwnership();
        emit page_.changed();
    }
    StudioPageOperation(const StudioPageOperation&) = delete;
    StudioPageOperation& operator=(const StudioPageOperation&) = delete;

private:
    // A plain reference: the operation has to end before its page is destroyed, which is why it
    // lives on the stack of a page method.
    StudioPage& page_;
};

StudioPage::StudioPage(AppModel& model, QObject* parent) : QObject(parent), model_(&model) {
    connect(&model, &AppModel::changed, this,
            [this](AppModel::Field field) { modelChanged(static_cast<int>(field)); });
    AppPreferences* preferences = &model.preferences();
    // These signals go straight on to changed() because the getters read the preferences afresh.
    // The braced list compiles as long as the signals share one signature.
    for (auto signal : {&AppPreferences::cleanupModelIDChanged, &AppPreferences::cleanupLevelChanged,
                        &AppPreferences::writingStyleChanged, &AppPreferences::activeWritingProfileIDChanged,
                        &AppPreferences::activeWritingProfileChanged, &AppPreferences::localOnlyChanged})
        connect(preferences, signal, this, &StudioPage::changed);
    // Recorded before appear(), whose operation would otherwise take the whole list for a change.
    seenIDs_ = profileIDs();
    appear();
}

StudioPage::~StudioPage() = default;

// ---- Selection and drafts ----

void StudioPage::appear() {
    // With a draft already in the editor nothing is selected, yet the operation's end still
    // compares the list, refreshes ownership and emits changed().
    StudioPageOperation operation(*this);
    selectInitialProfileIfNeeded();
}

// Draft and original become equal, so the page counts as saved and earlier edits are gone; callers
// that want to keep them save first. The last test result goes too, as it belonged to another
// voice.
void StudioPage::selectProfile(const WritingProfile& profile) {
    StudioPageOperation operation(*this);
    selectedProfileID_ = profile.id;
    originalProfile_ = profile;
    draft_ = profile;
    clearPreviewResult();
}

bool StudioPage::hasUnsavedChanges() const {
    // Two empty values are equal, so an empty editor has no changes. A new profile has a draft but
    // no original and is unsaved before a key is pressed.
    return draft_ != originalProfile_;
}

void StudioPage::saveDraft() {
    if (!draft_ || !model_)
        return;
    StudioPageOperation operation(*this);
    // When the model returns nothing, draft and original stay as they were and the edits remain
    // unsaved.
    if (std::optional<WritingProfile> saved = model_->profiles().saveWritingProfile(*draft_)) {
        selectedProfileID_ = saved->id;
        originalProfile_ = *saved;
        // What the model returned replaces the draft, including anything it adjusted while saving.
        // The move comes last because the lines above still read `saved`.
        draft_ = std::move(*saved);
    }
}

void StudioPage::selectInitialProfileIfNeeded() {
    // A draft in the editor wins, so calling this again cannot overwrite one.
    if (draft_ || !model_)
        return;
    StudioPageOperation operation(*this);
    std::optional<WritingProfile> initial = model_->preferences().activeWritingProfile();
    // The active voice is preferred, then the first in the list; with neither, the editor stays
    // empty.
    if (!initial && !model_->profiles().writingProfiles().empty())
        initial = model_->profiles().writingProfiles().front();
    if (initial)
        selectProfile(*initial);
    normalizePreviewLevel();
}

// Brings the editor into line with a changed list. An unedited draft is reloaded from its stored
// profile, while an edited one, or one whose profile has left the list, stays as it is; in the
// second case rows() shows it as new.
void StudioPage::reconcileSelection() {
    if (!model_)
        return;
    StudioPageOperation operation(*this);
    if (!selectedProfileID_) {
        selectInitialProfileIfNeeded();
        return;
    }
    const auto& profiles = model_->profiles().writingProfiles();
    const auto stored = std::find_if(profiles.begin(), profiles.end(), [&](const WritingProfile& profile) {
        return profile.id == *selectedProfileID_;
    });
    if (stored != profiles.end() && !hasUnsavedChanges()) {
        // The copy gives selectProfile() a value that does not depend on the model's list.
        selectProfile(WritingProfile(*stored));
        normalizePreviewLevel();
        return;
    }
    // Covers an identifier that is set while the draft is missing.
    if (!draft_)
        selectInitialProfileIfNeeded();
    normalizePreviewLevel();
}

void StudioPage::leave() {
    // New and copied profiles count as unsaved, so leaving the page asks the model to save them
    // even if nothing was typed.
    if (hasUnsavedChanges())
        saveDraft();
}

// Matches by identifier, not content: an edited draft of a listed profile is still stored, and a
// new one is not until it is saved.
bool StudioPage::draftIsStored() const {
    if (!draft_ || !model_)
        return false;
    const auto& profiles = model_->profiles().writingProfiles();
    return std::any_of(profiles.begin(), profiles.end(),
                       [&](const WritingProfile& profile) { return profile.id == draft_->id; });
}

void StudioPage::followProfileList() {
    std::vector<Uuid> ids = profileIDs();
    // Identifiers are compared in order, so an added, removed or moved profile counts as a change,
    // but an edit inside a profile does not.
    if (ids == seenIDs_)
        return;
    // Must come before reconcileSelection(): the operation in there ends by calling this method
    // again, and with the old list still recorded the two would call each other without end.
    seenIDs_ = std::move(ids);
    reconcileSelection();
}

std::vector<Uuid> StudioPage::profileIDs() const {
    std::vector<Uuid> ids;
    if (!model_)
        return ids;
    for (const WritingProfile& profile : model_->profiles().writingProfiles())
        ids.push_back(profile.id);
    return ids;
}

// Takes the field as an int, cast by the constructor's connection, and turns it back here.
void StudioPage::modelChanged(int value) {
    const auto field = static_cast<AppModel::Field>(value);
    // For the two profile fields an operation is opened just for what its destructor does. The
    // next two change nothing this page stores, so the signal is enough.
    switch (field) {
    case AppModel::Field::writingProfiles:
    case AppModel::Field::librarySyncState:
        // Inside a page operation the operation's end looks at the list.
        if (operationDepth_ > 0)
            return;
        { StudioPageOperation operation(*this); }
        return;
    case AppModel::Field::cleanupAvailability:
    case AppModel::Field::startupIssue:
        emit changed();
        return;
    default:
        return;
    }
}

// Caches the answer so that saveEnabled(), deleteVisible() and useVoice() need not ask the
// library. A draft that is not stored has no owner to check and stays editable.
void StudioPage::refreshOwnership() {
    bool editable = true;
    if (draft_ && model_ && draftIsStored()) {
        try {
            editable = model_->store().library().isLibraryItemOwnedByCurrentUser(LibraryEntityType::style,
                                                                                 draft_->id);
        } catch (const std::exception&) {
            // The model's own check refuses a teammate's profile when it is saved.
            editable = true;
        }
    }
    draftEditable_ = editable;
}

// Error and audit are reset along with the output, because voiceTestStatus() looks at the error
// first and an old one would hide a new result.
void StudioPage::clearPreviewResult() {
    previewOutput_.clear();
    previewError_.reset();
    previewAudit_.reset();
}

// ---- Polish strength ----

std::vector<CleanupLevel> StudioPage::ladderLevels() {
    // Sets the order of the cards. Medium is left out, so a preference of medium would show no
    // card as selected.
    return {CleanupLevel::none, CleanupLevel::light, CleanupLevel::high, CleanupLevel::ultra};
}

std::string StudioPage::example(CleanupLevel level) {
    switch (level) {
    case CleanupLevel::none:
        // What the speech engines here write of it: sentences with capitals and stops, the filler kept.
        return "Um, so I think we should push the meeting to Thursday. The manager can't make it Wednesday.";
    case CleanupLevel::light:
        // Exactly what this copy's built-in cleanup makes of the Raw line.
        return DeterministicCleanupEngine::rulePrePass(example(CleanupLevel::none), CleanupLevel::light, {},
                                                       {});
    // Medium shares the text of high; the cards do not ask for it, as ladderLevels() omits it.
    case CleanupLevel::medium:
    case CleanupLevel::high:
        return "I think we should push the meeting to Thursday, since the manager can't make it Wednesday.";
    case CleanupLevel::ultra:
        return "Let's move the meeting to Thursday \u2014 the manager can't make it Wednesday.";
    }
    // Reached by a value outside the enumeration, since each listed case returns.
    return {};
}

std::vector<StudioPage::LadderCard> StudioPage::ladder() const {
    std::vector<LadderCard> cards;
    if (!model_)
        return cards;
    const CleanupModelDescriptor current = currentCleanupModel(*model_);
    const CleanupLevel chosen = model_->preferences().cleanupLevel();
    for (const CleanupLevel level : ladderLevels()) {
        LadderCard card;
        card.level = level;
        card.name = std::string(displayName(level));
        card.example = example(level);
        card.selected = chosen == level;
        const std::string about(summary(level));
        // The engines' choice of model for this level; it may differ from the current model, and
        // pressing the card would then switch.
        const std::optional<CleanupModelDescriptor> target = model_->engines().cleanupModelForLevel(level);
        // The one case that turns a card off: no model runs the level and there is no service to
        // set up. With a service configured the card is left alone and its tip speaks of setting a
        // model up.
        if (!target && !model_->engines().polishServiceConfigured()) {
            card.available = false;
            card.toolTip = noModelForLevel(card.name, false, CopyLimit::alreadyTold);
            card.accessibleHint = card.toolTip;
        } else if (!target) {
            card.toolTip = "Select to set up a model that supports " + card.name + " polish.";
            card.accessibleHint = "Also selects an available cleanup model.";
        } else if (target->id == current.id) {
            card.toolTip = about;
            card.accessibleHint = about;
        } else {
            // The summary comes first, so the tip still explains the level before it names the
            // switch.
            card.toolTip = about + " Switches cleanup to " + target->displayName + ".";
            card.accessibleHint = "Also selects " + target->displayName + ".";
        }
        card.accessibleName = "Use " + card.name + " daily polish";
        cards.push_back(std::move(card));
    }
    return cards;
}

std::string StudioPage::ladderHeaderDetail() const {
    if (!model_)
        return {};
    return currentCleanupModel(*model_).displayName + " \u00B7 applies to every dictation";
}

bool StudioPage::polishNoticeIsAboutThisCopy() const {
    // All three must hold: the rules are in use, no model offers Ultra, and no polish service is
    // configured. Ultra stands for Refine here too, which is not asked about separately.
    return model_ && currentCleanupModel(*model_).id == ruleEngineID &&
           !model_->engines().cleanupModelForLevel(CleanupLevel::ultra) &&
           !model_->engines().polishServiceConfigured();
}

// Returns the first reason that applies, or nothing when the current model is ready. Built-in
// cleanup is dealt with first and returns in each case, so the later checks concern other models.
std::optional<std::string> StudioPage::polishNotice() const {
    if (!model_)
        return std::nullopt;
    const CleanupModelDescriptor current = currentCleanupModel(*model_);
    if (current.id == ruleEngineID) {
        if (polishNoticeIsAboutThisCopy())
            return noModelForLevel("Refine and Ultra", true, CopyLimit::alreadyTold);
        const std::optional<CleanupModelDescriptor> ultra =
            model_->engines().cleanupModelForLevel(CleanupLevel::ultra);
        // Here a service is configured, since the call above has already answered for the case
        // without one.
        if (!ultra)
            return "Connect an AI Cleanup model to use Refine or Ultra.";
        return "Refine and Ultra will switch polish to " + ultra->displayName + ".";
    }
    // Comes before the availability check: a cloud model that is blocked by local-only mode and
    // also not set up gets this message, not the one about setup.
    if (model_->preferences().localOnly() && current.locality == Locality::cloud)
        return "Local-only mode is on, so dictation will use built-in cleanup instead.";
    if (isAvailable(*model_, current.id))
        return std::nullopt;
    return current.displayName + " still needs to be set up.";
}

std::optional<std::string> StudioPage::polishNoticeButton() const {
    // A button needs a notice and a current model without Ultra. A local-only notice about a model
    // that already supports Ultra therefore has no button, as choosing Ultra would not answer it.
    if (!model_ || !polishNotice() ||
        currentCleanupModel(*model_).supportedLevels.contains(CleanupLevel::ultra))
        return std::nullopt;
    const std::optional<CleanupModelDescriptor> ultra =
        model_->engines().cleanupModelForLevel(CleanupLevel::ultra);
    // Nothing to set up where this copy names no service: the notice says so, with no button.
    if (!ultra && !model_->engines().polishServiceConfigured())
        return std::nullopt;
    if (!ultra)
        return "Set up an AI Cleanup model";
    return "Turn on Ultra with " + ultra->displayName;
}

void StudioPage::chooseLevel(CleanupLevel level) {
    if (!model_)
        return;
    // Keeps the page's answer to profile changes waiting until the engines have finished with the
    // level.
    StudioPageOperation operation(*this);
    model_->engines().selectCleanupLevel(level);
}

// Serves both titles from polishNoticeButton(): setting up and turning on both ask the engines for
// Ultra.
void StudioPage::pressPolishNoticeButton() {
    chooseLevel(CleanupLevel::ultra);
}

// ---- The profile list ----

std::vector<StudioPage::ProfileRow> StudioPage::rows() const {
    std::vector<ProfileRow> rows;
    if (!model_)
        return rows;
    const std::optional<Uuid> active = model_->preferences().activeWritingProfileID();
    auto rowFor = [&](const WritingProfile& profile, bool isNew) {
        ProfileRow row;
        // A stored row takes its text from the model's list, so unsaved typing shows in the editor
        // but not in the row.
        row.profile = profile;
        row.selected = selectedProfileID_ == profile.id;
        // A row marked new is not shown as active, even if its identifier equals the active one.
        row.active = !isNew && active == profile.id;
        row.isNew = isNew;
        row.symbol =
            profile.mode == WritingProfileMode::authored ? "character.book.closed.fill" : "text.quote";
        row.secondLine = isNew ? "New \u00B7 not saved" : profile.purpose;
        return row;
    };
    for (const WritingProfile& profile : model_->profiles().writingProfiles()) {
        // The divider goes on the previous row once another follows, so three rows get two
        // dividers and the last has none.
        if (!rows.empty())
            rows.back().dividerBelow = true;
        rows.push_back(rowFor(profile, false));
    }
    // An unstored draft goes at the end of the list, and disappears from there once the model
    // lists it.
    if (draft_ && !draftIsStored()) {
        if (!rows.empty())
            rows.back().dividerBelow = true;
        rows.push_back(rowFor(*draft_, true));
    }
    return rows;
}

void StudioPage::chooseRow(const WritingProfile& profile) {
    StudioPageOperation operation(*this);
    // The row's value is copied first: saving can replace the list the caller's row lives in.
    const WritingProfile chosen = profile; // NOLINT(performance-unnecessary-copy-initialization)
    // Must precede selectProfile(), which overwrites the draft.
    if (hasUnsavedChanges())
        saveDraft();
    selectProfile(chosen);
}

void StudioPage::createProfile() {
    if (!model_)
        return;
    StudioPageOperation operation(*this);
    if (hasUnsavedChanges())
        saveDraft();
    // Tested again because saving called out into the model.
    if (!model_)
        return;
    const Date now = model_->services().wallClock->now();
    WritingProfile profile;
    // The identifier is not in the library yet, so draftIsStored() is false and rows() lists the
    // draft as new.
    profile.id = Uuid::random();
    profile.legacyTemplateInferenceCompleted = true;
    profile.name = "Untitled voice";
    // Not blank, so the name does not hold back Save or activation on a fresh profile.
    profile.category = model_->preferences().writingStyle();
    profile.scope = LibraryScope::personal;
    profile.mode = WritingProfileMode::faithful;
    profile.formality = 55;
    profile.warmth = 60;
    profile.concision = 65;
    profile.vividness = 35;
    profile.rhythm = 55;
    profile.revision = 1;
    profile.createdAt = now;
    profile.updatedAt = now;
    selectedProfileID_ = profile.id;
    // Without an original the draft counts as unsaved, which enables Save at once and makes
    // leave() or the next chosen row save it.
    originalProfile_.reset();
    draft_ = std::move(profile);
    clearPreviewResult();
}

void StudioPage::makeCopy() {
    if (!draft_ || !model_)
        return;
    StudioPageOperation operation(*this);
    // Copies the draft as it stands, unsaved edits included. Those edits are not written to the
    // profile they were made in, which keeps its stored text.
    WritingProfile copy = draft_->duplicate(model_->services().wallClock->now());
    selectedProfileID_ = copy.id;
    originalProfile_.reset();
    draft_ = std::move(copy);
    clearPreviewResult();
}

// ---- The editor ----

void StudioPage::setDraftField(std::string WritingProfile::*field, const std::string& text) {
    // The member pointer lets the seven setters share this check. Equal text returns without a
    // signal, so a field that writes its text back on changed() does not start a loop.
    if (!draft_ || (*draft_).*field == text)
        return;
    (*draft_).*field = text;
    emit changed();
}

void StudioPage::setName(const std::string& text) {
    setDraftField(&WritingProfile::name, text);
}
void StudioPage::setPurpose(const std::string& text) {
    setDraftField(&WritingProfile::purpose, text);
}
void StudioPage::setInstructions(const std::string& text) {
    setDraftField(&WritingProfile::instructions, text);
}
void StudioPage::setPreferredLanguage(const std::string& text) {
    setDraftField(&WritingProfile::preferredLanguage, text);
}
void StudioPage::setAvoidedLanguage(const std::string& text) {
    setDraftField(&WritingProfile::avoidedLanguage, text);
}
void StudioPage::setWritingSample(const std::string& text) {
    setDraftField(&WritingProfile::writingSample, text);
}
void StudioPage::setProjectContext(const std::string& text) {
    setDraftField(&WritingProfile::projectContext, text);
}

WritingCraftPlaybook StudioPage::currentPlaybook() const {
    if (!draft_)
        return WritingCraftPlaybook::clearNatural;
    // An explicit choice wins; without one the category and mode supply a default, so the page has
    // something to mark as current.
    return draft_->craftPlaybook.value_or(defaultPlaybook(draft_->category, draft_->mode));
}

std::vector<StudioPage::WritingChoice> StudioPage::writingChoices() const {
    const WritingCraftPlaybook current = currentPlaybook();
    std::vector<WritingChoice> choices;
    // Room for one more than the table, for the entry added below.
    choices.reserve(std::size(writingChoiceTexts) + 1);
    for (const ChoiceText& text : writingChoiceTexts)
        choices.push_back({text.playbook, text.title, text.detail, text.playbook == current});
    // Looks for the current playbook among the fixed rows. One that is absent is appended as a
    // fifth, selected entry, so exactly one choice is marked in either case.
    const bool offered = std::any_of(writingChoiceTexts.begin(), writingChoiceTexts.end(),
                                     [&](const ChoiceText& text) { return text.playbook == current; });
    if (!offered)
        choices.push_back({current, std::string(title(current)), std::string(summary(current)), true});
    return choices;
}

void StudioPage::choosePlaybook(WritingCraftPlaybook playbook) {
    // Compared with the stored choice, not with currentPlaybook(): picking the entry already
    // marked by default still writes it down and makes the draft unsaved.
    if (!draft_ || draft_->craftPlaybook == playbook)
        return;
    draft_->craftPlaybook = playbook;
    emit changed();
}

bool StudioPage::isActiveDraft() const {
    return draft_ && model_ && model_->preferences().activeWritingProfileID() == draft_->id;
}

bool StudioPage::saveEnabled() const {
    // Reads the cached ownership, so it is as fresh as the last finished operation.
    return draftEditable_ && draft_ && hasText(draft_->name) && hasUnsavedChanges();
}

std::string StudioPage::activationTitle() const {
    return isActiveDraft() ? "Active voice" : "Use this voice";
}

// The active voice is never offered again: its edits are saved with "Save", and it stays active.
bool StudioPage::activationEnabled() const {
    // Ownership is not asked for: a profile the user cannot edit can still be used, and useVoice()
    // then skips the save.
    return draft_ && hasText(draft_->name) && !isActiveDraft();
}

bool StudioPage::voicesCanRun() const {
    return model_ && !voiceStatusIsNeutral();
}

bool StudioPage::deleteVisible() const {
    return draft_ && draftEditable_ && draftIsStored();
}

bool StudioPage::canApplyVoice() const {
    // voiceBlocker() gives a reason when voices cannot run; no reason means they can.
    return model_ && !model_->profiles().voiceBlocker();
}

std::string StudioPage::voiceStatus() const {
    if (!model_ || !model_->preferences().activeWritingProfile())
        return "Choose a voice below to shape dictation.";
    // Empty when a voice is active and nothing blocks it.
    return model_->profiles().voiceBlocker().value_or(std::string());
}

bool StudioPage::voiceStatusIsNeutral() const {
    return model_ && model_->profiles().voicesNeverRunHere();
}

std::optional<std::string> StudioPage::shownVoiceStatus() const {
    // Where no voice can run, every voice says why, in place of the controls it lacks: a line of
    // the page that stays, not a notice to close.
    if (model_ && !voicesCanRun())
        return model_->profiles().voiceBlocker();
    // Past the check above, a line appears just for the active draft, and then when its profile
    // cannot be found or a blocker exists. Other drafts stay without one, even if voices are
    // blocked.
    if (!isActiveDraft() || (model_->preferences().activeWritingProfile() && canApplyVoice()))
        return std::nullopt;
    return voiceStatus();
}

std::string StudioPage::projectContextTitle() const {
    return draft_ && draft_->mode == WritingProfileMode::authored ? "Story bible & continuity"
                                                                  : "Project context";
}

std::string StudioPage::projectContextHelp() const {
    return draft_ && draft_->mode == WritingProfileMode::authored
               ? "Track point of view, tense, characters, setting, themes, and facts that must remain "
                 "consistent."
               : "Add audience, brand rules, recurring facts, or context this voice should preserve.";
}

void StudioPage::useVoice() {
    if (!draft_ || !model_)
        return;
    StudioPageOperation operation(*this);
    // A profile that cannot be edited is activated without trying to save it.
    if (!draftEditable_) {
        model_->profiles().activateWritingProfile(*draft_);
        return;
    }
    std::optional<WritingProfile> saved = model_->profiles().saveWritingProfile(*draft_);
    if (!model_)
        return;
    if (!saved) {
        // Edits the model refused stay in the editor as unsaved: activating them would make a
        // voice that exists nowhere but in this page the one shaping dictation.
        if (hasUnsavedChanges())
            return;
        // Nothing was saved, but the draft equals the profile it was loaded from, so there are no
        // refused edits to lose and it can be activated as it is.
        model_->profiles().activateWritingProfile(*draft_);
        return;
    }
    // The page takes over the saved profile before activation, so whoever reacts to the activation
    // finds a draft without unsaved changes.
    selectedProfileID_ = saved->id;
    originalProfile_ = *saved;
    draft_ = *saved;
    model_->profiles().activateWritingProfile(*saved);
}

void StudioPage::deleteDraft() {
    if (!draft_ || !model_)
        return;
    // Held across the deletion: modelChanged() returns early meanwhile, so the list is not
    // reconciled before the next voice is selected.
    StudioPageOperation operation(*this);
    // Copied because the search below needs it after the model has been called.
    const Uuid deleted = draft_->id;
    model_->profiles().deleteWritingProfile(deleted);
    if (!model_)
        return;
    std::optional<WritingProfile> next = model_->preferences().activeWritingProfile();
    if (!next) {
        const auto& profiles = model_->profiles().writingProfiles();
        // Skips the deleted identifier in case the list still holds it, and otherwise takes the
        // first profile.
        const auto other = std::find_if(profiles.begin(), profiles.end(),
                                        [&](const WritingProfile& profile) { return profile.id != deleted; });
        if (other != profiles.end())
            next = *other;
    }
    if (next)
        selectProfile(*next);
}

void StudioPage::toggleVoiceCustomization() {
    showVoiceCustomization_ = !showVoiceCustomization_;
    emit changed();
}

// ---- The voice test ----

std::vector<CleanupLevel> StudioPage::previewLevels() const {
    // Lists the levels a voice can be tested at, mildest first. None and medium are not offered,
    // whatever the model supports.
    std::vector<CleanupLevel> levels;
    if (!model_)
        return {CleanupLevel::high};
    const CleanupModelDescriptor current = currentCleanupModel(*model_);
    for (const CleanupLevel level : {CleanupLevel::light, CleanupLevel::high, CleanupLevel::ultra})
        if (current.supportedLevels.contains(level))
            levels.push_back(level);
    // Keeps the result from being empty, which normalizePreviewLevel() relies on when it calls
    // back().
    if (levels.empty())
        levels.push_back(CleanupLevel::high);
    return levels;
}

void StudioPage::normalizePreviewLevel() {
    const std::vector<CleanupLevel> levels = previewLevels();
    // A level that is still offered is kept, so changing voice does not reset the user's choice.
    if (std::find(levels.begin(), levels.end(), previewLevel_) != levels.end())
        return;
    // Ultra if offered, else the last and strongest entry: with Ultra set and a model that
    // supports light and high, the level becomes high.
    previewLevel_ = std::find(levels.begin(), levels.end(), CleanupLevel::ultra) != levels.end()
                        ? CleanupLevel::ultra
                        : levels.back();
    emit changed();
}

void StudioPage::setPreviewLevel(CleanupLevel level) {
    if (previewLevel_ == level)
        return;
    previewLevel_ = level;
    emit changed();
}

void StudioPage::setPreviewSource(const std::string& text) {
    if (previewSource_ == text)
        return;
    // The last result stays on show while new text is typed; it is cleared when the next test
    // starts.
    previewSource_ = text;
    emit changed();
}

std::string StudioPage::voiceTestDetail() const {
    return model_ ? "Preview with " + currentCleanupModel(*model_).displayName : std::string();
}

std::string StudioPage::runButtonTitle() const {
    return isPreviewing_ ? "Polishing\u2026" : "Run voice test";
}

bool StudioPage::runEnabled() const {
    // The button's condition. runVoiceTest() checks just the draft and the model, so a caller has
    // to ask here first about a running test, a blocked voice or blank text.
    return !isPreviewing_ && canApplyVoice() && draft_ && hasText(previewSource_);
}

StudioPage::VoiceTestStatus StudioPage::voiceTestStatus() const {
    using Kind = VoiceTestStatus::Kind;
    // An error outranks the rest, even when voices have since become blocked.
    if (previewError_)
        return {Kind::error, *previewError_, *previewError_};
    if (canApplyVoice()) {
        if (previewAudit_ && !previewOutput_.empty())
            return {Kind::done, *previewAudit_, "Voice test completed. " + *previewAudit_};
        // An empty status: voices can run, but there is no result yet, or the model answered with
        // empty text.
        return {};
    }
    // Where no AI Cleanup model can be chosen the test waits on nothing the user can do: a
    // plain note, not a warning.
    if (voiceStatusIsNeutral()) {
        const std::string note = "A voice test needs cloud polish.";
        return {Kind::note, note, note};
    }
    const std::string warning =
        "Choose an AI Cleanup model in the Tolvane menu to run a real voice test. Built-in "
        "cleanup cannot imitate a voice.";
    return {Kind::warning, warning, warning};
}

void StudioPage::runVoiceTest() {
    if (!draft_ || !model_)
        return;
    // What the audit names is fixed at the press, whatever changes while the run goes on.
    WritingProfile profile = *draft_;
    std::string name = draft_->name;
    std::string modelName = currentCleanupModel(*model_).displayName;
    const CleanupLevel level = previewLevel_;
    // Flag, reset and signal come before the start because the task may run some way, even to its
    // end, inside that call; set afterwards, the flag could stay on for good.
    isPreviewing_ = true;
    clearPreviewResult();
    emit changed();
    // The coroutine is a static method bound to guarded pointers, so it can tell when the page or
    // the model has gone. The other values are moved in and belong to the run.
    voiceTestTask_ =
        TaskHandle::start(std::bind_front(&StudioPage::runPreview, QPointer<StudioPage>(this), model_,
                                          std::move(profile), level, std::move(name), std::move(modelName)),
                          "voice test");
}

QCoro::Task<void> StudioPage::runPreview(QPointer<StudioPage> page, QPointer<AppModel> model,
                                         WritingProfile profile, CleanupLevel level, std::string name,
                                         std::string modelName, std::stop_token) {
    if (!page || !model)
        co_return;
    // Read before the wait, so text typed during the run does not reach the request.
    std::string source = page->previewSource_;
    std::string output;
    std::optional<std::string> failure;
    try {
        CleanupResult result =
            co_await model->profiles().previewWritingProfile(std::move(profile), std::move(source), level);
        // Output and failure are kept in locals, as the page may not exist when the answer
        // arrives.
        output = std::move(result.text);
    } catch (const std::exception& error) {
        failure = userMessageOf(error);
    }
    // A page left meanwhile is gone with its state: nothing is written.
    if (!page)
        co_return;
    if (failure) {
        // Either the error is set, or the output with its audit; runVoiceTest() cleared all three,
        // so the two outcomes do not mix.
        page->previewError_ = std::move(failure);
    } else {
        page->previewOutput_ = std::move(output);
        // For a voice named Everyday this reads "Used Everyday", then the model's name and the
        // level, divided by middle dots.
        page->previewAudit_ =
            "Used " + name + " \u00B7 " + modelName + " \u00B7 " + std::string(displayName(level));
    }
    // Reached after success and failure alike; otherwise the button would stay disabled and keep
    // its Polishing title.
    page->isPreviewing_ = false;
    emit page->changed();
}

} // namespace tolvane::ui
