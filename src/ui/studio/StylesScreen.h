/*
 * Shows the state of one StudioPage and passes input back to it. The constructor runs the build
 * functions, which fill the widget pointers, and only then the first refresh, which uses those
 * pointers without null checks. From then on a press or an edit calls the page, and the page's
 * changed signal leads back to refresh, which updates the ladder and notice, then the rows, the
 * editor and the voice test. Two flags guard this loop: one mutes the edit handlers while a
 * refresh writes into the fields, the other holds redraws while the page is being left.
 */
#pragma once

#include <vector>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include "ui/studio/StudioPage.h"
#include "ui/studio/StudioWidgets.h"

class QGraphicsOpacityEffect;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPropertyAnimation;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tolvane::ui {

class LibrarySyncStatusView;
class PageHeader;
class PlainButton;
class StyledButton;
class SymbolView;
class TokenLabel;

// The writing studio page: the polish-strength ladder, the writing profiles beside their
// editor, and the voice test. It draws its StudioPage and hands every press and keystroke to
// it; the page decides. Leaving the page (another page, the window closed, the program
// quitting) saves what the user changed, as far as the model accepts it.
class StylesScreen final : public QWidget {
    Q_OBJECT

public:
    explicit StylesScreen(AppModel& model, QWidget* parent = nullptr);
    ~StylesScreen() override;

    StudioPage& page() { return page_; }

    // The parts a test or an assistive technology reaches.
    PageHeader* header() const { return header_; }
    LibrarySyncStatusView* syncCard() const { return syncCard_; }
    const std::vector<LadderCardButton*>& ladderCards() const { return ladder_; }
    TokenLabel* ladderDetail() const { return ladderDetail_; }
    TokenLabel* polishNoticeLabel() const { return polishNotice_; }
    PlainButton* polishNoticeButton() const { return polishButton_; }
    QAbstractButton* createButton() const { return create_; }
    const std::vector<ProfileRowButton*>& profileRows() const { return rows_; }
    // Reads the hidden flags of the two placeholders, so the answer holds even before the window
    // is on screen.
    bool showsEmptyMessage() const;
    QWidget* teammateBanner() const { return banner_; }
    StyledButton* makeCopyButton() const { return makeCopy_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* purposeField() const { return purpose_; }
    TokenLabel* unsavedMarker() const { return unsaved_; }
    StyledButton* saveButton() const { return save_; }
    StyledButton* activationButton() const { return activate_; }
    QWidget* activeVoiceMark() const { return activeMark_; }
    TokenLabel* voiceStatusLabel() const { return voiceStatus_; }
    QAbstractButton* customizationToggle() const { return toggle_; }
    PlainButton* deleteButton() const { return delete_; }
    QWidget* directionSections() const { return direction_; }
    const std::vector<WritingChoiceButton*>& writingChoices() const { return choices_; }
    QWidget* customizationSection() const { return customization_; }
    EditorField* projectContextField() const { return projectContext_; }
    QComboBox* previewStrength() const { return strength_; }
    StyledButton* runButton() const { return run_; }
    QPlainTextEdit* previewSourceField() const { return source_; }
    QPlainTextEdit* previewOutputField() const { return output_; }
    TokenLabel* voiceTestStatusLabel() const { return testStatus_; }
    bool isAnimatingCustomization() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildPolishSection();
    QWidget* buildProfileColumn();
    QWidget* buildEditorColumn();
    QWidget* buildIdentitySection();
    QWidget* buildDirectionSections();
    QWidget* buildCustomizationSection();
    QWidget* buildVoiceTest();
    void leavePage();
    // Returns at once while redraws are held. Otherwise refreshRows has to come before the choice
    // of placeholder, because that choice reads shownRows_.
    void refresh();
    void refreshRows();
    void refreshEditor();
    void refreshVoiceTest();
    void showCustomization(bool shown);

    StudioPage page_;
    // True for the length of a refresh. QPlainTextEdit reports programmatic changes as well as
    // typing, so without this flag filling a field would be taken for an edit of the draft.
    bool binding_ = false;
    bool redrawHeld_ = false;
    // Makes the jump to the top a one-time step: later shows keep the scroll position.
    bool scrolledToTop_ = false;

    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* canvasLayout_ = nullptr;
    PageHeader* header_ = nullptr;
    LibrarySyncStatusView* syncCard_ = nullptr;
    TokenLabel* ladderDetail_ = nullptr;
    // One card per entry of StudioPage::ladderLevels(), in that order; refresh pairs them with
    // page_.ladder() by index and stops at the shorter list.
    std::vector<LadderCardButton*> ladder_;
    QWidget* noticeRow_ = nullptr;
    TokenLabel* polishNotice_ = nullptr;
    PlainButton* polishButton_ = nullptr;

    QAbstractButton* create_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<ProfileRowButton*> rows_;
    std::vector<StudioPage::ProfileRow> shownRows_;
    // Cleared on a theme change, just before a refresh, so that the rows are made again in the new
    // colours.
    bool rowsShown_ = false;

    QWidget* empty_ = nullptr;
    QWidget* noProfiles_ = nullptr;
    QWidget* editor_ = nullptr;
    QWidget* banner_ = nullptr;
    StyledButton* makeCopy_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* purpose_ = nullptr;
    TokenLabel* unsaved_ = nullptr;
    StyledButton* save_ = nullptr;
    StyledButton* activate_ = nullptr;
    // In the button's place while the draft is the voice in use and nothing is left to apply:
    // a state to read, not a command greyed out.
    QWidget* activeMark_ = nullptr;
    TokenLabel* voiceStatus_ = nullptr;
    QAbstractButton* toggle_ = nullptr;
    SymbolView* chevron_ = nullptr;
    PlainButton* delete_ = nullptr;
    QWidget* direction_ = nullptr;
    // Owned by direction_ through setGraphicsEffect; enabled only while voices cannot run.
    QGraphicsOpacityEffect* directionFade_ = nullptr;
    QWidget* voiceTest_ = nullptr;
    QVBoxLayout* choicesLayout_ = nullptr;
    std::vector<WritingChoiceButton*> choices_;
    EditorField* instructions_ = nullptr;
    EditorField* prefer_ = nullptr;
    EditorField* avoid_ = nullptr;
    QWidget* customization_ = nullptr;
    EditorField* sample_ = nullptr;
    EditorField* projectContext_ = nullptr;
    // The animation deletes itself when it stops, so the guarded pointer turns null instead of
    // dangling.
    QPointer<QPropertyAnimation> customizationAnimation_;

    TokenLabel* testDetail_ = nullptr;
    QComboBox* strength_ = nullptr;
    StyledButton* run_ = nullptr;
    QPlainTextEdit* source_ = nullptr;
    QPlainTextEdit* output_ = nullptr;
    QWidget* testStatusRow_ = nullptr;
    SymbolView* testSeal_ = nullptr;
    TokenLabel* testStatus_ = nullptr;
};

} // namespace tolvane::ui
