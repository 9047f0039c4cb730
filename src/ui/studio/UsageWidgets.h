#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <QIcon>
#include <QString>
#include <QDate>
#include <QWidget>

#include "ui/components/Palette.h"
#include "ui/studio/UsageFigures.h"

// The drawn parts of the Insights page. Each is one element for assistive technologies, named
// by the sentence it stands for; the geometry comes from usage::geometry.
class QPainter;

namespace tolvane::ui {

class TokenLabel;

// The colour of a heat-map day (and of the legend's swatches).
QColor rhythmColor(std::int64_t words);

// An application's icon from its desktop entry: an absolute file path, else a name in the
// desktop's icon theme. Null when neither gives one.
QIcon applicationIcon(const std::string& icon);

// The letter the drawn tile of an application without an icon shows: the first letter or digit
// of its name in upper case ("M" for "mousepad"); empty when the name has none.
QString applicationInitial(const QString& name);
// That tile: a rounded square in one of the design's colours, the same for a name every time,
// with the initial in the ink colour.
void paintApplicationTile(QPainter& painter, const QRectF& rect, const QString& name);

// A section's title in capitals over a hairline rule.
class UsageSectionLabel final : public QWidget {
    Q_OBJECT

public:
    explicit UsageSectionLabel(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

// The pace bar and its legend: how fast the user speaks against typing.
class UsagePaceBlock final : public QWidget {
    Q_OBJECT

public:
    explicit UsagePaceBlock(QWidget* parent = nullptr);
    void setPace(std::int64_t wordsPerMinute, const QString& label);
    std::int64_t wordsPerMinute() const { return wordsPerMinute_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t wordsPerMinute_ = 0;
};

// The bar beside the two lines of time saved.
class UsageTimeSavedRow final : public QWidget {
    Q_OBJECT

public:
    explicit UsageTimeSavedRow(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

private:
    TokenLabel* title_;
};

// One application of "Where you dictate": position, icon, name, share.
class UsageApplicationRow final : public QWidget {
    Q_OBJECT

public:
    UsageApplicationRow(int position, QString name, QIcon icon, const usage::ApplicationWords& words,
                        bool isLast, QWidget* parent = nullptr);
    const QString& name() const { return name_; }
    // Whether the desktop gave an icon; without one the row draws the application's tile.
    bool hasIcon() const { return !icon_.isNull(); }
    const usage::ApplicationWords& words() const { return words_; }
    bool isLast() const { return isLast_; }
    // The share bar's filled part, in the row's coordinates.
    QRectF shareBarRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lineHeight() const;

    int position_;
    QString name_;
    QIcon icon_;
    usage::ApplicationWords words_;
    bool isLast_;
};

// Fourteen weeks of days, oldest column first, with its legend: the rows named by their
// weekdays (every other one) and today's cell ringed, so the grid reads without a guide.
class UsageHeatMap final : public QWidget {
    Q_OBJECT

public:
    explicit UsageHeatMap(QWidget* parent = nullptr);
    // `lastDay`: the day of the last cell, today.
    void setCells(const std::array<std::int64_t, usage::rhythmDays>& cells, const QString& label,
                  QDate lastDay = QDate::currentDate());
    // The weekday names beside the rows, top to bottom; empty where a row is not named.
    std::array<QString, 7> rowLabels() const;
    const std::array<std::int64_t, usage::rhythmDays>& cells() const { return cells_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int labelWidth() const;

    std::array<std::int64_t, usage::rhythmDays> cells_{};
    QDate lastDay_ = QDate::currentDate();
};

// A large number and a small word after it, on one baseline ("3 days in a row").
class UsageNumberLine final : public QWidget {
    Q_OBJECT

public:
    explicit UsageNumberLine(QWidget* parent = nullptr);
    void setLine(const QString& number, const QString& unit);
    const QString& number() const { return number_; }
    const QString& unit() const { return unit_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString number_;
    QString unit_;
};

} // namespace tolvane::ui
