#pragma once

#include <vector>

#include <QWidget>

class QBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tolvane::ui {

class TokenLabel;

// The measures of a step page, in logical pixels.
namespace steppage {
constexpr int spacing = 24;          // between the header and each piece of content
constexpr int asideGap = 32;         // between the content column and the aside
constexpr int asideWidth = 440;      // the aside column, always exactly this wide
constexpr int headerSpacing = 12;    // between heading and subtitle
constexpr int subtitlePixels = 14;
constexpr int maximumWidth(bool hasAside) { return hasAside ? 1060 : 790; }
constexpr int subtitleMaximumWidth(bool hasAside) { return hasAside ? 480 : 650; }
} // namespace steppage

// Adds a wrapping widget narrower than its column (a maximum width) so that its height is
// measured at the width it is really given.
void addWidthLimited(QBoxLayout* layout, QWidget* widget);

// Reports a label to assistive technology as a heading (call before it is first shown).
void markAsHeading(QLabel* label);

// The heading and subtitle at the top of a step page. Both wrap and grow in height; neither is
// ever cut off. The heading is reported to assistive technology as a heading.
class StepHeader final : public QWidget {
    Q_OBJECT

public:
    StepHeader(const QString& heading, const QString& subtitle, bool hasAside, QWidget* parent = nullptr);

    TokenLabel* heading() const { return heading_; }
    TokenLabel* subtitle() const { return subtitle_; }
    void setHeading(const QString& text);
    void setSubtitle(const QString& text);

private:
    TokenLabel* heading_;
    TokenLabel* subtitle_;
};

// The common page of every step but the welcome: the header, then the step's content stacked
// 24 apart; with an aside, the content column and a 440-wide aside side by side, tops aligned.
// The page takes the width it is offered up to 790 (1060 with an aside), content at the leading
// edge.
class StepPage final : public QWidget {
    Q_OBJECT

public:
    StepPage(const QString& heading, const QString& subtitle, std::vector<QWidget*> content,
             QWidget* aside = nullptr, QWidget* parent = nullptr);

    StepHeader* header() const { return header_; }
    QWidget* aside() const { return aside_; }
    bool hasAside() const { return aside_ != nullptr; }
    // Appends one more view to the content column, 24 below the last one.
    void addContent(QWidget* view);
    // Closer than 24: a step that must show a field under several blocks on a laptop.
    void setBlockSpacing(int spacing);
    // What the page stacks, top to bottom: the header (heading and subtitle, one unit, 12 apart)
    // and the content's views.
    std::vector<QWidget*> blocks() const;
    // Marks a content view that comes and goes with the step's state (a success note, a help
    // panel; at most one shows at a time): the panel places the page as if it were not there,
    // with room below for the tallest of them, so that the heading and the field above stay put
    // while one opens.
    static void markAsFeedback(QWidget* view);
    // Of the page's height at `width`, what its shown feedback views add to it.
    int feedbackHeight(int width) const;
    // What the tallest of its feedback views, shown or not, adds to it (or what the shown ones
    // add, where that is more).
    int feedbackRoom(int width) const;

private:
    int feedbackAdds(int width, bool tallest) const;

    StepHeader* header_;
    QWidget* aside_;
    QVBoxLayout* page_;
    QVBoxLayout* content_;
};

} // namespace tolvane::ui
