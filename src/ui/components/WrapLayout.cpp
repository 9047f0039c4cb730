/*
 * Flows items from left to right and starts a new row when the next one would pass the available
 * width. The arithmetic sits in the `wrap` functions, which know only sizes and rectangles; the
 * layout class feeds them its items' size hints and applies the frames they return. Measuring and
 * placing both break rows through the same function, so the height reported for a width matches
 * the rows laid out at that width.
 */
#include "ui/components/WrapLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QWidget>

namespace tolvane::ui {

namespace wrap {

// Fills rows greedily. With widths 40, 50 and 30, a spacing of 10 and a limit of 100, the first
// two make exactly 100 and share a row, and the third would need 140 and starts the next. An item
// wider than the limit gets a row to itself, because an empty row never wraps.
std::vector<Row> breakIntoRows(const std::vector<QSizeF>& sizes, double maxWidth, double spacing) {
    std::vector<Row> rows;
    Row current;
    for (std::size_t index = 0; index < sizes.size(); ++index) {
        const double w = sizes[index].width();
        const double h = sizes[index].height();
        // Only a strictly larger sum wraps: a view that fits exactly stays on the row.
        if (!current.indices.empty() && maxWidth < spacing + current.width + w) {
            rows.push_back(std::move(current));
            // The moved-from row is replaced as a whole here, so nothing of its old contents is
            // relied on.
            current = Row{{index}, w, h};
            continue;
        }
        current.height = std::max(current.height, h);
        current.width = current.indices.empty() ? w : current.width + spacing + w;
        current.indices.push_back(index);
    }
    if (!current.indices.empty())
        rows.push_back(std::move(current));
    return rows;
}

QSizeF sizeThatFits(const std::vector<QSizeF>& sizes, std::optional<double> proposedWidth, double spacing,
                    double lineSpacing) {
    // Without a proposed width the limit is infinite and everything lands on one row.
    const double maxWidth = proposedWidth.value_or(std::numeric_limits<double>::infinity());
    const auto rows = breakIntoRows(sizes, maxWidth, spacing);
    if (rows.empty())
        return {0, 0};
    double widest = 0;
    double height = 0;
    for (const Row& row : rows) {
        widest = std::max(widest, row.width);
        height += row.height;
    }
    // The early return for no rows keeps this unsigned subtraction from wrapping. Rows of 20 and
    // 30 with a line spacing of 8 come to 58.
    height += lineSpacing * static_cast<double>(rows.size() - 1);
    return {std::min(maxWidth, widest), height};
}

// Returns one frame per size, in the same order. The height of `bounds` is not consulted, so rows
// that do not fit run on below it.
std::vector<QRectF> place(const std::vector<QSizeF>& sizes, const QRectF& bounds, double spacing, double lineSpacing) {
    std::vector<QRectF> frames(sizes.size());
    double y = bounds.top();
    for (const Row& row : breakIntoRows(sizes, bounds.width(), spacing)) {
        double x = bounds.left();
        for (const std::size_t index : row.indices) {
            const QSizeF size = sizes[index];
            // Centres the item in its row: a height of 20 in a row of 30 starts 5 lower.
            frames[index] = QRectF(QPointF(x, y + (row.height - size.height()) / 2.0), size);
            x += size.width() + spacing;
        }
        y += row.height + lineSpacing;
    }
    return frames;
}

} // namespace wrap

WrapLayout::WrapLayout(QWidget* parent, double spacing, double lineSpacing)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, but deleting a widget's item leaves the widget alone.
WrapLayout::~WrapLayout() {
    for (QLayoutItem* item : items_)
        delete item;
}

void WrapLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
    invalidate();
}

QLayoutItem* WrapLayout::itemAt(int index) const {
    // Qt walks layouts by index until it gets null, so an index out of range must be answered, not
    // asserted.
    if (index < 0 || index >= count())
        return nullptr;
    return items_[static_cast<std::size_t>(index)];
}

QLayoutItem* WrapLayout::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    // From here the caller owns the item, and those after it move down by one index.
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

std::vector<QSizeF> WrapLayout::itemSizes() const {
    std::vector<QSizeF> sizes;
    sizes.reserve(items_.size());
    // Hidden items keep a zero-size entry, so positions here match `items_`, as setGeometry()
    // needs.
    for (QLayoutItem* item : items_)
        sizes.emplace_back(item->isEmpty() ? QSizeF(0, 0) : QSizeF(item->sizeHint()));
    return sizes;
}

int WrapLayout::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const double inner = width - margins.left() - margins.right();
    const QSizeF size = wrap::sizeThatFits(itemSizes(), inner, spacing_, lineSpacing_);
    // Rounded up so that a fractional height does not cut the last row.
    return static_cast<int>(std::ceil(size.height())) + margins.top() + margins.bottom();
}

QSize WrapLayout::sizeHint() const {
    const QMargins margins = contentsMargins();
    const QSizeF size = wrap::sizeThatFits(itemSizes(), std::nullopt, spacing_, lineSpacing_);
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())))
        .grownBy(margins);
}

QSize WrapLayout::minimumSize() const {
    // No narrower than the widest item, so no item is ever cut off by the window.
    QSize minimum(0, 0);
    for (QLayoutItem* item : items_)
        minimum = minimum.expandedTo(item->minimumSize());
    return minimum.grownBy(contentsMargins());
}

void WrapLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRectF inner = QRectF(rect.marginsRemoved(contentsMargins()));
    const auto sizes = itemSizes();
    const auto frames = wrap::place(sizes, inner, spacing_, lineSpacing_);
    // toAlignedRect() grows a frame to whole pixels: a top of 5.5 and height of 20 become 5 and
    // 21.
    for (std::size_t index = 0; index < items_.size(); ++index)
        items_[index]->setGeometry(frames[index].toAlignedRect());
}

} // namespace tolvane::ui
