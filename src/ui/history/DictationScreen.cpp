/*
 * Builds the dictation home page and the small widgets painted on it. The page's rebuild() is the
 * one path from the stored history to the screen: it makes a listing from the history, the clock
 * and the calendar, hands its parts to the widgets, and picks between the list, the empty page and
 * the locked page. Narrower refresh functions redo only the greeting, the key caps or the
 * invitation. State and microphone level go from the dictation controller straight to the
 * instrument, without a rebuild. The page's constructor fills the widgets last, because the
 * refresh functions write into widgets that must already exist.
 */
#include "ui/history/DictationScreen.h"

#include <QAccessible>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/AppShortcuts.h"
#include "app/PermissionCenter.h"
#include "dictation/DictationController.h"
#include "ui/components/LiveInstrument.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Palette.h"
#include "ui/components/PermissionRequests.h"
#include "ui/components/ReadinessWatch.h"
#include "ui/components/Shapes.h"
#include "ui/components/Theme.h"
#include "ui/components/TimeOfDay.h"

namespace tolvane::ui {

namespace {

// The gradient runs along the top edge, so colour changes with x alone. Its points are in the
// painter's coordinates, so the rect has to be that of the shape being filled.
QLinearGradient leftToRight(const QRectF& rect, const QColor& start, const QColor& end) {
    QLinearGradient gradient(rect.topLeft(), rect.topRight());
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    return gradient;
}

// One font for both sizeHint() and paintEvent(); if the two differed, the cap would be measured
// for other text than it draws.
QFont keycapFont() {
    return Fonts::system(15, QFont::Medium);
}

// Starts from the title serif and overrides only its size and weight. StatRail asks for the same
// 26 pixel face when it lays out its lines and when it paints them, and those two calls must stay
// equal.
QFont serifOf(int pixels, QFont::Weight weight) {
    QFont font = Palette::titleSerif();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// The inset applies on both sides, so a line of the rail is 248 - 2 * 26 = 196 pixels wide.
constexpr int railWidth = 248;
constexpr int railInset = 26;
constexpr int railLineGap = 22;
constexpr int railValueGap = 10;

// One line of the rail, painted by the rail; here only so each reads as one element.
class StatLine final : public QWidget {
public:
    explicit StatLine(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }
};

} // namespace

// ---- Keycap ----

QString keycapName(ModifierShortcut shortcut) {
    // Spelled as the menu, Settings and the onboarding spell the key.
    const std::string_view name = shortcutKeyName(shortcut);
    // A string_view need not end in a zero byte, so its length is passed along.
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

Keycap::Keycap(ModifierShortcut shortcut, QWidget* parent) : QWidget(parent), shortcut_(shortcut) {
    // Fixed in both directions: the layout gives the cap exactly its sizeHint(), neither stretched
    // nor squeezed.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The key's name is only painted, so assistive tools learn it from here.
    setAccessibleName(QStringLiteral("Your dictation shortcut is ") + keycapName(shortcut_));
}

void Keycap::setShortcut(ModifierShortcut shortcut) {
    if (shortcut_ == shortcut)
        return;
    shortcut_ = shortcut;
    setAccessibleName(QStringLiteral("Your dictation shortcut is ") + keycapName(shortcut_));
    // The cap's width depends on the key's name, so the layout has to ask for the size again. The
    // repaint is requested separately, because two names may happen to have the same width.
    updateGeometry();
    update();
}

QSize Keycap::sizeHint() const {
    const QFontMetrics metrics(keycapFont());
    // Leaves 9 pixels on each side of the name and 4 above and below it: a name 60 pixels wide
    // gets a cap of 78.
    return {metrics.horizontalAdvance(keycapName(shortcut_)) + 18, metrics.height() + 8};
}

void Keycap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    painter.fillPath(continuousRoundedRect(bounds, 7),
                     leftToRight(bounds, Palette::gradientInkStart(), Palette::gradientInkEnd()));
    painter.setFont(keycapFont());
    painter.setPen(Palette::paper());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, keycapName(shortcut_));
}

// ---- StatRail ----

StatRail::StatRail(const icu::Locale& locale, QWidget* parent) : QWidget(parent), locale_(locale) {
    setAccessibleName(QStringLiteral("Statistics"));
    for (int i = 0; i < 3; ++i)
        lines_.push_back(new StatLine(this));
    // Runs after the three lines exist, since it indexes them. It also fills values_ with three
    // entries, which paintEvent() and lineLabels() index without checking.
    setStatistics({});
}

QStringList StatRail::lineLabels() const {
    return {values_[0] + QStringLiteral(" total words"), values_[1] + QStringLiteral(" wpm"),
            values_[2] + QStringLiteral(" day streak")};
}

void StatRail::setStatistics(const history::Statistics& statistics) {
    statistics_ = statistics;
    values_.clear();
    // The order words, speed, streak is fixed by position: lineLabels() and the labels in
    // paintEvent() pair with the same indices. A change here must be made in all three places.
    for (const std::int64_t value : {statistics.words, statistics.wordsPerMinute, statistics.dayStreak})
        values_ << QString::fromStdString(history::formattedCount(value, locale_));
    const QStringList labels = lineLabels();
    // Must be the font paintEvent() uses for the numbers, as its height sets how tall a line is.
    const QFontMetrics value(serifOf(26, QFont::DemiBold));
    const int lineHeight = value.height();
    for (int i = 0; i < 3; ++i) {
        lines_[i]->setAccessibleName(labels[i]);
        // With a line height of 30, the lines start at 26, 78 and 130: each step is 30 plus the
        // gap of 22.
        lines_[i]->setGeometry(railInset, railInset + i * (lineHeight + railLineGap),
                               railWidth - 2 * railInset, lineHeight);
    }
    // The same sum closes the card: 52 for the insets, 90 for three lines and 44 for two gaps make
    // 186, which leaves 26 below the last line.
    setFixedHeight(2 * railInset + 3 * lineHeight + 2 * railLineGap);
    update();
}

void StatRail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(QRectF(rect()), 12), Palette::surface().current());
    const QFont valueFont = serifOf(26, QFont::DemiBold);
    const QFont labelFont = Fonts::system(14);
    const QFontMetrics valueMetrics(valueFont);
    const QFontMetrics labelMetrics(labelFont);
    const auto stops = Palette::wordGradientStops(Theme::instance().variant());
    const QStringList labels = {QStringLiteral("total words"), QStringLiteral("wpm"),
                                QStringLiteral("day streak")};
    for (int i = 0; i < 3; ++i) {
        // The line widgets draw nothing themselves; painting from their geometry keeps the text
        // where assistive tools are told it is.
        const QRect line = lines_[i]->geometry();
        // The number and its smaller label share this baseline, so they align at the foot of the
        // letters and not at their tops.
        const int baseline = line.top() + valueMetrics.ascent();
        const QString& value = values_[i];
        // The number is turned into an outline so that it can be filled with the gradient, which
        // spans this number's own bounds: a short number still shows the whole blend.
        QPainterPath path;
        path.addText(QPointF(line.left(), baseline), valueFont, value);
        const QRectF valueBounds = path.boundingRect();
        painter.fillPath(path, leftToRight(valueBounds, stops[0], stops[1]));
        // With a number 60 pixels wide, the label starts at 26 + 60 + 10 = 96 and has 221 - 96 =
        // 125 pixels before it is elided.
        const int labelLeft = line.left() + valueMetrics.horizontalAdvance(value) + railValueGap;
        painter.setFont(labelFont);
        painter.setPen(Palette::inkSecondary().current());
        // A very wide number can push the label's start past the line's end; the clamp to zero
        // keeps the width given to the eliding from going negative.
        painter.drawText(
            QPoint(labelLeft, baseline),
            labelMetrics.elidedText(labels[i], Qt::ElideRight, std::max(0, line.right() - labelLeft)));
    }
}

