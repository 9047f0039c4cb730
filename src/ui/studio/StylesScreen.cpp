#include "ui/studio/StylesScreen.h"

#include <algorithm>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/components/Buttons.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Palette.h"
#include "ui/components/Theme.h"
#include "ui/library/LibrarySyncStatusView.h"
#include "ui/library/LibraryWidgets.h"

// The page's frame, its life on screen and the polish-strength ladder. The profile list, the
// profile editor and the voice test are built and refreshed in their own files beside this one.

namespace tolvane::ui {

namespace {

constexpr int contentMaximumWidth = 1180;

void paintCanvas(QWidget* widget) {
    widget->setAutoFillBackground(true);
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Window, Palette::canvas().current());
    widget->setPalette(colours);
}

} // namespace

StylesScreen::StylesScreen(AppModel& model, QWidget* parent) : QWidget(parent), page_(model) {
    setAccessibleName(QStringLiteral("Writing Studio"));
    paintCanvas(this);
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        paintCanvas(this);
        // The rows' names take their colour when they are made.
        rowsShown_ = false;
        refresh();
    });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    auto* canvas = new QWidget;
    canvas->setAutoFillBackground(false);
    // The column's width is capped by the trailing margin, set as the viewport resizes: a
    // maximum width inside a row would leave the scroll area measuring the column's wrapped
    // texts at a width it never gets.
    auto* layout = new QVBoxLayout(canvas);
    canvasLayout_ = layout;
    layout->setContentsMargins(38, 28, 38, 36);
    layout->setSpacing(24);
    scroll_->viewport()->installEventFilter(this);

    header_ = new PageHeader(QStringLiteral("Writing Studio"),
                             QStringLiteral("Pick a voice, then how hard Tolvane edits."));
    layout->addWidget(header_);
    syncCard_ = new LibrarySyncStatusView(model);
    layout->addWidget(syncCard_);
    layout->addWidget(buildPolishSection());

    auto* studio = new QHBoxLayout;
    studio->setSpacing(16);
    studio->addWidget(buildProfileColumn(), 0, Qt::AlignTop);
    // One of the two at a time, the right column as tall as the one shown.
    auto* right = new QVBoxLayout;
    right->setSpacing(0);
    empty_ = new EmptyMessage(QStringLiteral("Choose a voice"),
                              QStringLiteral("Select a voice on the left or create one of your own."),
                              QStringLiteral("character.book.closed"));
    empty_->setMinimumHeight(260);
    right->addWidget(empty_);
    // With no profile at all there is nothing on the left to select: the page says how to start.
    noProfiles_ = new EmptyMessage(QStringLiteral("No voices yet"),
                                   QStringLiteral("Press + beside Voices to create your first one."),
                                   QStringLiteral("paintbrush"));
    noProfiles_->setMinimumHeight(260);
    right->addWidget(noProfiles_);
    editor_ = buildEditorColumn();
    right->addWidget(editor_);
    right->addStretch(1);
    studio->addLayout(right, 1);
    layout->addLayout(studio);
    layout->addStretch(1);
    scroll_->setWidget(canvas);

    connect(&page_, &StudioPage::changed, this, &StylesScreen::refresh);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &StylesScreen::leavePage);
    refresh();
}

StylesScreen::~StylesScreen() {
    // The dashboard discards the page when the user moves on; edits are kept first. Nothing is
    // redrawn: the widgets are going.
    disconnect(&page_, nullptr, this, nullptr);
    page_.leave();
}

void StylesScreen::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The window closing or the page going away; a minimised window keeps its page as it is.
    if (!event->spontaneous())
        leavePage();
}

bool StylesScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        const int width = scroll_->viewport()->width();
        const int trailing = 38 + std::max(0, width - 38 - 38 - contentMaximumWidth);
        if (canvasLayout_->contentsMargins().right() != trailing)
            canvasLayout_->setContentsMargins(38, 28, trailing, 36);
    }
    return QWidget::eventFilter(watched, event);
}

void StylesScreen::leavePage() {
    // The window may be tearing its widgets down right now: the page is saved at once and
    // redrawn only once that is over, if it is still there.
    redrawHeld_ = true;
    page_.leave();
    redrawHeld_ = false;
    QTimer::singleShot(0, this, &StylesScreen::refresh);
}

void StylesScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (scrolledToTop_)
        return;
    scrolledToTop_ = true;
    // After the first layout, so the scroll range is known.
    QTimer::singleShot(0, this, [this] { scroll_->verticalScrollBar()->setValue(0); });
}

QWidget* StylesScreen::buildPolishSection() {
    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(studio::heading(QStringLiteral("Polish strength"), Fonts::system(13, QFont::DemiBold)),
                      0, Qt::AlignBaseline);
    header->addStretch(1);
    ladderDetail_ = studio::plainText(QString(), Fonts::system(11), Palette::inkTertiary());
    header->addWidget(ladderDetail_, 0, Qt::AlignBaseline);
    layout->addLayout(header);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    for (const CleanupLevel level : StudioPage::ladderLevels()) {
        auto* card = new LadderCardButton;
        connect(card, &QAbstractButton::clicked, this, [this, level] { page_.chooseLevel(level); });
        ladder_.push_back(card);
        // Stretched to the row: the cards stand as one ladder, the shortest text included.
        card->setSizePolicy(card->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        cards->addWidget(card, 1);
    }
    layout->addLayout(cards);

    noticeRow_ = new QWidget;
    auto* notice = new QHBoxLayout(noticeRow_);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->setSpacing(12);
    polishNotice_ = studio::plainText(QString(), Fonts::system(11), Palette::warningText());
    polishNotice_->setWordWrap(true);
    notice->addWidget(polishNotice_, 1);
    polishButton_ = new PlainButton(QString(), Fonts::system(11, QFont::DemiBold), Palette::accent());
    connect(polishButton_, &QPushButton::clicked, this, [this] { page_.pressPolishNoticeButton(); });
    notice->addWidget(polishButton_, 0, Qt::AlignVCenter);
    layout->addWidget(noticeRow_);
    return section;
}

bool StylesScreen::showsEmptyMessage() const {
    return !empty_->isHidden() || !noProfiles_->isHidden();
}

void StylesScreen::refresh() {
    if (redrawHeld_)
        return;
    binding_ = true;
    ladderDetail_->setText(studio::qs(page_.ladderHeaderDetail()));
    const auto cards = page_.ladder();
    for (std::size_t i = 0; i < ladder_.size() && i < cards.size(); ++i)
        ladder_[i]->bind(cards[i]);
    const auto notice = page_.polishNotice();
    noticeRow_->setVisible(notice.has_value());
    polishNotice_->setText(studio::qs(notice.value_or("")));
    polishNotice_->setColor(page_.polishNoticeIsAboutThisCopy() ? Palette::inkSecondary() : Palette::warningText());
    const auto button = page_.polishNoticeButton();
    polishButton_->setVisible(button.has_value());
    polishButton_->setText(studio::qs(button.value_or("")));
    polishButton_->setAccessibleName(studio::qs(button.value_or("")));
    polishButton_->updateGeometry();

    refreshRows();
    noProfiles_->setVisible(!page_.draft() && shownRows_.empty());
    empty_->setVisible(!page_.draft() && !shownRows_.empty());
    editor_->setVisible(page_.draft().has_value());
    refreshEditor();
    refreshVoiceTest();
    binding_ = false;
}

} // namespace tolvane::ui
