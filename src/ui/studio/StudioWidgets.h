#pragma once

#include <string>

#include <QAbstractButton>
#include <QFont>
#include <QWidget>

#include "ui/components/Palette.h"
#include "ui/studio/StudioPage.h"

class QLineEdit;
class QPainter;
class QPlainTextEdit;

namespace tolvane::ui {

class TokenLabel;

// A button drawn from its own layout of labels: the ladder's cards, the list's rows and the
// writing choices are each one of these, so the whole area is the button.
class LayoutButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit LayoutButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintFocus(QPainter& painter, double radius);
};

// One strength of the polish ladder; checked while it is the stored level.
class LadderCardButton final : public LayoutButton {
    Q_OBJECT

public:
    explicit LadderCardButton(QWidget* parent = nullptr);
    void bind(const StudioPage::LadderCard& card);
    CleanupLevel level() const { return level_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CleanupLevel level_ = CleanupLevel::none;
    TokenLabel* name_;
    TokenLabel* example_;
};

// One profile of the list, or the never-saved draft; checked while it is selected.
class ProfileRowButton final : public LayoutButton {
    Q_OBJECT

public:
    explicit ProfileRowButton(const StudioPage::ProfileRow& row, QWidget* parent = nullptr);
    const StudioPage::ProfileRow& row() const { return row_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StudioPage::ProfileRow row_;
};

// One answer to "What are you writing?"; checked while it is the draft's playbook.
class WritingChoiceButton final : public LayoutButton {
    Q_OBJECT

public:
    explicit WritingChoiceButton(const StudioPage::WritingChoice& choice, QWidget* parent = nullptr);
    const StudioPage::WritingChoice& choice() const { return choice_; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StudioPage::WritingChoice choice_;
    TokenLabel* title_ = nullptr;
    TokenLabel* detail_ = nullptr;
};

// A titled multi-line field with its help text, bound by its owner.
class EditorField final : public QWidget {
    Q_OBJECT

public:
    EditorField(const QString& title, const QString& help, int minimumHeight, QWidget* parent = nullptr);
    QPlainTextEdit* editor() const { return editor_; }
    void setTexts(const QString& title, const QString& help);
    QString title() const;

private:
    TokenLabel* title_;
    TokenLabel* help_;
    QPlainTextEdit* editor_;
};

// The small pieces every part of the writing studio is made of.
namespace studio {

QString qs(const std::string& text);
QFont serifFont(int pixels, QFont::Weight weight = QFont::Normal);
// Text from the user or the model: never read as markup.
TokenLabel* plainText(const QString& text, const QFont& font, ColorToken color);
TokenLabel* heading(const QString& text, const QFont& font);
QWidget* hairline();
// A multi-line editor without a frame of its own, on whatever box it is placed in.
QPlainTextEdit* bareEditor(const QFont& font);
QWidget* outlinedBox(QWidget* content, int padding, int minimumHeight);
// Only a changed text is set, so the cursor and the undo history of an unchanged field stay.
void setPlainIfDifferent(QPlainTextEdit* editor, const std::string& text);
void setLineIfDifferent(QLineEdit* field, const std::string& text);

// A small button made of a row of parts, drawn as nothing but its parts and its focus ring.
class RowButton final : public LayoutButton {
public:
    using LayoutButton::LayoutButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace studio

} // namespace tolvane::ui
