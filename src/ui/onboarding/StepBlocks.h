#pragma once

#include <functional>
#include <optional>

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "ui/components/Palette.h"

class QPainter;
class QRectF;
class QShortcut;
class QVBoxLayout;

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

class BadgeDot;
class StyledButton;
class TokenLabel;

// A column on `owner` without margins, its children `spacing` apart.
QVBoxLayout* flushColumn(QWidget* owner, int spacing);

// A symbol drawn in a colour token, redrawn when the appearance changes.
class SymbolLabel final : public QLabel {
    Q_OBJECT

public:
    SymbolLabel(QString symbol, int pixels, ColorToken color, QWidget* parent);
    void set(QString symbol, ColorToken color);

private:
    void apply();

    QString symbol_;
    int pixels_;
    ColorToken color_;
};

// A one-pixel hairline across the width it is given.
class HairlineDivider final : public QWidget {
    Q_OBJECT

public:
    explicit HairlineDivider(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A label for text that may run long: wraps, grows in height, never cut off; plain text.
TokenLabel* wrappingLabel(const QString& text, const QFont& font, const ColorToken& color,
                          QWidget* parent = nullptr);
// The size policy of a wrapping label: grows in height with its text at the width it is given.
QSizePolicy wrappingTextPolicy();

// "Back" (quiet), flexible space, then the step's primary button (signal). The primary button is
// the window's default action: Return or Enter presses it while it is enabled, unless a focused
// text editor takes the key first. "Back" is always enabled; without a back action there is no
// "Back" button.
class StepActions final : public QWidget {
    Q_OBJECT

public:
    StepActions(std::function<void()> back, const QString& primaryTitle, std::function<void()> primary,
                bool enabled = true, QWidget* parent = nullptr);

    StyledButton* backButton() const { return back_; }
    StyledButton* primaryButton() const { return primary_; }
    void setPrimaryEnabled(bool enabled);
    void setPrimaryTitle(const QString& title);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncDefaultAction();

    StyledButton* back_ = nullptr;
    StyledButton* primary_;
    QShortcut* onReturn_;
    QShortcut* onEnter_;
};

// A title over a wrapping detail, sizes given by the caller (13/11 in lists, 12/10 in hints).
class TitleDetailPair final : public QWidget {
    Q_OBJECT

public:
    TitleDetailPair(const QString& title, const QString& detail, int titlePixels, int detailPixels,
                    int spacing = 2, QWidget* parent = nullptr);

    TokenLabel* title() const { return title_; }
    TokenLabel* detail() const { return detail_; }

private:
    TokenLabel* title_;
    TokenLabel* detail_;
};

// The 1-point hairline outline of a card with 16-point continuous corners.
void paintCardOutline(QPainter& painter, const QRectF& bounds, double opacity);

// The outline laid over a card as its own child: follows the card's size, takes no input.
class CardOutline final : public QWidget {
    Q_OBJECT

public:
    CardOutline(QWidget* card, double opacity);
    // Also paints the card's corners outside the rounded outline in `outside` (the colour the
    // card lies on), so that children with square corners appear clipped to the card's shape.
    CardOutline(QWidget* card, double opacity, const ColorToken& outside);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double opacity_;
    std::optional<ColorToken> outside_;
};

// "Practice text" over the practice sentence (selectable, serif, wraps).
class PracticeSentenceBlock final : public QWidget {
    Q_OBJECT

public:
    explicit PracticeSentenceBlock(QWidget* parent = nullptr);
    TokenLabel* sentence() const { return sentence_; }

private:
    TokenLabel* sentence_;
};

// The practice sentence, the one reference text of the typing and speaking tests.
QString practiceSentence();

// A dot and a label that follow the live dictation: live green and the state's text while one
// is under way, otherwise a tertiary dot and "Ready for" the everyday shortcut.
class ReadinessBadge final : public QWidget {
    Q_OBJECT

public:
    explicit ReadinessBadge(AppModel& model, QWidget* parent = nullptr);

    QString text() const;
    bool isLive() const { return live_; }

private:
    void refresh();

    AppModel& model_;
    BadgeDot* dot_;
    TokenLabel* label_;
    bool live_ = false;
};

// One row of the results comparison: label (170 wide), typed value, spoken value.
class ComparisonRow final : public QWidget {
    Q_OBJECT

public:
    ComparisonRow(const QString& label, const QString& typedValue, const QString& spokenValue,
                  QWidget* parent = nullptr);

    TokenLabel* label() const { return label_; }
    TokenLabel* typedValue() const { return typed_; }
    TokenLabel* spokenValue() const { return spoken_; }
    // Lines the cells' first baselines up again (after a cell's font changed).
    void alignBaselines();

private:
    TokenLabel* label_;
    TokenLabel* typed_;
    TokenLabel* spoken_;
};

// A small label over a selectable, wrapping passage (serif or the default design).
class LabelledPassage final : public QWidget {
    Q_OBJECT

public:
    LabelledPassage(const QString& label, const QString& text, bool serif, QWidget* parent = nullptr);
    TokenLabel* passage() const { return passage_; }

private:
    TokenLabel* passage_;
};

// The three views of one welcome point; the welcome step arranges them.
struct WelcomePoint {
    QLabel* symbol;
    TokenLabel* title;
    TokenLabel* detail;
};
WelcomePoint makeWelcomePoint(const QString& symbol, const QString& title, const QString& detail, QWidget* parent);

// The caller's content followed, when there is one, by a wrapping tertiary footnote.
class FootnotedBlock final : public QWidget {
    Q_OBJECT

public:
    FootnotedBlock(QWidget* content, std::optional<QString> footnote, QWidget* parent = nullptr);
    TokenLabel* footnote() const { return footnote_; }

private:
    TokenLabel* footnote_ = nullptr;
};

} // namespace tolvane::ui
