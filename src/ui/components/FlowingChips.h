#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QPushButton>
#include <QString>
#include <QWidget>

#include "ui/components/Motion.h"
#include "ui/components/Palette.h"

class QVariantAnimation;

namespace tolvane::ui {

// One capsule toggle of FlowingChips. Clicking it never changes its own look: the owner asks
// the caller's selection and sets `selected`.
class Chip final : public QPushButton {
    Q_OBJECT

public:
    Chip(const QString& item, const QString& symbol, QWidget* parent = nullptr);

    const QString& item() const { return item_; }
    bool isSelected() const { return isChecked(); }
    // With `ease`, the look blends from the old selection to the new one over its duration;
    // without, it changes at once.
    void setSelected(bool selected, std::optional<EaseOut> ease = std::nullopt);
    // How far the drawn look is from unselected (0) to selected (1).
    double selectionBlend() const { return blend_; }

    // Text and symbol colour, capsule fill, and outline (none when selected).
    struct Look {
        ColorToken text;
        ColorToken fill;
        std::optional<ColorToken> outline;
    };
    static Look lookFor(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void nextCheckState() override {}
    void paintEvent(QPaintEvent* event) override;

private:
    QString item_;
    QString symbol_;
    double blend_ = 0;
    QVariantAnimation* animation_ = nullptr;
};

// Short text choices as capsules that flow left to right and wrap. The caller owns the
// selection: `isSelected` answers for an item, `select` is called with a clicked item, and
// the chips ask `isSelected` again after each click (or when the caller calls `refresh`).
class FlowingChips final : public QWidget {
    Q_OBJECT

public:
    FlowingChips(std::vector<QString> items, std::map<QString, QString> symbols,
                 std::function<bool(const QString&)> isSelected, std::function<void(const QString&)> select,
                 QWidget* parent = nullptr);

    void refresh();
    const std::vector<Chip*>& chips() const { return chips_; }
    // A selection the user makes by clicking animates with `ease` (none by default, and never
    // while motion is reduced); `refresh` always shows the caller's selection at once.
    void setSelectionEase(std::optional<EaseOut> ease) { selectionEase_ = ease; }

private:
    void showSelection(std::optional<EaseOut> ease);

    std::function<bool(const QString&)> isSelected_;
    std::function<void(const QString&)> select_;
    std::vector<Chip*> chips_;
    std::optional<EaseOut> selectionEase_;
};

} // namespace tolvane::ui
