#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "app/AppModel.h"
#include "base/Uuid.h"
#include "base/async/TaskHandle.h"
#include "model/CleanupLevel.h"
#include "model/ModelDescriptors.h"
#include "model/WritingCraftPlaybook.h"
#include "model/WritingProfile.h"

namespace tolvane::ui {

// Why a level that rewrites cannot be chosen in a copy without a polish service ("Refine and
// Ultra need cloud polish, …"); the Studio's ladder and the onboarding's both say it. The
// Studio, whose sync card already says this copy has no cloud, gives the short form.
enum class CopyLimit { told, alreadyTold };
std::string noModelForLevel(const std::string& levels, bool plural, CopyLimit limit = CopyLimit::told);

class StudioPageOperation;

// The writing studio without its widgets: the page's own state (selection, the stored version
// and the draft of the profile being edited, the voice test), every text the page shows and
// every operation its controls run. Lasting changes go through the model; the page keeps only
// what the user has chosen and typed since it was built. Main thread only.
//
// `changed()` follows every change of what the page shows, whether the page state moved or
// the model did.
class StudioPage final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* samplePreviewSource =
        "I walked into the room and everyone looked at me. I knew the conversation was about to "
        "change, but I didn't know how.";

    // One card of the polish-strength ladder.
    struct LadderCard {
        CleanupLevel level = CleanupLevel::none;
        std::string name;
        std::string example;
        bool selected = false;
        // False when nothing this copy can run offers the level: the card cannot be chosen.
        bool available = true;
        std::string toolTip;
        std::string accessibleName;
        std::string accessibleHint;
    };

    // One row of the profile list.
    struct ProfileRow {
        WritingProfile profile;
        bool selected = false;
        bool active = false;
        bool isNew = false;
        // A hairline under the row: between rows, never under the box's last one.
        bool dividerBelow = false;
        std::string symbol;
        std::string secondLine;
    };

    // One choice of "What are you writing?".
    struct WritingChoice {
        WritingCraftPlaybook playbook = WritingCraftPlaybook::clearNatural;
        std::string title;
        std::string detail;
        bool selected = false;
    };

    // The voice test's status line.
    struct VoiceTestStatus {
        enum class Kind { none, error, done, warning, note };
        Kind kind = Kind::none;
        std::string text;
        std::string accessibleName;
    };

    explicit StudioPage(AppModel& model, QObject* parent = nullptr);
    ~StudioPage() override;

    AppModel* model() const { return model_; }

    // ---- The page's state ----
    const std::optional<Uuid>& selectedProfileID() const { return selectedProfileID_; }
    const std::optional<WritingProfile>& originalProfile() const { return originalProfile_; }
    const std::optional<WritingProfile>& draft() const { return draft_; }
    const std::string& previewSource() const { return previewSource_; }
    const std::string& previewOutput() const { return previewOutput_; }
    const std::optional<std::string>& previewError() const { return previewError_; }
    CleanupLevel previewLevel() const { return previewLevel_; }
    bool isPreviewing() const { return isPreviewing_; }
    const std::optional<std::string>& previewAudit() const { return previewAudit_; }
    bool showVoiceCustomization() const { return showVoiceCustomization_; }

    // ---- Selection and drafts ----
    // The page came on screen: selects the active or first profile unless a draft is shown.
    void appear();
    void selectProfile(const WritingProfile& profile);
    bool hasUnsavedChanges() const;
    void saveDraft();
    void selectInitialProfileIfNeeded();
    void reconcileSelection();
    // The page is being left (another page, the window closed, the program quitting): unsaved
    // edits and a never-saved draft are stored as far as the model accepts them.
    void leave();
    // Whether the draft is one the model holds, as opposed to a new or copied one.
    bool draftIsStored() const;

