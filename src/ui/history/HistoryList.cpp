#include "ui/history/HistoryList.h"

#include <algorithm>

#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QCursor>
#include <QPointer>
#include <QToolTip>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QWheelEvent>

#include "base/async/Cancellation.h"
#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/components/Symbols.h"

namespace tolvane::ui {

namespace {

constexpr int rowInset = 24;
constexpr int rowPadding = 19;
constexpr int timeWidth = 76;
constexpr int itemGap = 18;
// The symbols are drawn on a 24-unit grid with their strokes inset: these sizes give glyphs
// about as tall as the row's text.
constexpr int copyWidth = 20;
constexpr int copySymbolSize = 18;
constexpr int noteSize = 16;
constexpr int lineGap = 3;
constexpr int maxLines = 4;
constexpr int headingAbove = 4;
constexpr int headingBelow = 12;
// A day after the first keeps this much more from the card above than from its own, so its
// label reads as the start of its day rather than a footnote of the one before.
constexpr int sectionGap = 16;
constexpr double cardRadius = 12;

QFont timeFont() { return Fonts::system(13); }
QFont textFont() { return Fonts::system(14); }
QFont headingFont() {
    QFont font = Fonts::system(11, QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    return font;
}

QLinearGradient accentGradient(const QRectF& rect) {
    QLinearGradient gradient(rect.topLeft(), rect.topRight());
    gradient.setColorAt(0, Palette::gradientStart());
    gradient.setColorAt(1, Palette::gradientEnd());
    return gradient;
}

int headingSpaceAbove(int row) { return headingAbove + (row > 0 ? sectionGap : 0); }
int headingHeight(int row) {
    return headingSpaceAbove(row) + QFontMetrics(headingFont()).height() + headingBelow;
}

// QTextLayout breaks lines only at U+2028, and a carriage return would draw as a box.
QString laidOutText(QString text) {
    text.remove(QLatin1Char('\r'));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

} // namespace

// ---- HistoryListModel ----

HistoryListModel::HistoryListModel(std::shared_ptr<SleepSource> sleeps, QObject* parent)
    : QAbstractListModel(parent), sleeps_(std::move(sleeps)) {}

HistoryListModel::~HistoryListModel() {
    // A wait stopped here may resume at once; with no rows left it touches nothing.
    items_.clear();
    copied_.clear();
    for (const TaskHandle& task : markTasks_)
        task.cancel();
}

void HistoryListModel::setItems(std::vector<history::ListItem> items) {
    beginResetModel();
    items_ = std::move(items);
    std::set<Uuid> kept;
    for (const history::ListItem& item : items_)
        if (!item.isHeading && copied_.contains(item.row.id))
            kept.insert(item.row.id);
    copied_ = std::move(kept);
    endResetModel();
}

const history::ListItem* HistoryListModel::itemAt(int row) const {
    if (row < 0 || row >= static_cast<int>(items_.size()))
        return nullptr;
    return &items_[static_cast<std::size_t>(row)];
}

void HistoryListModel::markCopied(const Uuid& id) {
    copied_.insert(id);
    repaintRow(id);
    std::erase_if(markTasks_, [](const TaskHandle& task) { return task.isFinished(); });
    auto body = [self = QPointer<HistoryListModel>(this), sleeps = sleeps_, id](std::stop_token token) {
        return clearMarkLater(self, sleeps, id, std::move(token));
    };
    markTasks_.push_back(TaskHandle::start(std::move(body), "history copied mark"));
}

QCoro::Task<void> HistoryListModel::clearMarkLater(QPointer<HistoryListModel> self, std::shared_ptr<SleepSource> sleeps,
                                                   Uuid id, std::stop_token token) {
    try {
        co_await sleeps->sleepFor(copiedMarkDuration, token);
    } catch (const CancellationError&) {
        // Cancelled: the mark goes at once, if its list is still there.
    }
    if (self)
        self->clearMark(id);
}

void HistoryListModel::clearMark(const Uuid& id) {
    if (copied_.erase(id) > 0)
        repaintRow(id);
}

void HistoryListModel::repaintRow(const Uuid& id) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (!items_[i].isHeading && items_[i].row.id == id) {
            const QModelIndex at = index(static_cast<int>(i));
            emit dataChanged(at, at, {Qt::DecorationRole});
        }
    }
}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    const history::ListItem* item = itemAt(index.row());
    if (!item)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return item->isHeading ? item->label : item->row.text;
    case Qt::AccessibleTextRole:
        return item->isHeading ? item->label : item->row.accessibleLabel();
    default:
        return {};
    }
}