StatRailHost::StatRailHost(const icu::Locale& locale, QWidget* parent)
    : QWidget(parent), rail_(new StatRail(locale, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rail_);
    // The rail has a fixed height, so the stretch takes up whatever is left and keeps the card at
    // the top.
    layout->addStretch(1);
    setFixedWidth(railWidth);
}

// ---- LiveInstrumentHost ----

LiveInstrumentHost::LiveInstrumentHost(AppModel& model, QWidget* parent)
    : QWidget(parent), instrument_(new LiveInstrument(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(instrument_);
    DictationController& controller = model.dictation();
    // The signal connected below reports only later changes, so the present state and level are
    // read once here.
    instrument_->setState(controller.state());
    instrument_->setLevel(controller.audioLevel());
    AppPreferences& preferences = model.preferences();
    // Holds the model and its preferences by reference and lives on in refreshReadiness_, so both
    // must outlive this widget.
    const auto showReadiness = [this, &model, &preferences] {
        instrument_->setShortcut(preferences.shortcut());
        // The microphone is the first setup readiness asks for.
        instrument_->setReadiness(model.shortcuts().readiness(),
                                  model.permissions().microphone() != PermissionState::granted);
    };
    showReadiness();
    connect(&controller, &DictationController::changed, this,
            [this, &controller](DictationController::Field field) {
                // Each field updates only its own part of the instrument, and other fields are
                // ignored. Level changes can come often, so this path stays short.
                if (field == DictationController::Field::state)
                    instrument_->setState(controller.state());
                else if (field == DictationController::Field::audioLevel)
                    instrument_->setLevel(controller.audioLevel());
            });
    followReadiness(model, this, showReadiness);
    // Kept as well, so that refreshReadiness() repeats exactly the steps a readiness change runs.
    refreshReadiness_ = showReadiness;
    // A missing microphone is mended in the desktop's sound settings (the row of the same name in
    // the onboarding opens them, or says where they are); permissions and the shortcut otherwise on
    // the Settings page.
    connect(instrument_, &LiveInstrument::actionRequested, this, [this, &model] {
        // The content is asked at the moment of the request, so the choice follows what the card
        // says then and not what it said when the connection was made.
        if (instrument_->content().opensSoundSettings)
            requestPermission(model, PermissionKind::microphone);
        else
            model.setSelectedDestination(DashboardDestination::settings);
    });
}

void LiveInstrumentHost::refreshReadiness() {
    refreshReadiness_();
}

// ---- DictationScreen ----

DictationScreen::DictationScreen(AppModel& model, QWidget* parent)
    : DictationScreen(model, Options{}, parent) {}

DictationScreen::DictationScreen(AppModel& model, Options options, QWidget* parent)
    : QWidget(parent), model_(model), options_(std::move(options)) {
    // Options gives the calendar no default, so a page made without options arrives with an empty
    // function, and calling that in rebuild() would throw.
    if (!options_.calendar)
        options_.calendar = userCalendar;
    // The model's clock, which the rows it stores were stamped by: one clock for "today".
    if (!options_.wallClock)
        options_.wallClock = model.services().wallClock;
    if (!options_.sleeps)
        options_.sleeps = SleepSource::system();

    const ModifierShortcut shortcut = model_.preferences().shortcut();
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, so its text wraps and the list narrows with the
    // window instead of running off sideways.
    scroll_->setWidgetResizable(true);
    // Only the bars are hidden: the page still scrolls with the wheel and through ensureVisible()
    // below.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);

    // Has no parent yet; setWidget() further down hands it to the scroll area, which then owns it
    // and all the widgets made under it.
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(38, 28, 38, 48);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    QFont greetingFont = Palette::titleSerif();
    greetingFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
    greeting_ = new TokenLabel(QString(), greetingFont, Palette::ink(), content);
    headerKeycap_ = new Keycap(shortcut, content);
    header->addWidget(greeting_, 0, Qt::AlignVCenter);
    header->addWidget(headerKeycap_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    column->addLayout(header);
    column->addSpacing(22);

    instrumentHost_ = new LiveInstrumentHost(model_, content);
    column->addWidget(instrumentHost_);
    column->addSpacing(30);

    auto* body = new QHBoxLayout;
    body->setSpacing(24);
    auto* historyColumn = new QVBoxLayout;
    historyColumn->setSpacing(0);
    // The name the sidebar, the notices and the quit alert send the user to.
    historyTitle_ = new SectionTitle(QStringLiteral("History"), std::nullopt, content);
    historyColumn->addWidget(historyTitle_);
    historyColumn->addSpacing(12);
    listModel_ = new HistoryListModel(options_.sleeps, this);
    // The view calls back here to copy a row and gets false when the row's result is gone, so it
    // must not report a copy on that answer.
    list_ = new HistoryListView(
        listModel_, [this](const history::RowSummary& row) { return copyToPasteboard(row); }, content);
    historyColumn->addWidget(list_);

    emptyState_ = new QWidget(content);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setContentsMargins(0, 32, 0, 32);
    empty->setSpacing(12);
    empty->addWidget(new TokenLabel(QStringLiteral("Nothing here yet."), serifOf(17, QFont::DemiBold),
                                    Palette::ink(), emptyState_));
    // The three pieces of the sentence sit in a widget of their own, so refreshInvitation() can
    // show or hide them together.
    invitation_ = new QWidget(emptyState_);
    auto* holdRow = new QHBoxLayout(invitation_);
    holdRow->setContentsMargins(0, 0, 0, 0);
    holdRow->setSpacing(7);
    holdRow->addWidget(
        new TokenLabel(QStringLiteral("Hold"), Fonts::system(14), Palette::inkSecondary(), invitation_));
    emptyKeycap_ = new Keycap(shortcut, invitation_);
    holdRow->addWidget(emptyKeycap_);
    holdRow->addWidget(new TokenLabel(QStringLiteral("anywhere you type, and start talking."),
                                      Fonts::system(14), Palette::inkSecondary(), invitation_));
    holdRow->addStretch(1);
    empty->addWidget(invitation_);
    auto* promise = new TokenLabel(
        QStringLiteral("Everything you dictate lands here — on this computer, never anywhere else."),
        Fonts::system(14), Palette::inkTertiary(), emptyState_);
    promise->setWordWrap(true);
    empty->addWidget(promise);
    historyColumn->addWidget(emptyState_);

    lockedState_ = new QWidget(content);
    auto* locked = new QVBoxLayout(lockedState_);
    locked->setContentsMargins(0, 32, 0, 32);
    locked->setSpacing(12);
    lockedHeading_ =
        new TokenLabel(history::lockedHeading, serifOf(17, QFont::DemiBold), Palette::ink(), lockedState_);
    locked->addWidget(lockedHeading_);
    // Starts blank: rebuild() writes the heading and this line together whenever the locked page
    // is to be shown.
    lockedLine_ = new TokenLabel(QString(), Fonts::system(14), Palette::inkSecondary(), lockedState_);
    lockedLine_->setWordWrap(true);
    locked->addWidget(lockedLine_);
    lockedState_->hide();
    historyColumn->addWidget(lockedState_);
    // Takes the spare height below whichever of the three is visible, so it stays at the top of
    // the column.
    historyColumn->addStretch(1);
    body->addLayout(historyColumn, 1);

    railHost_ = new StatRailHost(options_.locale, content);
    body->addWidget(railHost_, 0, Qt::AlignTop);
    column->addLayout(body, 1);
    scroll_->setWidget(content);

    connect(list_, &HistoryListView::rowFocused, this, [this](QRect rowRect) {
        // The row's rectangle is in the list viewport's coordinates, while ensureVisible() expects
        // those of the scrolled content.
        const QRect inContent(list_->viewport()->mapTo(scroll_->widget(), rowRect.topLeft()), rowRect.size());
        // Aims at the row's centre with a margin of half its height plus 8, so the whole row comes
        // into view. A row from 400 to 459 has its centre at 429 and a margin of 38, which asks
        // for 391 to 467.
        scroll_->ensureVisible(inContent.center().x(), inContent.center().y(), 0, inContent.height() / 2 + 8);
    });
    // Of the model's fields only the history leads to a rebuild; the others would make it walk the
    // whole history for nothing.
    connect(&model_, &AppModel::changed, this, [this](AppModel::Field field) {
        if (field == AppModel::Field::history)
            rebuild();
    });
    connect(&model_.preferences(), &AppPreferences::shortcutChanged, this, [this] {
        refreshShortcut();
        rebuild();
    });
    // Readiness changes without the history: the greeting and the invitation follow it.
    followReadiness(model_, this, [this] {
        refreshGreeting();
        refreshInvitation();
    });
    refreshShortcut();
    // The first fill, which also brings rebuildCount() to 1 on a new page.
    rebuild();
}

void DictationScreen::refreshShortcut() {
    const ModifierShortcut shortcut = model_.preferences().shortcut();
    headerKeycap_->setShortcut(shortcut);
    emptyKeycap_->setShortcut(shortcut);
    // The invitation's accessible name spells out the key, so it has to be written again along
    // with the caps.
    refreshInvitation();
}

void DictationScreen::refreshInvitation() {
    // Holding the key is asked for only while a press would dictate: with no microphone listed,
    // or anything else the card names in the way, the empty page says only what History is.
    const bool invites = model_.shortcuts().readiness().ready();
    invitation_->setVisible(invites);
    const QString invitation = invites ? QStringLiteral(" Hold ") + keycapName(model_.preferences().shortcut()) +
                                             QStringLiteral(" anywhere you type, and start talking.")
                                       : QString();
    // The empty page reads as one text, assembled from the same words as its labels. The middle
    // sentence is dropped along with the hidden row, so a listener is not asked to hold a key that
    // would do nothing.
    emptyState_->setAccessibleName(QStringLiteral("Nothing here yet.") + invitation +
                                   QStringLiteral(" Everything you dictate lands here — on this computer, never "
                                                  "anywhere else."));
}

bool DictationScreen::isInvitingATake() const {
    // isHidden() looks at the widget's own flag, so the answer holds even before the window is on
    // screen, when isVisible() would be false.
    return !emptyState_->isHidden() && !invitation_->isHidden();
}

void DictationScreen::rebuild() {
    ++rebuilds_;
    // Asked for anew on each rebuild, so a calendar source that follows the time zone is followed
    // here too.
    const std::unique_ptr<icu::Calendar> calendar = options_.calendar();
    history::Listing listing =
        history::makeListing(model_.localData().history(), options_.wallClock->now(), *calendar,
                             options_.locale, model_.localData().historyRowsLocked());
    greeting_->setText(listing.greeting);
    // Has to come after the listing's greeting is set: makeListing() is given no readiness, so
    // this is the text that stays.
    refreshGreeting();
    railHost_->rail()->setStatistics(listing.statistics);
    // Both answers are taken before the items are moved out below; a listing whose items are gone
    // should not be asked about them.
    const bool empty = listing.isEmpty();
    const bool locked = listing.isLocked();
    listModel_->setItems(std::move(listing.items));
    list_->setVisible(!empty);
    // Sealed rows are not an empty history, and their words are not zero: the page says what
    // waits instead of inviting a first take, and shows no numbers it cannot count. Nor is a
    // keyring still being asked: the rows may be there.
    const bool waiting = empty && !locked && model_.localData().historyWaitsForKeyring();
    emptyState_->setVisible(empty && !locked && !waiting);
    lockedState_->setVisible(locked || waiting);
    railHost_->setVisible(!locked && !waiting);
    if (locked || waiting) {
        // Locked and waiting exclude each other, since waiting is only worked out for a listing
        // that is not locked; one test therefore picks both texts.
        lockedHeading_->setText(locked ? history::lockedHeading : history::waitingHeading);
        lockedLine_->setText(locked ? history::lockedSentence(listing.lockedRows) : history::waitingSentence);
        lockedState_->setAccessibleName(lockedHeading_->text() + QLatin1Char(' ') + lockedLine_->text());
    }
}

bool DictationScreen::copyToPasteboard(const history::RowSummary& row) {
    const auto& history = model_.localData().history();
    const DictationResult* result = nullptr;
    // The index is where the result stood when the rows were made, and the history may have
    // changed since. The id decides: a match saves the search, and a mismatch or an index past the
    // end falls back to it.
    if (row.index < history.size() && history[row.index].id == row.id) {
        result = &history[row.index];
    } else {
        // Runs to the end without stopping, so the last match would win if an id occurred twice.
        for (const DictationResult& candidate : history)
            if (candidate.id == row.id)
                result = &candidate;
    }
    // Returns before the clipboard is touched, so a failed copy leaves the user's earlier contents
    // in place.
    if (!result)
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(result->finalText));
    return true;
}

// Reads the clock and the calendar itself, so a readiness change can call it alone, without
// deriving the rows again.
void DictationScreen::refreshGreeting() {
    // The greeting above the card must not promise what the card says is in the way.
    const std::unique_ptr<icu::Calendar> calendar = options_.calendar();
    greeting_->setText(QString::fromStdString(
        history::greeting(options_.wallClock->now(), *calendar, model_.shortcuts().readiness().ready())));
}

QString DictationScreen::greeting() const {
    return greeting_->text();
}

bool DictationScreen::isShowingEmptyState() const {
    return !emptyState_->isHidden();
}

bool DictationScreen::isShowingLockedState() const {
    return !lockedState_->isHidden();
}

QString DictationScreen::lockedText() const {
    // The labels keep their last words while the page is hidden, so the hidden state is checked
    // first and gives an empty string.
    return lockedState_->isHidden() ? QString()
                                    : lockedHeading_->text() + QLatin1Char(' ') + lockedLine_->text();
}

QList<Keycap*> DictationScreen::keycaps() const {
    return {headerKeycap_, emptyKeycap_};
}

bool DictationScreen::event(QEvent* event) {
    // The greeting and the words Today and Yesterday follow the clock from one activation to the next.
    if (event->type() == QEvent::WindowActivate) {
        rebuild();
        // Secure input tells no one when it ends; coming back to the window asks again.
        instrumentHost_->refreshReadiness();
    }
    // The event is only observed, so it still goes on to the widget's usual handling.
    return QWidget::event(event);
}

} // namespace tolvane::ui
