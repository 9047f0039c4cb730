#pragma once

#include <QPointer>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

class StyledButton;

// The notebook page: a plain text to dictate or type into for this visit only. Its text is
// never stored, synchronised or sent; it leaves the page only through "Copy all".
class ScratchpadScreen final : public QWidget {
    Q_OBJECT

public:
    explicit ScratchpadScreen(AppModel& model, QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return editor_; }
    StyledButton* copyButton() const { return copy_; }
    QPushButton* clearButton() const { return clear_; }

    // The clipboard holds exactly the text afterwards, as plain text.
    void copyAll();
    void clear();

private:
    void updateButtons();

    QPointer<AppModel> model_;
    QPlainTextEdit* editor_;
    StyledButton* copy_;
    QPushButton* clear_;
};

} // namespace tolvane::ui