    // ---- Polish strength ----
    static std::vector<CleanupLevel> ladderLevels();
    static std::string example(CleanupLevel level);
    std::vector<LadderCard> ladder() const;
    std::string ladderHeaderDetail() const;
    std::optional<std::string> polishNotice() const;
    // Whether that notice states a fact of this copy (it has no service that runs Refine and
    // Ultra) rather than something the user can mend: said in a neutral tone.
    bool polishNoticeIsAboutThisCopy() const;
    // The notice row's button, when the current model lacks Ultra.
    std::optional<std::string> polishNoticeButton() const;
    void chooseLevel(CleanupLevel level);
    void pressPolishNoticeButton();

    // ---- The profile list ----
    std::vector<ProfileRow> rows() const;
    static std::string footer() { return "Voices are encrypted on this computer."; }
    // A click on a row: unsaved changes are saved first, then the row's profile is shown.
    void chooseRow(const WritingProfile& profile);
    void createProfile();
    void makeCopy();
    bool isDraftEditable() const { return draftEditable_; }

    // ---- The editor ----
    void setName(const std::string& text);
    void setPurpose(const std::string& text);
    void setInstructions(const std::string& text);
    void setPreferredLanguage(const std::string& text);
    void setAvoidedLanguage(const std::string& text);
    void setWritingSample(const std::string& text);
    void setProjectContext(const std::string& text);
    WritingCraftPlaybook currentPlaybook() const;
    std::vector<WritingChoice> writingChoices() const;
    void choosePlaybook(WritingCraftPlaybook playbook);
    bool isActiveDraft() const;
    bool saveEnabled() const;
    std::string activationTitle() const;
    bool activationEnabled() const;
    // Whether any model here can shape a dictation with a voice: without one, the page offers
    // no activation, no teaching and no voice test.
    bool voicesCanRun() const;
    bool deleteVisible() const;
    bool canApplyVoice() const;
    std::string voiceStatus() const;
    // The active voice's status line, when the editor shows it.
    std::optional<std::string> shownVoiceStatus() const;
    // The voice status and the voice test's note state a fact of this copy (no AI Cleanup
    // model to choose) rather than ask for something: shown in neutral ink.
    bool voiceStatusIsNeutral() const;
    std::string projectContextTitle() const;
    std::string projectContextHelp() const;
    void useVoice();
    void deleteDraft();
    void toggleVoiceCustomization();

    // ---- The voice test ----
    std::vector<CleanupLevel> previewLevels() const;
    void normalizePreviewLevel();
    void setPreviewLevel(CleanupLevel level);
    void setPreviewSource(const std::string& text);
    std::string voiceTestDetail() const;
    std::string runButtonTitle() const;
    bool runEnabled() const;
    VoiceTestStatus voiceTestStatus() const;
    void runVoiceTest();
    // The last run started on this page; it outlives the page.
    const std::optional<TaskHandle>& voiceTestTask() const { return voiceTestTask_; }

signals:
    void changed();

private:
    friend class StudioPageOperation;
    void modelChanged(int field);
    // Reconciles the selection when the order of the model's profiles moved since last seen.
    void followProfileList();
    void refreshOwnership();
    void clearPreviewResult();
    void setDraftField(std::string WritingProfile::*field, const std::string& text);
    std::vector<Uuid> profileIDs() const;
    static QCoro::Task<void> runPreview(QPointer<StudioPage> page, QPointer<AppModel> model, WritingProfile profile,
                                       CleanupLevel level, std::string name, std::string modelName,
                                       std::stop_token token);

    QPointer<AppModel> model_;

    std::optional<Uuid> selectedProfileID_;
    std::optional<WritingProfile> originalProfile_;
    std::optional<WritingProfile> draft_;
    std::string previewSource_ = samplePreviewSource;
    std::string previewOutput_;
    std::optional<std::string> previewError_;
    CleanupLevel previewLevel_ = CleanupLevel::ultra;
    bool isPreviewing_ = false;
    std::optional<std::string> previewAudit_;
    bool showVoiceCustomization_ = false;

    // Derived, kept between reads: the ordered identifiers last seen, and the store's answer
    // on the draft's ownership, read again when the draft, the list or the sync state moves.
    std::vector<Uuid> seenIDs_;
    bool draftEditable_ = true;
    std::optional<TaskHandle> voiceTestTask_;
    int operationDepth_ = 0;
};

} // namespace tolvane::ui
