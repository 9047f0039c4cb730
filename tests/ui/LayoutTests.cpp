/*
 * Checks the arithmetic of row wrapping and width fitting, first on plain sizes and then through a
 * layout with real child widgets. The functions in `wrap` group item sizes into rows, measure the
 * result and place each item, and the widget test expects the same row rules from `WrapLayout`.
 * The tests share no state, so each table can be changed alone.
 */
#include "ui/components/PageComponents.h"
#include "ui/components/WrapLayout.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <limits>

using namespace tolvane::ui;

namespace {

// Keeps only the item indices of each row, so grouping and row widths fail as separate
// expectations.
std::vector<std::vector<std::size_t>> rowIndices(const std::vector<wrap::Row>& rows) {
    std::vector<std::vector<std::size_t>> indices;
    for (const auto& row : rows)
        indices.push_back(row.indices);
    return indices;
}

} // namespace

// A row's width counts the spacing between items but none after the last: 30 + 8 + 30 = 68. Adding
// 8 + 25 would reach 101, over 100, so that item starts a new row.
TEST(RowBreaker, BreaksOnlyWhenTheSumIsStrictlyLarger) {
    struct Case {
        const char* what;
        std::vector<QSizeF> sizes;
        double maxWidth;
        std::vector<std::vector<std::size_t>> rows;
        std::vector<double> widths;
    };
    const double spacing = 8;
    const Case cases[] = {
        {"nothing", {}, 100, {}, {}},
        {"all on one row", {{30, 10}, {30, 10}, {20, 10}}, 100, {{0, 1, 2}}, {96}},
        // 30 + 8 + 30 + 8 + 24 = 100: fits exactly.
        {"fits exactly", {{30, 10}, {30, 10}, {24, 10}}, 100, {{0, 1, 2}}, {100}},
        {"one point over wraps", {{30, 10}, {30, 10}, {25, 10}}, 100, {{0, 1}, {2}}, {68, 25}},
        {"wider than the width sits alone", {{30, 10}, {150, 10}, {30, 10}}, 100, {{0}, {1}, {2}}, {30, 150, 30}},
        {"first is wider, never squeezed", {{150, 10}}, 100, {{0}}, {150}},
        {"open width", {{300, 10}, {300, 10}}, std::numeric_limits<double>::infinity(), {{0, 1}}, {608}},
    };
    for (const auto& c : cases) {
        const auto rows = wrap::breakIntoRows(c.sizes, c.maxWidth, spacing);
        EXPECT_EQ(rowIndices(rows), c.rows) << c.what;
        std::vector<double> widths;
        for (const auto& row : rows)
            widths.push_back(row.width);
        EXPECT_EQ(widths, c.widths) << c.what;
    }
}

// An empty `proposed` means open width, so nothing wraps. The reported width is that of the widest
// row, not the offer, and is capped at the offer. At 80, 30 + 8 + 40 = 78 fits but another 8 + 50
// does not, giving height 20 + 6 + 12 = 38.
TEST(RowBreaker, SizeThatFits) {
    struct Case {
        const char* what;
        std::vector<QSizeF> sizes;
        std::optional<double> proposed;
        QSizeF expected;
    };
    const Case cases[] = {
        {"no items", {}, 100.0, {0, 0}},
        {"no items, open", {}, std::nullopt, {0, 0}},
        {"one row", {{30, 10}, {40, 20}}, 200.0, {78, 20}},
        {"open width takes the row", {{30, 10}, {40, 20}, {50, 12}}, std::nullopt, {136, 20}},
        // Rows 20 and 12 high with 6 between them.
        {"two rows", {{30, 10}, {40, 20}, {50, 12}}, 80.0, {78, 38}},
        {"an overwide item reports the offered width", {{150, 10}}, 100.0, {100, 10}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wrap::sizeThatFits(c.sizes, c.proposed, 8, 6), c.expected) << c.what;
}

TEST(RowBreaker, PlacesRowsLeftAlignedAndCentresEachItemOnItsRow) {
    const std::vector<QSizeF> sizes{{30, 10}, {40, 20}, {50, 12}};
    const auto frames = wrap::place(sizes, QRectF(5, 7, 80, 500), 8, 6);
    ASSERT_EQ(frames.size(), 3u);
    // The vertical offset is 7 + (20 - 10) / 2 = 12.
    EXPECT_EQ(frames[0], QRectF(5, 12, 30, 10));  // centred on the 20-high row
    EXPECT_EQ(frames[1], QRectF(43, 7, 40, 20));
    EXPECT_EQ(frames[2], QRectF(5, 33, 50, 12)); // 7 + 20 + 6
}

// Three children need 3 * 60 + 2 * 8 = 196. At 130 only two fit (128), so the height is 20 + 8 +
// 20 = 48 and the third child starts at y = 28. The minimum width is one child's, since rows can
// break down to single items.
TEST(WrapLayoutWidget, PlacesFixedSizeChildrenAndAnswersHeightForWidth) {
    QWidget host;
    auto* layout = new WrapLayout(&host, 8, 8);
    for (const int width : {60, 60, 60}) {
        auto* child = new QWidget(&host);
        child->setFixedSize(width, 20);
        layout->addWidget(child);
    }
    EXPECT_EQ(layout->sizeHint(), QSize(196, 20));
    EXPECT_EQ(layout->heightForWidth(200), 20);
    EXPECT_EQ(layout->heightForWidth(130), 48);
    EXPECT_EQ(layout->minimumSize().width(), 60);
    layout->setGeometry(QRect(0, 0, 130, 48));
    EXPECT_EQ(layout->itemAt(2)->geometry(), QRect(0, 28, 60, 20));
}

// Without a trailing part, its width and the 16 before it drop out: 200 + 16 + 24 = 240. An exact
// fit counts as wide, and the 12 enters none of these sums.
TEST(Fitting, WideArrangementNeedsItsIdealWidth) {
    struct Case {
        int lead;
        std::optional<int> trail;
        int offered;
        bool wide;
    };
    const fitting::Metrics header{16, 24, 12};
    // 200 + 16 + 24 + 16 + 100 = 356.
    const Case cases[] = {
        {200, 100, 356, true}, {200, 100, 355, false}, {200, std::nullopt, 240, true},
        {200, std::nullopt, 239, false}, {0, std::nullopt, 40, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitting::fitsWide(c.lead, c.trail, header, c.offered), c.wide) << c.lead << " " << c.offered;
}
