#pragma once

#include <functional>
#include <optional>

#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/components/Buttons.h"
#include "ui/components/Palette.h"

namespace tolvane::ui {

// A label whose text colour is a design token, recoloured when the appearance changes.
class TokenLabel final : public QLabel {
    Q_OBJECT

public:
    TokenLabel(const QString& text, const QFont& font, ColorToken color, QWidget* parent = nullptr);
    void setColor(ColorToken color);
    const ColorToken& color() const { return color_; }
    // The first line's baseline, from the label's top.
    int firstBaseline() const;

private:
    void applyColor();
    ColorToken color_;
};

// Choosing between a row (the lead, flexible space, the trail) and a column (the trail under
// the lead): the row is used whenever its ideal width fits the width offered.
namespace fitting {

struct Metrics {
    int wideGap;         // between the row's children
    int minimumFlexible; // the least flexible space between lead and trail
    int narrowGap;       // between lead and trail in the column
};

int wideWidth(int leadIdealWidth, std::optional<int> trailWidth, const Metrics& metrics);
bool fitsWide(int leadIdealWidth, std::optional<int> trailWidth, const Metrics& metrics, int offered);

} // namespace fitting

// The layout of PageHeader and SectionTitle: lead and optional trail in the first arrangement
// that fits, decided anew at every layout pass. In the row the two share their first baseline.
class FittingLayout final : public QLayout {
    Q_OBJECT

public:
    struct Parts {
        QWidget* lead = nullptr;
        QWidget* trail = nullptr; // may be null
        std::function<int()> leadIdealWidth;
        std::function<int()> leadBaseline;
        std::function<int()> trailBaseline;
    };

    FittingLayout(QWidget* parent, fitting::Metrics metrics, Parts parts);
    ~FittingLayout() override;

    bool isWide(int width) const;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Frames {
        QRect lead;
        QRect trail;
        int height = 0;
    };
    Frames frames(const QRect& rect) const;
    std::optional<int> trailWidth() const;

    fitting::Metrics metrics_;
    Parts parts_;
    QLayoutItem* leadItem_ = nullptr;
    QLayoutItem* trailItem_ = nullptr;
};

// The title block at the top of a page, with an optional action in the signal style. The
// action exists only when both its title and the action are given.
class PageHeader final : public QWidget {
    Q_OBJECT

public:
    PageHeader(const QString& title, const QString& subtitle, std::optional<QString> actionTitle = std::nullopt,
               std::function<void()> action = {}, QWidget* parent = nullptr);

    StyledButton* actionButton() const { return button_; }
    bool isWide() const;

private:
    TokenLabel* title_;
    TokenLabel* subtitle_;
    StyledButton* button_ = nullptr;
    FittingLayout* layout_;
};

// The heading of one section, with an optional short detail beside or under it.
class SectionTitle final : public QWidget {
    Q_OBJECT

public:
    explicit SectionTitle(const QString& title, std::optional<QString> detail = std::nullopt, QWidget* parent = nullptr);

    TokenLabel* titleLabel() const { return title_; }
    TokenLabel* detailLabel() const { return detail_; }
    bool isWide() const;

private:
    TokenLabel* title_;
    TokenLabel* detail_ = nullptr;
    FittingLayout* layout_;
};

// The rounded card that holds a section: content stacked at the leading edge, padded 24.
class SectionSurface final : public QWidget {
    Q_OBJECT

public:
    explicit SectionSurface(QWidget* parent = nullptr);
    // Children added here stack top to bottom with no spacing.
    QVBoxLayout* contentLayout() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* content_;
};

// A coloured dot with a short status text; one accessible element named by the text.
class StatusLabel final : public QWidget {
    Q_OBJECT

public:
    enum class Tone { ready, warning, error, neutral };

    StatusLabel(const QString& text, Tone tone, QWidget* parent = nullptr);
    static ColorToken dotColor(Tone tone);

    const QString& text() const { return text_; }
    Tone tone() const { return tone_; }
    void setStatus(const QString& text, Tone tone);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Tone tone_;
};

// One label and its value on a line; a long value wraps with its lines at the trailing edge.
class LabelValueRow final : public QWidget {
    Q_OBJECT

public:
    LabelValueRow(const QString& label, const QString& value, bool monospaced, QWidget* parent = nullptr);
    TokenLabel* labelLabel() const { return label_; }
    TokenLabel* valueLabel() const { return value_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int gap = 16;
    static constexpr int padding = 8;
    struct Frames {
        QRect label;
        QRect value;
        int height = 0;
    };
    Frames frames(int width) const;

    TokenLabel* label_;
    TokenLabel* value_;
};

// What a list shows when it has nothing to show, centred in all the space it is given.
class EmptyMessage final : public QWidget {
    Q_OBJECT

public:
    EmptyMessage(const QString& title, const QString& detail, const QString& systemImage, QWidget* parent = nullptr);

private:
    void applySymbol();
    QLabel* symbol_;
    QString systemImage_;
};

// Whether a notice says something went wrong (a failure, a refusal of the program's own, an
// error a service wrote) rather than telling news: such a notice wears the error mark.
bool noticeReportsFailure(const QString& message);

// A full-width strip above a page carrying one notice, its optional action and "Dismiss".
// Dismissing runs the caller's action only: the bar goes when its caller stops showing it.
class NoticeBar final : public QWidget {
    Q_OBJECT

public:
    NoticeBar(const QString& message, std::function<void()> dismiss, std::optional<QString> actionTitle = std::nullopt,
              std::function<void()> action = {}, QWidget* parent = nullptr);

    QPushButton* dismissButton() const { return dismiss_; }
    StyledButton* actionButton() const { return action_; }
    QWidget* notice() const { return notice_; }
    bool showsErrorMark() const { return failure_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applySymbol();
    QWidget* notice_;
    QLabel* symbol_;
    bool failure_;
    QPushButton* dismiss_;
    StyledButton* action_ = nullptr;
};

} // namespace tolvane::ui