Qt::ItemFlags HistoryListModel::flags(const QModelIndex& index) const {
    const history::ListItem* item = itemAt(index.row());
    // Headings are read, never landed on by the keyboard.
    if (!item || item->isHeading)
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---- CopyButton ----

CopyButton::CopyButton(QWidget* parent) : QAbstractButton(parent) {
    setAccessibleName(QStringLiteral("Copy this dictation"));
    setToolTip(QStringLiteral("Copy this dictation"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    resize(sizeHint());
}

void CopyButton::setDidCopy(bool didCopy) {
    if (didCopy_ == didCopy)
        return;
    didCopy_ = didCopy;
    update();
}

void CopyButton::paintSymbol(QPainter& painter, const QRect& box, bool didCopy) {
    const QColor tint = didCopy ? Palette::success().current() : Palette::inkTertiary().current();
    const QPixmap symbol =
        tintedSymbol(didCopy ? QStringLiteral("checkmark") : QStringLiteral("square.on.square"), copySymbolSize, tint,
                     painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    if (symbol.isNull())
        return;
    const QSize size = symbol.deviceIndependentSize().toSize();
    painter.drawPixmap(QPoint(box.right() + 1 - size.width(), box.center().y() - size.height() / 2), symbol);
}

void CopyButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSymbol(painter, rect(), didCopy_);
    if (hasFocus()) {
        QPen pen(Palette::accent().current(), 1.5);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(continuousRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4));
    }
}

// ---- HistoryRowDelegate ----

HistoryRowDelegate::HistoryRowDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {}

void HistoryRowDelegate::forgetLayouts() {
    layouts_.clear();
    layoutPasses_ = 0;
}

int HistoryRowDelegate::textWidth(int row, int width) const {
    const auto* model = static_cast<const HistoryListModel*>(view_->model());
    const history::ListItem* item = model->itemAt(row);
    int used = 2 * rowInset + timeWidth + itemGap + itemGap + copyWidth;
    if (item && !item->row.note.isEmpty())
        used += noteSize + itemGap;
    return std::max(40, width - used);
}

HistoryRowDelegate::RowLayout& HistoryRowDelegate::rowLayout(int row, int width) const {
    if (layouts_.size() <= static_cast<std::size_t>(row))
        layouts_.resize(static_cast<std::size_t>(row) + 1);
    RowLayout& cached = layouts_[static_cast<std::size_t>(row)];
    if (cached.width == width && cached.text)
        return cached;
    ++layoutPasses_;
    const auto* model = static_cast<const HistoryListModel*>(view_->model());
    const history::ListItem* item = model->itemAt(row);
    const QString text = laidOutText(item ? item->row.text : QString());
    const int lineWidth = textWidth(row, width);
    const QFont font = textFont();
    auto layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    double y = 0;
    int lines = 0;
    int lastStart = 0;
    for (; lines < maxLines; ++lines) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        lastStart = line.textStart();
        y += line.height() + lineGap;
    }
    bool runsOver = false;
    if (lines == maxLines) {
        // Only asked whether more text follows; this line is never drawn.
        QTextLine more = layout->createLine();
        if (more.isValid()) {
            runsOver = true;
            more.setLineWidth(lineWidth);
            more.setPosition(QPointF(0, y));
        }
    }
    layout->endLayout();
    cached.cutLastLine.clear();
    if (runsOver) {
        QString rest = text.mid(lastStart, 4 * lineWidth);
        const qsizetype lineEnd = rest.indexOf(QChar::LineSeparator);
        const QFontMetrics metrics(font);
        if (lineEnd >= 0)
            rest = rest.left(lineEnd) + QChar(0x2026);
        cached.cutLastLine = metrics.horizontalAdvance(rest) > lineWidth
                                 ? metrics.elidedText(rest, Qt::ElideRight, lineWidth)
                                 : rest;
    }
    const QFontMetrics metrics(font);
    cached.textHeight = lines == 0 ? metrics.height() : static_cast<int>(std::ceil(y - lineGap));
    cached.firstAscent = lines == 0 ? metrics.ascent() : static_cast<int>(std::round(layout->lineAt(0).ascent()));
    cached.width = width;
    cached.text = std::move(layout);
    return cached;
}

int HistoryRowDelegate::itemHeight(int row, int width) const {
    const auto* model = static_cast<const HistoryListModel*>(view_->model());
    const history::ListItem* item = model->itemAt(row);
    if (!item)
        return 0;
    if (item->isHeading)
        return headingHeight(row);
    const int divider = item->firstOfDay ? 0 : 1;
    if (layouts_.size() <= static_cast<std::size_t>(row))
        layouts_.resize(static_cast<std::size_t>(row) + 1);
    for (const auto& [knownWidth, knownHeight] : layouts_[static_cast<std::size_t>(row)].heights)
        if (knownWidth == width && knownHeight > 0)
            return divider + rowPadding + knownHeight + rowPadding;
    RowLayout& layout = rowLayout(row, width);
    layout.heights[layout.nextHeight] = {width, layout.textHeight};
    layout.nextHeight = (layout.nextHeight + 1) % layout.heights.size();
    return divider + rowPadding + layout.textHeight + rowPadding;
}

QRect HistoryRowDelegate::copyBox(int row, int width) const {
    const auto* model = static_cast<const HistoryListModel*>(view_->model());
    const history::ListItem* item = model->itemAt(row);
    const int top = (item && !item->firstOfDay ? 1 : 0) + rowPadding;
    const int lineHeight = QFontMetrics(textFont()).height();
    return {width - rowInset - copyWidth, top + (lineHeight - copyWidth) / 2, copyWidth, copyWidth};
}

QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const int width = view_->viewport()->width();
    return {width, itemHeight(index.row(), width)};
}

void HistoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const HistoryListModel*>(view_->model());
    const history::ListItem* item = model->itemAt(index.row());
    if (!item)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect rect = option.rect;
    if (item->isHeading) {
        const QFont font = headingFont();
        const QFontMetrics metrics(font);
        const int above = headingSpaceAbove(index.row());
        const int centre = rect.top() + above + metrics.height() / 2;
        const QRectF bar(rect.left() + rowInset, centre - 1.5, 14, 3);
        painter->fillPath(capsule(bar), accentGradient(bar));
        painter->setFont(font);
        painter->setPen(Palette::inkTertiary().current());
        const QRect labelRect(static_cast<int>(bar.right()) + 7, rect.top() + above,
                              rect.right() - static_cast<int>(bar.right()) - 7, metrics.height());
        painter->drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          metrics.elidedText(item->label.toUpper(), Qt::ElideRight, labelRect.width()));
        painter->restore();
        return;
    }

    // The day's card: each row draws its slice of one rounded, bordered shape, the shape
    // reaching past the row's edges wherever the card continues.
    const int reach = static_cast<int>(cardRadius) + 2;
    const QRectF card = QRectF(rect).adjusted(0.5, item->firstOfDay ? 0.5 : -reach, -0.5,
                                              item->lastOfDay ? -0.5 : reach);
    const QPainterPath shape = continuousRoundedRect(card, cardRadius);
    painter->setClipRect(rect);
    painter->fillPath(shape, Palette::canvas().current());
    const int row = index.row();
    const bool hovering = static_cast<const HistoryListView*>(view_)->isHovering(row);
    const int dividerHeight = item->firstOfDay ? 0 : 1;
    if (hovering) {
        painter->save();
        painter->setClipPath(shape, Qt::IntersectClip);
        painter->fillRect(rect.adjusted(0, dividerHeight, 0, 0), Palette::surface().current());
        painter->restore();
    }
    if (!item->firstOfDay)
        painter->fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), Palette::hairline().current());
    painter->setPen(QPen(Palette::hairline().current(), 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(shape);

    const RowLayout& layout = rowLayout(row, rect.width());
    const int top = rect.top() + dividerHeight + rowPadding;
    const int baseline = top + layout.firstAscent;
    const int textLeft = rect.left() + rowInset + timeWidth + itemGap;

    const QFont time = timeFont();
    painter->setFont(time);
    painter->setPen(Palette::inkTertiary().current());
    const QFontMetrics timeMetrics(time);
    painter->drawText(QPoint(rect.left() + rowInset, baseline),
                      timeMetrics.elidedText(item->row.time, Qt::ElideRight, timeWidth));

    painter->setPen(Palette::ink().current());
    const int drawnLines = std::min(layout.text->lineCount(), maxLines);
    for (int k = 0; k < drawnLines; ++k) {
        const QTextLine line = layout.text->lineAt(k);
        if (k == maxLines - 1 && !layout.cutLastLine.isEmpty()) {
            painter->setFont(textFont());
            painter->drawText(QPointF(textLeft, top + line.y() + line.ascent()), layout.cutLastLine);
        } else {
            line.draw(painter, QPointF(textLeft, top));
        }
    }

    const int lineHeight = QFontMetrics(textFont()).height();
    if (!item->row.note.isEmpty()) {
        const int x = rect.right() + 1 - rowInset - copyWidth - itemGap - noteSize;
        const QPixmap symbol = tintedSymbol(QStringLiteral("arrow.uturn.down"), noteSize,
                                            Palette::inkTertiary().current(), painter->device()->devicePixelRatioF());
        if (!symbol.isNull())
            painter->drawPixmap(QPoint(x, top + (lineHeight - noteSize) / 2), symbol);
    }
    const bool copied = model->didCopy(item->row.id);
    const auto* listView = static_cast<const HistoryListView*>(view_);
    const bool buttonHere =
        listView->copyButton() && listView->copyButton()->isVisible() && listView->copyButtonRow() == row;
    if (copied && !buttonHere)
        CopyButton::paintSymbol(*painter, copyBox(row, rect.width()).translated(rect.topLeft()), true);
    painter->restore();
}

bool HistoryRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    const auto* model = static_cast<const HistoryListModel*>(view_->model());
    const history::ListItem* item = model->itemAt(index.row());
    if (event->type() != QEvent::ToolTip || !item || item->isHeading || item->row.note.isEmpty())
        return false;
    const QRect rect = option.rect;
    const QRect note(rect.right() + 1 - rowInset - copyWidth - itemGap - noteSize - 4, rect.top(), noteSize + 8,
                     rect.height());
    if (!note.contains(event->pos())) {
        QToolTip::hideText();
        return true;
    }
    // Plain text always: the note never reads as markup.
    QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(item->row.note), view->viewport(), note);
    return true;
}

