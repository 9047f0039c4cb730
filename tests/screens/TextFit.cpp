#include "screens/TextFit.h"

#include <QAbstractButton>
#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>

#include "ui/components/ElidingLabel.h"

namespace tolvane::screens {

namespace {

std::string named(const QWidget& widget, const QString& text) {
    return std::string(widget.metaObject()->className()) + " \"" + text.left(70).toStdString() + "\"";
}

// A widget hidden behind a collapsed holder (height 0, or a reveal cut to a sliver) is not read;
// one that is shown is measured against what its text needs.
bool shown(const QWidget& widget, const QWidget& window) {
    if (!widget.isVisibleTo(&window) || widget.width() <= 0 || widget.height() <= 0)
        return false;
    for (const QWidget* up = widget.parentWidget(); up && up != &window; up = up->parentWidget())
        if (up->height() <= 0 || up->width() <= 0)
            return false;
    return true;
}

// The height the label's text needs at its width, as the label itself lays it out.
int neededHeight(const QLabel& label) {
    if (label.wordWrap() || label.textFormat() == Qt::RichText ||
        (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text())))
        return label.heightForWidth(label.width());
    return label.sizeHint().height();
}

void checkLabel(const QLabel& label, std::vector<std::string>& found) {
    const QString text = label.text();
    if (text.isEmpty())
        return;
    // An eliding label ends a text too long for its row with "…" by design, the whole of it in its
    // tooltip and accessible name (a profile's or an application's name, of any length): its own
    // text is not measured against the row. Every other label must show its text whole.
    if (qobject_cast<const ui::ElidingLabel*>(&label))
        return;
    const int needed = neededHeight(label);
    if (needed > label.height())
        found.push_back("cut below: " + named(label, text) + " needs " + std::to_string(needed) +
                        " px, has " + std::to_string(label.height()) + " at width " +
                        std::to_string(label.width()));
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (!label.wordWrap() && !rich) {
        const QFontMetrics metrics(label.font());
        const int room = label.contentsRect().width() - 2 * label.margin();
        for (const QString& line : text.split(QLatin1Char('\n')))
            if (metrics.horizontalAdvance(line) > room + 1) {
                found.push_back("cut at the end: " + named(label, line) + " needs " +
                                std::to_string(metrics.horizontalAdvance(line)) + " px, has " +
                                std::to_string(room));
                break;
            }
    }
}

void checkButton(const QAbstractButton& button, std::vector<std::string>& found) {
    const QString text = button.text();
    if (text.isEmpty())
        return;
    // A button's title is one line: the button must be as wide as the title and its padding need.
    const int needed = std::min(button.sizeHint().width(), button.minimumSizeHint().width());
    if (needed > button.width())
        found.push_back("squeezed: " + named(button, text) + " needs " + std::to_string(needed) +
                        " px, has " + std::to_string(button.width()));
}

// Labels of one parent drawn over each other: their rectangles cross.
void checkSiblings(const QWidget& parent, const QWidget& window, std::vector<std::string>& found) {
    std::vector<const QLabel*> labels;
    for (const QObject* child : parent.children())
        if (const auto* label = qobject_cast<const QLabel*>(child);
            label && !label->isWindow() && !label->text().isEmpty() && shown(*label, window))
            labels.push_back(label);
    for (size_t i = 0; i < labels.size(); ++i)
        for (size_t j = i + 1; j < labels.size(); ++j)
            if (labels[i]->geometry().intersects(labels[j]->geometry()))
                found.push_back("drawn over each other: " + named(*labels[i], labels[i]->text()) + " and " +
                                named(*labels[j], labels[j]->text()));
}

bool namesAnAccountState(const QString& text) {
    static const QRegularExpression state(
        QStringLiteral(R"(\bsign(s|ed|ing)?[ -]?(in|out|up)\b|\banother account\b|\bdelete (your|this)\b.*\baccount\b)"),
        QRegularExpression::CaseInsensitiveOption);
    return state.match(text).hasMatch();
}

} // namespace

std::vector<std::string> textNamingAnAccountState(const QWidget& window) {
    std::vector<std::string> found;
    const auto check = [&found](const QWidget& widget, const QString& text) {
        if (namesAnAccountState(text))
            found.push_back("names an account state: " + named(widget, text));
    };
    if (const auto* label = qobject_cast<const QLabel*>(&window))
        check(*label, label->text());
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (shown(*label, window))
            check(*label, label->text());
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>())
        if (shown(*button, window))
            check(*button, button->text());
    std::vector<const QMenu*> menus;
    if (const auto* menu = qobject_cast<const QMenu*>(&window))
        menus.push_back(menu);
    for (const QMenu* menu : window.findChildren<QMenu*>())
        if (menu->isVisible())
            menus.push_back(menu);
    for (const QMenu* menu : menus)
        for (const QAction* action : menu->actions())
            if (action->isVisible())
                check(*menu, action->text());
    return found;
}

std::vector<std::string> textThatDoesNotFit(const QWidget& window) {
    std::vector<std::string> found;
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (shown(*label, window))
            checkLabel(*label, found);
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>())
        if (shown(*button, window))
            checkButton(*button, found);
    checkSiblings(window, window, found);
    for (const QWidget* parent : window.findChildren<QWidget*>())
        if (shown(*parent, window))
            checkSiblings(*parent, window, found);
    return found;
}

} // namespace tolvane::screens
