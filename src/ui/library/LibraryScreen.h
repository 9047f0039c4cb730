#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/library/LibraryEditor.h"

class QAbstractItemModel;
class QButtonGroup;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QStackedWidget;

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

class LibraryEntryListModel;
class LibrarySyncStatusView;
class PageHeader;
class StyledButton;
class TokenLabel;

// The dictionary or the snippets page: the list of the mode's entries beside an editor for
// one entry, under the library-sync card. Every change goes through the model's library
// operations; the page keeps only what the user has selected and typed.
class LibraryScreen final : public QWidget {
    Q_OBJECT

public:
    using Mode = LibraryMode;

    LibraryScreen(AppModel& model, Mode mode, QWidget* parent = nullptr);
    ~LibraryScreen() override;

    const LibraryEditor& editor() const { return editor_; }
    Mode mode() const { return editor_.mode(); }

    // The parts a test or an assistive technology reaches.
    PageHeader* header() const { return header_; }
    LibrarySyncStatusView* syncCard() const { return syncCard_; }
    QListView* list() const { return list_; }
    bool showsEmptyList() const;
    QString heading() const;
    QWidget* teammateNotice() const { return notice_; }
    QPushButton* makeMyCopyButton() const { return makeCopy_; }
    QLineEdit* triggerField() const { return trigger_; }
    QPlainTextEdit* secondField() const { return second_; }
    QWidget* scopePicker() const { return scopePicker_; }
    QString scopeNote() const;
    bool showsScopeNote() const;
    QPushButton* deleteButton() const { return delete_; }
    StyledButton* saveButton() const { return save_; }

    // Chooses the listed entry with this identifier as a click on its row does.
    bool selectEntry(const Uuid& id);

private:
    void modelChanged(int field);
    void keepFocusInPage();
    void showEditor();
    void syncListSelection();

    QPointer<AppModel> model_;
    LibraryEditor editor_;
    LibraryModeTexts texts_;
    PageHeader* header_;
    LibrarySyncStatusView* syncCard_;
    QSplitter* splitter_;
    QStackedWidget* listStack_;
    QListView* list_;
    LibraryEntryListModel* entries_;
    TokenLabel* heading_;
    QWidget* notice_;
    QPushButton* makeCopy_;
    QLineEdit* trigger_;
    QPlainTextEdit* second_;
    QWidget* scopePicker_;
    QButtonGroup* scopeButtons_;
    TokenLabel* scopeNote_;
    QPushButton* delete_;
    StyledButton* save_;
    bool loading_ = false;
};

} // namespace tolvane::ui
