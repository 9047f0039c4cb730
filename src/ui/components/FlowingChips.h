#pragma once

#include <functional>
#include <map>
#include <vector>

#include <QPushButton>
#include <QString>
#include <QWidget>

#include "ui/components/Palette.h"

namespace tolvane::ui {

// One capsule toggle of FlowingChips. Clicking it never changes its own look: the owner asks
// the caller's selection and sets `selected`.
class Chip final : public QPushButton {
    Q_OBJECT

public:
    Chip(const QString& item, const QString& symbol, QWidget* parent = nullptr);

    const QString& item() const { return item_; }
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected) { setChecked(selected); }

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

private:
    std::function<bool(const QString&)> isSelected_;
    std::function<void(const QString&)> select_;
    std::vector<Chip*> chips_;
};

} // namespace tolvane::ui
