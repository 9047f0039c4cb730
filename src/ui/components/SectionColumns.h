#pragma once

#include <vector>

#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

namespace tolvane::ui {

// Sections stacked in reading order in one column, or in two side by side when the page is
// wide enough: the first sections down the left, the rest down the right, split where the
// two columns come out closest in height.
class SectionColumns final : public QWidget {
    Q_OBJECT

public:
    SectionColumns(int spacing, int gap, QWidget* parent = nullptr);

    void addSection(QWidget* section);
    // 1 or 2; the split is found again whenever the width changes.
    void setColumnCount(int count);
    int columnCount() const { return count_; }
    // Splits the sections again, after one was shown or hidden (a hidden one takes no room).
    void rearrange();
    // The sections of column `index` (0 or 1), top to bottom.
    std::vector<QWidget*> column(int index) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();
    std::size_t balancedSplit(int columnWidth) const;

    std::vector<QWidget*> sections_;
    QHBoxLayout* row_;
    QVBoxLayout* columns_[2];
    int gap_;
    int count_ = 1;
    std::size_t split_ = 0; // sections before it go left; all of them with one column
    std::size_t arranged_ = 0;
};

} // namespace tolvane::ui