// ---- HistoryListView ----

HistoryListView::HistoryListView(HistoryListModel* model, CopyAction copy, QWidget* parent)
    : QListView(parent), model_(model), delegate_(new HistoryRowDelegate(this)), copyButton_(nullptr),
      copy_(std::move(copy)) {
    // A sibling of the list, not a child of its viewport: the list's accessible children are
    // its rows alone, so only there is the control part of the accessible tree.
    copyButton_ = new CopyButton(parent ? parent : this);
    copyButton_->hide();
    setModel(model_);
    setItemDelegate(delegate_);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setMouseTracking(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_Hover, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(QStringLiteral("Dictation history"));

    copyButton_->installEventFilter(this);
    connect(copyButton_, &QObject::destroyed, this, [this] { copyButton_ = nullptr; });
    connect(copyButton_, &QAbstractButton::clicked, this, [this] { copyRow(activeRow()); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        delegate_->forgetLayouts();
        hoveredRow_ = -1;
        updateGeometry();
        placeCopyButton();
    });
    connect(model_, &QAbstractItemModel::dataChanged, this, [this] { placeCopyButton(); });
}

HistoryListView::~HistoryListView() {
    // The control lives beside the list, so it goes with the list rather than with the parent.
    if (copyButton_ && copyButton_->parentWidget() != this)
        delete copyButton_;
}

bool HistoryListView::isHovering(int row) const {
    if (row < 0)
        return false;
    if (row == hoveredRow_)
        return true;
    const bool focused = hasFocus() || controlHasFocus();
    return focused && currentIndex().isValid() && currentIndex().row() == row;
}

int HistoryListView::activeRow() const {
    const bool focused = hasFocus() || controlHasFocus();
    if (focused && currentIndex().isValid())
        return currentIndex().row();
    return hoveredRow_;
}

void HistoryListView::copyRow(int row) {
    const history::ListItem* item = model_->itemAt(row);
    if (!item || item->isHeading)
        return;
    const history::RowSummary summary = item->row;
    if (!copy_ || !copy_(summary))
        return;
    model_->markCopied(summary.id);
    placeCopyButton();
}

int HistoryListView::heightForWidth(int width) const {
    lastWidth_ = width;
    int height = 0;
    for (int row = 0; row < model_->rowCount(); ++row)
        height += delegate_->itemHeight(row, width);
    return height;
}

QSize HistoryListView::sizeHint() const {
    // At the width the layout last asked about, so a size hint never lays the rows out anew.
    const int width = lastWidth_ > 0 ? lastWidth_ : std::max(viewport()->width(), 200);
    return {width, heightForWidth(width)};
}

void HistoryListView::setHoveredRow(int row) {
    const history::ListItem* item = model_->itemAt(row);
    if (!item || item->isHeading)
        row = -1;
    if (row == hoveredRow_)
        return;
    const int previous = hoveredRow_;
    hoveredRow_ = row;
    if (previous >= 0)
        update(model_->index(previous));
    if (row >= 0)
        update(model_->index(row));
    placeCopyButton();
}

void HistoryListView::placeCopyButton() {
    if (!copyButton_)
        return;
    QWidget* host = parentWidget() ? parentWidget() : this;
    if (copyButton_->parentWidget() != host) {
        const bool focused = copyButton_->hasFocus();
        copyButton_->setParent(host);
        if (focused)
            copyButton_->setFocus();
    }
    const int row = activeRow();
    const history::ListItem* item = model_->itemAt(row);
    if (!item || item->isHeading) {
        if (!copyButton_->hasFocus()) {
            copyButton_->hide();
            buttonRow_ = -1;
        }
        return;
    }
    const QRect rowRect = visualRect(model_->index(row));
    const QRect box = delegate_->copyBox(row, rowRect.width()).translated(rowRect.topLeft());
    copyButton_->setGeometry(QRect(viewport()->mapTo(host, box.topLeft()), box.size()));
    copyButton_->setDidCopy(model_->didCopy(item->row.id));
    copyButton_->raise();
    copyButton_->show();
    if (buttonRow_ != row) {
        const int previous = buttonRow_;
        buttonRow_ = row;
        if (previous >= 0)
            update(model_->index(previous));
    }
}

bool HistoryListView::isPointerOver(const QWidget* widget) const {
    return widget->isVisible() && widget->rect().contains(widget->mapFromGlobal(QCursor::pos()));
}

void HistoryListView::mouseMoveEvent(QMouseEvent* event) {
    setHoveredRow(indexAt(event->position().toPoint()).row());
    QListView::mouseMoveEvent(event);
}

void HistoryListView::mousePressEvent(QMouseEvent* event) {
    // A press on a row makes it the keyboard's row and selects nothing; the copy control alone acts.
    const QModelIndex at = indexAt(event->position().toPoint());
    if (at.isValid() && (model_->flags(at) & Qt::ItemIsEnabled))
        setCurrentIndex(at);
    event->accept();
}

void HistoryListView::wheelEvent(QWheelEvent* event) {
    // The list is as tall as its rows and never scrolls itself: the page around it does. Qt
    // hands only the system's own wheel events up to a parent, so the page gets it from here.
    event->ignore();
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(ancestor);
        if (!area)
            continue;
        const QPointF at = area->viewport()->mapFromGlobal(event->globalPosition());
        QWheelEvent forwarded(at, event->globalPosition(), event->pixelDelta(), event->angleDelta(), event->buttons(),
                              event->modifiers(), event->phase(), event->inverted(), event->source());
        QCoreApplication::sendEvent(area->viewport(), &forwarded);
        event->setAccepted(forwarded.isAccepted());
        return;
    }
}

