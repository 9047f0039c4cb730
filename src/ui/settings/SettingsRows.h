#pragma once

#include <QWidget>

#include "ui/components/Palette.h"

class QHBoxLayout;

namespace tolvane::ui {

class BusySpinner;
class PlainButton;
class TokenLabel;

// The pieces the settings page and its account panel are built from.
namespace settingsRows {

// A title over a wrapping detail, 3 apart: the left side of a setting row.
QWidget* titleDetail(const QString& title, const QString& detail, TokenLabel** detailLabel = nullptr);
// Title and detail on the left, flexible space, the control on the right; 12 above and below.
QWidget* settingRow(const QString& title, const QString& detail, QWidget* control,
                    TokenLabel** detailLabel = nullptr);
// A one-point rule in the hairline colour.
QWidget* divider();
// A rule, a spaced-out caption ("OR"), and a second rule sharing the width.
QWidget* captionDivider(const QString& caption);
// A text-only button in the accent colour, for links and light actions.
PlainButton* linkButton(const QString& title, const QFont& font, ColorToken color = ColorToken(Palette::accent()));

} // namespace settingsRows

// A turning ring beside an 11-point secondary text, 12 apart.
class ProgressRow final : public QWidget {
    Q_OBJECT

public:
    explicit ProgressRow(const QString& text, QWidget* parent = nullptr);
    QString text() const;
    QHBoxLayout* rowLayout() const { return layout_; }

private:
    TokenLabel* label_;
    BusySpinner* spinner_;
    QHBoxLayout* layout_;
};

} // namespace tolvane::ui
