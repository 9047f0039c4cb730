#include "ui/onboarding/StepPage.h"

#include "ui/components/PageComponents.h"
#include "ui/components/Palette.h"
#include "ui/onboarding/StepBlocks.h"

#include <algorithm>

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

// A QLabel is reported as plain static text; a step's heading is a heading, so that a screen
// reader can jump between steps' titles.
class HeadingAccessible final : public QAccessibleWidget {
public:
    explicit HeadingAccessible(QWidget* label) : QAccessibleWidget(label, QAccessible::Heading) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            const auto* label = static_cast<const QLabel*>(widget());
            return label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
        }
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* headingAccessibility(const QString&, QObject* object) {
    if (object && object->isWidgetType() && object->property("tolvaneStepHeading").toBool())
        return new HeadingAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

void installHeadingAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(headingAccessibility);
        return true;
    }();
    (void)installed;
}

} // namespace

// A box layout asks each child's height for the column's whole width, even past the child's
// own maximum width; a wrapping text narrower than its column then wraps onto more lines than
// it was given room for. This item measures it at the width it will really get.
class WidthLimitedItem final : public QWidgetItem {
public:
    using QWidgetItem::QWidgetItem;
    int heightForWidth(int width) const override {
        return QWidgetItem::heightForWidth(std::min(width, widget()->maximumWidth()));
    }
};

void addWidthLimited(QBoxLayout* layout, QWidget* widget) {
    layout->addItem(new WidthLimitedItem(widget));
}

void markAsHeading(QLabel* label) {
    installHeadingAccessibility();
    label->setProperty("tolvaneStepHeading", true);
}

StepHeader::StepHeader(const QString& heading, const QString& subtitle, bool hasAside, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(steppage::headerSpacing);

    heading_ = new TokenLabel(QString(), Palette::titleSerif(), Palette::ink(), this);
    // Before the label is first asked for its accessible interface: the factory reads it.
    markAsHeading(heading_);
    heading_->setWordWrap(true);
    heading_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    heading_->setText(heading);
    heading_->setSizePolicy(wrappingTextPolicy());
    layout->addWidget(heading_);

    subtitle_ = new TokenLabel(subtitle, Fonts::system(steppage::subtitlePixels), Palette::inkSecondary(), this);
    subtitle_->setWordWrap(true);
    subtitle_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    subtitle_->setMaximumWidth(steppage::subtitleMaximumWidth(hasAside));
    subtitle_->setSizePolicy(wrappingTextPolicy());
    // No alignment: an aligned label is laid out at its own (narrow) size hint; unaligned, it
    // takes the column up to its maximum width, at the leading edge.
    addWidthLimited(layout, subtitle_);
    // Height a parent gives beyond what the texts need goes below them, not between them.
    layout->addStretch(1);
}

void StepHeader::setHeading(const QString& text) {
    if (heading_->text() == text)
        return;
    heading_->setText(text);
    QAccessibleEvent event(heading_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void StepHeader::setSubtitle(const QString& text) {
    if (subtitle_->text() != text)
        subtitle_->setText(text);
}

StepPage::StepPage(const QString& heading, const QString& subtitle, std::vector<QWidget*> content, QWidget* aside,
                   QWidget* parent)
    : QWidget(parent), aside_(aside) {
    setMaximumWidth(steppage::maximumWidth(hasAside()));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* page = new QVBoxLayout(this);
    page_ = page;
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(steppage::spacing);
    header_ = new StepHeader(heading, subtitle, hasAside(), this);
    page->addWidget(header_);

    content_ = new QVBoxLayout;
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(steppage::spacing);
    if (!aside_) {
        page->addLayout(content_);
    } else {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(steppage::asideGap);
        auto* column = new QWidget(this);
        column->setLayout(content_);
        column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        row->addWidget(column, 1, Qt::AlignTop);
        aside_->setParent(this);
        aside_->setFixedWidth(steppage::asideWidth);
        row->addWidget(aside_, 0, Qt::AlignTop);
        page->addLayout(row);
    }
    for (QWidget* view : content)
        addContent(view);
    page->addStretch(1);
}

void StepPage::addContent(QWidget* view) {
    content_->addWidget(view);
}

void StepPage::setBlockSpacing(int spacing) {
    page_->setSpacing(spacing);
    content_->setSpacing(spacing);
}

namespace {
constexpr char feedbackProperty[] = "tolvaneStepFeedback";

int itemHeight(QLayoutItem* item, int width) {
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}
} // namespace

void StepPage::markAsFeedback(QWidget* view) {
    view->setProperty(feedbackProperty, true);
}

int StepPage::feedbackHeight(int width) const {
    return feedbackAdds(width, false);
}

int StepPage::feedbackRoom(int width) const {
    return feedbackAdds(width, true);
}

int StepPage::feedbackAdds(int width, bool tallest) const {
    const int column = aside_ ? std::max(0, width - steppage::asideGap - steppage::asideWidth) : width;
    // At the column's width: what the shown views take, and the most any one of them would
    // take shown, each with the spacing above it.
    int shown = 0;
    int most = 0;
    for (int i = 0; i < content_->count(); ++i) {
        QLayoutItem* item = content_->itemAt(i);
        QWidget* view = item->widget();
        if (!view || !view->property(feedbackProperty).toBool())
            continue;
        // A hidden view takes no room in the column, and its layout item says so: it is
        // measured by itself.
        if (!view->isHidden())
            shown += itemHeight(item, column) + content_->spacing();
        const int forWidth = view->hasHeightForWidth() ? view->heightForWidth(column) : -1;
        const int own = forWidth >= 0 ? forWidth : view->sizeHint().height();
        most = std::max(most, own + content_->spacing());
    }
    const int feedback = tallest ? std::max(shown, most) : shown;
    if (feedback == 0 || !aside_)
        return feedback;
    // Beside an aside the page is as tall as the taller of the two: the feedback adds only what
    // the column then holds beyond the aside.
    const int rest = itemHeight(content_, column) - shown;
    QWidgetItem asideItem(aside_);
    const int aside = itemHeight(&asideItem, steppage::asideWidth);
    return std::max(0, rest + feedback - aside) - std::max(0, rest - aside);
}

std::vector<QWidget*> StepPage::blocks() const {
    std::vector<QWidget*> shown{header_};
    for (int i = 0; i < content_->count(); ++i)
        if (QWidget* view = content_->itemAt(i)->widget())
            shown.push_back(view);
    return shown;
}

} // namespace tolvane::ui
