/*
 * Places widgets in one or two vertical columns, kept in the order they were added. Additions,
 * column count changes, resizes and rearrange() all end in arrange(), which finds the split index
 * and rebuilds the column layouts only when that index or the number of placed sections differs
 * from the last run. The list of sections is the source of truth; the layouts are emptied and
 * refilled from it.
 */
#include "ui/components/SectionColumns.h"

#include <algorithm>
#include <limits>

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

int heightAt(const QWidget* section, int width) {
    if (section->isHidden())
        return 0;
    // Wrapped text grows taller as it gets narrower, so its height has to be asked for the real
    // column width.
    if (section->hasHeightForWidth())
        return section->heightForWidth(width);
    return section->sizeHint().height();
}

} // namespace

SectionColumns::SectionColumns(int spacing, int gap, QWidget* parent) : QWidget(parent), gap_(gap) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(gap);
    for (QVBoxLayout*& column : columns_) {
        column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(spacing);
        row_->addLayout(column, 1);
    }
}

void SectionColumns::addSection(QWidget* section) {
    sections_.push_back(section);
    arrange();
}

void SectionColumns::setColumnCount(int count) {
    count = std::clamp(count, 1, 2);
    if (count == count_)
        return;
    count_ = count;
    arrange();
}

std::vector<QWidget*> SectionColumns::column(int index) const {
    std::vector<QWidget*> shown;
    const QVBoxLayout* column = columns_[std::clamp(index, 0, 1)];
    // The stretch at a column's foot is an item without a widget and is skipped.
    for (int i = 0; i < column->count(); ++i)
        if (QWidget* widget = column->itemAt(i)->widget())
            shown.push_back(widget);
    return shown;
}

void SectionColumns::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void SectionColumns::rearrange() {
    // Zero no longer matches the number of sections, which gets arrange() past its early return
    // even when the split stays the same.
    arranged_ = 0;
    arrange();
}

// Tries each split and keeps the one whose taller column is shortest. Heights 100, 200 and 150
// give 350 for a split at 1 and 300 at 2, so 2 wins. On a tie the earlier split stays.
std::size_t SectionColumns::balancedSplit(int columnWidth) const {
    std::vector<int> heights;
    int total = 0;
    for (const QWidget* section : sections_) {
        heights.push_back(heightAt(section, columnWidth));
        total += heights.back();
    }
    std::size_t best = sections_.size();
    int bestTaller = std::numeric_limits<int>::max();
    int left = 0;
    for (std::size_t split = 1; split < sections_.size(); ++split) {
        left += heights[split - 1];
        const int taller = std::max(left, total - left);
        if (taller < bestTaller) {
            bestTaller = taller;
            best = split;
        }
    }
    return best;
}

void SectionColumns::arrange() {
    // A width of 1000 with a gap of 20 gives columns of 490. Before the first real layout the
    // width can be below the gap, hence the lower bound of 1 in the next statement.
    const int columnWidth = count_ == 2 ? (width() - gap_) / 2 : width();
    const std::size_t split =
        count_ == 2 && sections_.size() > 1 ? balancedSplit(std::max(1, columnWidth)) : sections_.size();
    if (split == split_ && arranged_ == sections_.size())
        return;
    split_ = split;
    arranged_ = sections_.size();
    for (QVBoxLayout* column : columns_)
        while (QLayoutItem* item = column->takeAt(0))
            delete item; // the sections stay: only their places in the layout go
    for (std::size_t i = 0; i < sections_.size(); ++i)
        columns_[i < split_ ? 0 : 1]->addWidget(sections_[i]);
    // Each column keeps its sections at the top, the shorter one ending early; a single column
    // takes the whole width.
    const bool two = split_ < sections_.size();
    if (two)
        for (QVBoxLayout* column : columns_)
            column->addStretch(1);
    row_->setStretch(1, two ? 1 : 0);
}

} // namespace tolvane::ui
