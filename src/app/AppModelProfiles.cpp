#include "app/AppModel.h"

#include <algorithm>
#include <chrono>

#include "app/AppPreferences.h"
#include "base/Text.h"
#include "dictation/ProviderSources.h"
#include "model/WendralError.h"

namespace tolvane {

namespace {

constexpr std::string_view ruleEngineModelID = "deterministic.local";
constexpr auto librarySyncDelay = std::chrono::milliseconds(650);

int dial(int value) {
    return std::clamp(value, 0, 100);
}

} // namespace

bool AppModel::ownsLibraryItem(LibraryEntityType type, const Uuid& id) const {
    try {
        return store_->library().isLibraryItemOwnedByCurrentUser(type, id);
    } catch (const std::exception&) {
        // The service refuses a change to a teammate's item anyway; a read that failed here
        // must not lock the user out of their own library.
        return true;
    }
}

void AppModel::activateWritingProfile(const WritingProfile& profile) {
    preferences_->setActiveWritingProfileID(profile.id);
    preferences_->setActiveWritingProfile(profile);
    preferences_->setWritingStyle(profile.category);
    // Announced as shaping the writing only when it does; otherwise what stands in its way.
    voiceBlockerNotice_.reset();
    if (profiles().voicesNeverRunHere()) {
        // Why no voice runs in this copy stands on the studio page for good; the notice does not
        // say it a second time.
        setStartupIssue(profile.name + " is your active voice.");
    } else if (const std::optional<std::string> blocker = profiles().voiceBlocker()) {
        voiceBlockerNotice_ = profile.name + " is your active voice. " + *blocker;
        setStartupIssue(voiceBlockerNotice_);
    } else {
        setStartupIssue(profile.name + " is now shaping your polished writing.");
    }
}

void AppModel::withdrawSettledVoiceNotice() {
    if (!voiceBlockerNotice_)
        return;
    if (startupIssue_ != voiceBlockerNotice_) {
        // Closed or replaced: it is no longer on screen to withdraw.
        voiceBlockerNotice_.reset();
        return;
    }
    if (profiles().voiceBlocker())
        return;
    voiceBlockerNotice_.reset();
    setStartupIssue(std::nullopt);
}

std::optional<WritingProfile> AppModel::saveWritingProfile(WritingProfile edited) {
    WritingProfile profile = edited.sanitized();
    if (!ownsLibraryItem(LibraryEntityType::style, profile.id)) {
        setStartupIssue("A teammate's shared voice is read-only. Duplicate it before editing.");
        return std::nullopt;
    }
    if (profile.name.empty()) {
        setStartupIssue("Give this voice a name before saving it.");
        return std::nullopt;
    }
    for (int WritingProfile::*field :
         {&WritingProfile::formality, &WritingProfile::warmth, &WritingProfile::concision,
          &WritingProfile::vividness, &WritingProfile::rhythm})
        profile.*field = dial(profile.*field);

    const auto existing = std::find_if(writingProfiles_.begin(), writingProfiles_.end(),
                                       [&](const WritingProfile& stored) { return stored.id == profile.id; });
    if (existing != writingProfiles_.end()) {
        if (!profile.templateID)
            profile.templateID = existing->templateID;
        profile.createdAt = existing->createdAt;
        profile.revision = existing->revision + 1;
    }
    // The payload keeps whole milliseconds; so does the copy kept here, so a reload finds it equal.
    profile.updatedAt = std::chrono::floor<std::chrono::milliseconds>(services_.wallClock->now());

    if (!commitLibraryEdit(LibraryEdit::save(profile), "The voice could not be saved securely."))
        return std::nullopt;

    const auto activeID = preferences_->activeWritingProfileID();
    const bool wasActive = activeID == profile.id;
    std::vector<WritingProfile> profiles;
    profiles.reserve(writingProfiles_.size() + 1);
    profiles.push_back(profile);
    std::copy_if(writingProfiles_.begin(), writingProfiles_.end(), std::back_inserter(profiles),
                 [&](const WritingProfile& stored) { return stored.id != profile.id; });
    assign(Field::writingProfiles, writingProfiles_, std::move(profiles));

    if (wasActive || !activeID)
        activateWritingProfile(profile);
    if (accountState_.kind() == CustomerAccountState::Case::signedIn)
        syncLibrary(librarySyncDelay, std::nullopt);
    return profile;
}

void AppModel::deleteWritingProfile(const Uuid& profileID) {
    if (writingProfiles_.size() < 2) {
        setStartupIssue("Keep at least one voice. You can edit this one instead.");
        return;
    }
    if (!ownsLibraryItem(LibraryEntityType::style, profileID)) {
        setStartupIssue("A teammate's shared voice cannot be deleted from their library.");
        return;
    }
    const Date now = std::chrono::floor<std::chrono::milliseconds>(services_.wallClock->now());
    if (!commitLibraryEdit(LibraryEdit::remove(LibraryEntityType::style, profileID, now),
                           "The voice could not be deleted."))
        return;

    std::vector<WritingProfile> profiles;
    profiles.reserve(writingProfiles_.size());
    std::copy_if(writingProfiles_.begin(), writingProfiles_.end(), std::back_inserter(profiles),
                 [&](const WritingProfile& stored) { return stored.id != profileID; });
    assign(Field::writingProfiles, writingProfiles_, std::move(profiles));

    if (preferences_->activeWritingProfileID() == profileID) {
        if (!writingProfiles_.empty()) {
            activateWritingProfile(writingProfiles_.front());
        } else {
            preferences_->setActiveWritingProfileID(std::nullopt);
            preferences_->setActiveWritingProfile(std::nullopt);
        }
    }
    if (accountState_.kind() == CustomerAccountState::Case::signedIn)
        syncLibrary(librarySyncDelay, std::nullopt);
}

QCoro::Task<CleanupResult> AppModel::previewWritingProfile(WritingProfile profile, std::string draft,
                                                           CleanupLevel level) {
    // Everything is read before the first suspension; only the provider is awaited.
    const std::string transcript = text::trimmed(draft);
    if (transcript.empty())
        throw WendralError::invalidConfiguration("Add a short draft to preview this voice.");
    const CleanupModelDescriptor model = resolvedCleanupModel();
    if (model.id == ruleEngineModelID)
        throw WendralError::invalidConfiguration(
            "Choose an AI Cleanup model in the Tolvane menu to preview a voice.");
    if (!model.supportedLevels.contains(level))
        throw WendralError::invalidConfiguration(model.displayName + " does not support " +
                                                 std::string(displayName(level)) + " polish.");
    std::shared_ptr<CleanupProvider> provider = cleanupSource_->makeCleanupProvider(model.id);

    CleanupRequest request;
    request.transcript = transcript;
    request.level = level;
    request.style = profile.category;
    request.writingProfile = std::move(profile);
    request.dictionaryRules = dictionaryRules_;
    request.operation = CleanupOperation::polish();
    co_return co_await provider->cleanup(std::move(request));
}

} // namespace tolvane
