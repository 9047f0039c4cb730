#pragma once

#include <optional>
#include <vector>

#include <QLayout>
#include <QRectF>
#include <QSizeF>

namespace tolvane::ui {

// Breaking a run of views into left-aligned rows, kept apart from widgets so it can be
// checked on its own. Sizes are the views' ideal sizes, in order.
namespace wrap {

struct Row {
    std::vector<std::size_t> indices;
    double width = 0;  // including the gaps between members
    double height = 0; // the tallest member's
};

// A view that does not fit beside the row's others starts a new row; one wider than
// `maxWidth` sits alone on its row and overflows it, never squeezed.
std::vector<Row> breakIntoRows(const std::vector<QSizeF>& sizes, double maxWidth, double spacing);
// The size the rows need under a proposed width; no width means an open proposal.
QSizeF sizeThatFits(const std::vector<QSizeF>& sizes, std::optional<double> proposedWidth, double spacing,
                    double lineSpacing);
// Each view's frame inside `bounds`: rows from the top, each view centred on its row's height.
std::vector<QRectF> place(const std::vector<QSizeF>& sizes, const QRectF& bounds, double spacing, double lineSpacing);

} // namespace wrap

// A layout that flows its items left to right and wraps them onto further rows, each item at
// its size hint. Its height follows its width.
class WrapLayout final : public QLayout {
    Q_OBJECT

public:
    explicit WrapLayout(QWidget* parent = nullptr, double spacing = 8, double lineSpacing = 8);
    ~WrapLayout() override;

    double horizontalSpacing() const { return spacing_; }
    double lineSpacing() const { return lineSpacing_; }

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return static_cast<int>(items_.size()); }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> itemSizes() const;

    std::vector<QLayoutItem*> items_;
    double spacing_;
    double lineSpacing_;
};

} // namespace tolvane::ui
