#pragma once

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"
#include "ui/history/HistoryListing.h"

namespace tolvane::ui {

// The day sections and their rows as one flat list: a heading item, then the day's rows. Keeps
// the summaries and the rows' copied marks (by result id), nothing else.
class HistoryListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { ItemRole = Qt::UserRole + 1 };
    // How long a row shows its checkmark after a copy.
    static constexpr std::chrono::milliseconds copiedMarkDuration{1400};

    explicit HistoryListModel(std::shared_ptr<SleepSource> sleeps, QObject* parent = nullptr);
    ~HistoryListModel() override;

    // Marks of rows that stay keep their marks; the others are dropped.
    void setItems(std::vector<history::ListItem> items);
    const std::vector<history::ListItem>& items() const { return items_; }
    const history::ListItem* itemAt(int row) const;

    bool didCopy(const Uuid& id) const { return copied_.contains(id); }
    // Sets the row's mark and starts its own 1.4 s wait; the first wait to end clears it.
    void markCopied(const Uuid& id);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    static QCoro::Task<void> clearMarkLater(QPointer<HistoryListModel> self, std::shared_ptr<SleepSource> sleeps,
                                            Uuid id, std::stop_token token);
    void clearMark(const Uuid& id);
    void repaintRow(const Uuid& id);

    std::shared_ptr<SleepSource> sleeps_;
    std::vector<history::ListItem> items_;
    std::set<Uuid> copied_;
    // Only so the page's end can stop them; a press never cancels an earlier wait.
    std::vector<TaskHandle> markTasks_;
};

// The copy control of a row: a bare symbol, a checkmark while the row's copy is fresh. One
// instance floats over the row the pointer or the keyboard is on.
class CopyButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit CopyButton(QWidget* parent = nullptr);
    void setDidCopy(bool didCopy);
    bool didCopy() const { return didCopy_; }
    QSize sizeHint() const override { return {20, 20}; }

    // The symbol and its colour, shared with the rows' own drawing of a lingering checkmark.
    static void paintSymbol(QPainter& painter, const QRect& box, bool didCopy);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool didCopy_ = false;
};

// Paints headings and rows; each row's text layout is kept for its width until the list changes.
class HistoryRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit HistoryRowDelegate(QListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    int itemHeight(int row, int width) const;
    // Where a row's copy control sits, in the row's own coordinates.
    QRect copyBox(int row, int width) const;
    void forgetLayouts();
    // How often a row's text was laid out since the list last changed.
    int layoutPasses() const { return layoutPasses_; }

private:
    struct RowLayout {
        int width = -1;
        std::unique_ptr<QTextLayout> text;
        QString cutLastLine; // the fourth line, ellipsised, when the text runs past it
        int textHeight = 0;
        int firstAscent = 0;
        // Text heights at the last few widths, so a layout pass that tries widths does not
        // lay the text out again each time it comes back to one.
        std::array<std::pair<int, int>, 4> heights{};
        std::size_t nextHeight = 0;
    };
    RowLayout& rowLayout(int row, int width) const;
    int textWidth(int row, int width) const;

    QListView* view_;
    mutable std::vector<RowLayout> layouts_;
    mutable int layoutPasses_ = 0;
};

// The history column: one list view, tall enough for all of its rows, scrolled by the page.
class HistoryListView final : public QListView {
    Q_OBJECT

public:
    // Answers whether the text went to the clipboard; only then does the row show its mark.
    using CopyAction = std::function<bool(const history::RowSummary&)>;

    HistoryListView(HistoryListModel* model, CopyAction copy, QWidget* parent = nullptr);
    ~HistoryListView() override;

    HistoryListModel* listModel() const { return model_; }
    HistoryRowDelegate* rowDelegate() const { return delegate_; }
    CopyButton* copyButton() const { return copyButton_; }
    // The row the copy control stands over (-1 while it is hidden).
    int copyButtonRow() const { return buttonRow_; }
    // The row the pointer or the keyboard is on (-1 for none).
    bool isHovering(int row) const;
    void copyRow(int row);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

signals:
    // A row became current by the keyboard: the page scrolls it into view.
    void rowFocused(QRect rowRect);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setHoveredRow(int row);
    void placeCopyButton();
    int activeRow() const;
    bool isPointerOver(const QWidget* widget) const;
    bool controlHasFocus() const { return copyButton_ && copyButton_->hasFocus(); }

    HistoryListModel* model_;
    HistoryRowDelegate* delegate_;
    CopyButton* copyButton_; // none once the parent it stands in has deleted it
    CopyAction copy_;
    int hoveredRow_ = -1;
    int buttonRow_ = -1;
    mutable int lastWidth_ = -1;
};

} // namespace tolvane::ui