bool HistoryListView::viewportEvent(QEvent* event) {
    // Onto the copy control is not off the row.
    if (event->type() == QEvent::Leave && !(copyButton_ && isPointerOver(copyButton_)))
        setHoveredRow(-1);
    return QListView::viewportEvent(event);
}

void HistoryListView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        event->modifiers() == Qt::NoModifier) {
        copyRow(currentIndex().row());
        event->accept();
        return;
    }
    // Tab leaves the list (to the copy control first) instead of walking its rows.
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        event->ignore();
        return;
    }
    QListView::keyPressEvent(event);
}

void HistoryListView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    if (!currentIndex().isValid()) {
        for (int row = 0; row < model_->rowCount(); ++row) {
            if (model_->flags(model_->index(row)) & Qt::ItemIsEnabled) {
                setCurrentIndex(model_->index(row));
                break;
            }
        }
    }
    viewport()->update();
    placeCopyButton();
}

void HistoryListView::focusOutEvent(QFocusEvent* event) {
    QListView::focusOutEvent(event);
    viewport()->update();
    // Once the focus has landed: hiding the control now would throw back a Tab bound for it.
    QMetaObject::invokeMethod(this, [this] { placeCopyButton(); }, Qt::QueuedConnection);
}

bool HistoryListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == copyButton_ && event->type() == QEvent::Leave && !isPointerOver(viewport()))
        setHoveredRow(-1);
    if (watched == copyButton_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        viewport()->update();
        if (event->type() == QEvent::FocusOut)
            QMetaObject::invokeMethod(this, [this] { placeCopyButton(); }, Qt::QueuedConnection);
    }
    return QListView::eventFilter(watched, event);
}

void HistoryListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    placeCopyButton();
}

void HistoryListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QListView::currentChanged(current, previous);
    viewport()->update();
    placeCopyButton();
    if (current.isValid() && hasFocus())
        emit rowFocused(visualRect(current));
}

} // namespace tolvane::ui
