/*
 * Shows the usage figures on a scrolling page and recomputes them whenever they may have gone
 * stale. The constructor fills in options_, builds the lasting widgets once and ends with refresh,
 * which computes figures_ from the model and pushes it into those widgets; the application rows
 * are remade each time. Refreshes also follow model changes, the page being shown and the window
 * being activated. figures_ is the shared state that fillApplications and sentenceMarkup read, so
 * refresh assigns it before calling either. A process-wide weak pointer holds the application
 * directory.
 */
#include "ui/studio/UsageScreen.h"

#include <QEvent>
#include <QHBoxLayout>

#include "app/AppModel.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Theme.h"
#include "ui/components/TimeOfDay.h"
#include "ui/studio/DeveloperMeasurementBlock.h"

namespace tolvane::ui {

namespace {

// The static is made at first use. Being weak, it does not keep the directory alive past its
// owner.
std::weak_ptr<ApplicationDirectory>& installedDirectory() {
    static std::weak_ptr<ApplicationDirectory> directory;
    return directory;
}

QFont serifOf(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font = Palette::titleSerif();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

constexpr int columnWidthLimit = 800;
constexpr int rightColumnWidth = 268;

QVBoxLayout* stack(int spacing) {
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

void installApplicationDirectory(std::weak_ptr<ApplicationDirectory> directory) {
    installedDirectory() = std::move(directory);
}

// Gives null when nothing was installed or the owner has let go, so callers must test it;
// otherwise the result keeps the directory alive while it is held.
std::shared_ptr<ApplicationDirectory> installedApplicationDirectory() {
    return installedDirectory().lock();
}

UsageScreen::UsageScreen(AppModel& model, QWidget* parent) : UsageScreen(model, Options{}, parent) {}

UsageScreen::UsageScreen(AppModel& model, Options options, QWidget* parent)
    : QWidget(parent), model_(model), options_(std::move(options)) {
    // Options left empty get their defaults here, before the closing refresh uses them.
    if (!options_.calendar)
        options_.calendar = userCalendar;
    // The model's clock, which the rows it stores were stamped by: one clock for "today".
    if (!options_.wallClock)
        options_.wallClock = model.services().wallClock;

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so labels can wrap instead of needing the
    // horizontal bar that is turned off below.
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Nothing on the page takes focus, so the page itself does: arrows and Page Down scroll it.
    scroll_->setFocusPolicy(Qt::StrongFocus);
    scroll_->setAccessibleName(QStringLiteral("Insights"));
    scroll_->viewport()->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* widthRow = new QHBoxLayout(content);
    widthRow->setContentsMargins(0, 0, 0, 0);
    auto* columnHost = new QWidget(content);
    // The limit is for the column's content; with both 38-pixel margins the host may reach 876.
    columnHost->setMaximumWidth(columnWidthLimit + 38 + 38);
    // On a wide window the column stands in the middle, the room shared on both sides.
    widthRow->addStretch(0);
    widthRow->addWidget(columnHost, 1);
    widthRow->addStretch(0);
    auto* column = new QVBoxLayout(columnHost);
    column->setContentsMargins(38, 28, 38, 36);
    column->setSpacing(24);

    column->addWidget(new PageHeader(
        QStringLiteral("Insights"),
        QStringLiteral(
            "How much you've spoken, how fast, and where. Transcript and context never appear here."),
        std::nullopt, {}, columnHost));

    // The summary: the empty state, or the sentence, the time saved and the pace.
    auto* summary = stack(24);
    summary->setContentsMargins(0, 16, 0, 16);
    // The empty state's two lines sit straight in the summary column: wrapped text inside a
    // nested container was given the height of its unwrapped line.
    emptyTitle_ = new TokenLabel(QString::fromUtf8(usage::emptyTitle), Palette::titleSerif(), Palette::ink(),
                                 columnHost);
    summary->addWidget(emptyTitle_);
    emptyDetail_ = new TokenLabel(QString::fromUtf8(usage::emptyDetail), Fonts::system(15),
                                  Palette::inkSecondary(), columnHost);
    emptyDetail_->setWordWrap(true);
    emptyDetail_->setMaximumWidth(460);
    summary->addWidget(emptyDetail_);

    sentence_ = new QLabel(columnHost);
    sentence_->setTextFormat(Qt::RichText);
    sentence_->setWordWrap(true);
    sentence_->setMaximumWidth(620);
    sentence_->setFont(serifOf(27));
    sentence_->setAccessibleDescription(QStringLiteral("Heading"));
    sentence_->setTextInteractionFlags(Qt::NoTextInteraction);
    summary->addWidget(sentence_);
    timeSaved_ = new UsageTimeSavedRow(columnHost);
    summary->addWidget(timeSaved_);
    pace_ = new UsagePaceBlock(columnHost);
    summary->addWidget(pace_);
    column->addLayout(summary);

    // The two columns, shown whether or not anything was spoken.
    auto* columns = new QHBoxLayout;
    columns->setSpacing(32);
    auto* left = stack(16);
    left->addWidget(new UsageSectionLabel(QStringLiteral("Where you dictate"), columnHost));
    // Left empty here; fillApplications puts the rows in and takes them out.
    applicationList_ = stack(0);
    left->addLayout(applicationList_);
    noApplications_ = new TokenLabel(QString::fromUtf8(usage::noApplications), Fonts::system(12),
                                     Palette::inkTertiary(), columnHost);
    noApplications_->setWordWrap(true);
    left->addWidget(noApplications_);
    left->addStretch(1);
    columns->addLayout(left, 1);

    // A host widget is needed because a bare layout cannot be given a fixed width.
    auto* rightHost = new QWidget(columnHost);
    rightHost->setFixedWidth(rightColumnWidth);
    auto* right = stack(24);
    rightHost->setLayout(right);
    auto* rhythm = stack(16);
    rhythm->addWidget(new UsageSectionLabel(QStringLiteral("Your rhythm"), rightHost));
    heatMap_ = new UsageHeatMap(rightHost);
    rhythm->addWidget(heatMap_);
    streak_ = new UsageNumberLine(rightHost);
    rhythm->addWidget(streak_);
    right->addLayout(rhythm);
    auto* learned = stack(12);
    learned->addWidget(new UsageSectionLabel(QStringLiteral("Learned for you"), rightHost));
    corrections_ = new UsageNumberLine(rightHost);
    learned->addWidget(corrections_);
    uses_ = new TokenLabel(QString(), Fonts::system(11), Palette::inkTertiary(), rightHost);
    uses_->setWordWrap(true);
    learned->addWidget(uses_);
    right->addLayout(learned);
    right->addStretch(1);
    columns->addWidget(rightHost, 0, Qt::AlignTop);
    column->addLayout(columns);

    if (developerMeasurementEnabled()) {
        // release gives up the unique_ptr's ownership, and setParent hands the block to
        // columnHost, which deletes it along with its other children.
        developerBlock_ = makeDeveloperMeasurementBlock(model_).release();
        developerBlock_->setParent(columnHost);
        column->addWidget(developerBlock_);
    }
    column->addStretch(1);
    // Set once the layouts are in place: QScrollArea takes ownership of the content and sizes it
    // from its layout.
    scroll_->setWidget(content);

    // Of the model's fields only these two feed the figures, so other changes cost no recount.
    connect(&model_, &AppModel::changed, this, [this](AppModel::Field field) {
        if (field == AppModel::Field::history || field == AppModel::Field::engineLearningSnapshot)
            refresh();
    });
    // The sentence is rich text (two weights in one wrapping line), so its colours are set here.
    connect(&Theme::instance(), &Theme::changed, this, [this] { sentence_->setText(sentenceMarkup()); });
    // Comes last, because it writes to widgets made all through the constructor.
    refresh();
}

// Recounts the whole history and writes the hidden widgets too, so a part that is shown again does
// not carry old text.
void UsageScreen::refresh() {
    ++refreshes_;
    const std::unique_ptr<icu::Calendar> calendar = options_.calendar();
    figures_ = usage::usageFigures(model_.localData().history(), model_.library().engineLearningSnapshot(),
                                   options_.wallClock->now(), *calendar, options_.locale);

    // Empty means no words, not no rows: a history of wordless takes still shows the empty state.
    // The two columns stay in either case.
    const bool empty = figures_.isEmpty();
    emptyTitle_->setVisible(empty);
    emptyDetail_->setVisible(empty);
    sentence_->setVisible(!empty);
    sentence_->setText(sentenceMarkup());
    // Assistive technology gets the plain sentence in place of the markup.
    sentence_->setAccessibleName(qt(figures_.sentence()));
    timeSaved_->setVisible(!empty && figures_.timeSaved.has_value());
    timeSaved_->setText(qt(figures_.timeSaved.value_or(std::string())));
    pace_->setVisible(!empty);
    pace_->setPace(figures_.wordsPerMinute, qt(figures_.paceLabel));

    fillApplications();
    heatMap_->setCells(figures_.cells, qt(figures_.rhythmLabel));
    streak_->setLine(QString::number(figures_.dayStreak), qt(figures_.streakUnit));
    corrections_->setLine(QString::number(figures_.corrections), QStringLiteral("corrections"));
    uses_->setText(qt(figures_.usesSentence));
}

// Throws away all rows and builds them again from figures_. takeAt passes ownership of the layout
// item to the caller and leaves its widget alone, so both are deleted; it returns null once the
// list is empty, which ends the loop.
void UsageScreen::fillApplications() {
    while (QLayoutItem* item = applicationList_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    noApplications_->setVisible(figures_.applications.empty());
    int position = 0;
    const bool other = figures_.otherApplications.has_value();
    for (const usage::ApplicationWords& words : figures_.applications) {
        ++position;
        // Without a directory, or with an identifier it does not know, the row falls back to a
        // name made from the identifier and an empty icon.
        const std::optional<ApplicationEntry> entry =
            options_.directory ? options_.directory->find(words.id) : std::nullopt;
        const QString name = qt(entry ? entry->name : usage::fallbackApplicationName(words.id));
        const QIcon icon = entry ? applicationIcon(entry->icon) : QIcon();
        // The last listed row counts as last only when no Other row follows. With eight
        // applications none of the six does, and Other is passed true instead.
        const bool last = !other && position == static_cast<int>(figures_.applications.size());
        // Rows share the parent of noApplications_, which is columnHost; the layout is no widget
        // and cannot be their parent.
        auto* row =
            new UsageApplicationRow(position, name, icon, words, last, noApplications_->parentWidget());
        applicationList_->addWidget(row);
        // A child made after its parent is on screen is shown only when told.
        row->show();
    }
    if (other) {
        // The rest as one unnumbered row, so the rows account for every word.
        auto* row = new UsageApplicationRow(0, QStringLiteral("Other"), QIcon(), *figures_.otherApplications,
                                            true, noApplications_->parentWidget());
        applicationList_->addWidget(row);
        row->show();
    }
}

QString UsageScreen::sentenceMarkup() const {
    // Every part is escaped: nothing in the sentence may be read as markup.
    const QString ink = Palette::ink().current().name(QColor::HexArgb);
    const QString secondary = Palette::inkSecondary().current().name(QColor::HexArgb);
    const auto span = [](const QString& colour, const QString& weight, const std::string& text) {
        // The three-argument arg fills all places in one pass, so a percent sign and digit inside
        // the text are not taken for a place.
        return QStringLiteral("<span style=\"color:%1; font-weight:%2;\">%3</span>")
            .arg(colour, weight, qt(text).toHtmlEscaped());
    };
    return QStringLiteral("<div style=\"line-height:120%;\">") +
           span(secondary, QStringLiteral("400"), figures_.sentenceLead) +
           span(ink, QStringLiteral("600"), figures_.sentenceCount) +
           span(secondary, QStringLiteral("400"), figures_.sentenceTail) + QStringLiteral("</div>");
}

bool UsageScreen::isShowingEmptyState() const {
    // isHidden reads the label's own flag. isVisible would also be false while the page itself is
    // not on screen.
    return !emptyTitle_->isHidden();
}

// Reads the rows from the layout, so they come in display order with Other, if there is one, at
// the end.
QList<UsageApplicationRow*> UsageScreen::applicationRows() const {
    QList<UsageApplicationRow*> rows;
    for (int i = 0; i < applicationList_->count(); ++i)
        if (auto* row = qobject_cast<UsageApplicationRow*>(applicationList_->itemAt(i)->widget()))
            rows << row;
    return rows;
}

// The day may have changed while the page was out of sight, and the streak and the heat map are
// counted from today.
void UsageScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

bool UsageScreen::event(QEvent* event) {
    // "Today" is taken afresh whenever the window comes back to the user.
    if (event->type() == QEvent::WindowActivate)
        refresh();
    // The event goes on to QWidget in every case, since this override only adds the refresh.
    return QWidget::event(event);
}

} // namespace tolvane::ui
