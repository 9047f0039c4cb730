#include "ui/components/FlowingChips.h"

#include "ui/components/Buttons.h"
#include "ui/components/Shapes.h"
#include "ui/components/Symbols.h"
#include "ui/components/Theme.h"
#include "ui/components/WrapLayout.h"

#include <cmath>

#include <QAccessibleWidget>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>

namespace tolvane::ui {

namespace {
constexpr int symbolPixels = 11;
constexpr int textPixels = 13;
constexpr int symbolGap = 6;
constexpr int paddingX = 16;
constexpr int paddingY = 9;
// Qt reports a checkable button as a check box; a chip is a button that is on or off.
class ChipAccessible final : public QAccessibleWidget {
public:
    explicit ChipAccessible(Chip* chip) : QAccessibleWidget(chip, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return chip()->accessibleName();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = chip()->isSelected();
        state.pressed = chip()->isDown();
        return state;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction() && chip()->isEnabled())
            chip()->click();
    }

private:
    Chip* chip() const { return static_cast<Chip*>(widget()); }
};

QAccessibleInterface* chipAccessibility(const QString& className, QObject* object) {
    if (className == QLatin1String("tolvane::ui::Chip") && object && object->isWidgetType())
        return new ChipAccessible(static_cast<Chip*>(object));
    return nullptr;
}

} // namespace

Chip::Chip(const QString& item, const QString& symbol, QWidget* parent)
    : QPushButton(item, parent), item_(item), symbol_(symbol) {
    static const bool accessibilityInstalled = [] {
        QAccessible::installFactory(chipAccessibility);
        return true;
    }();
    (void)accessibilityInstalled;
    setCheckable(true);
    setFont(Fonts::system(textPixels));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(item);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Chip::setSelected(bool selected, std::optional<EaseOut> ease) {
    setChecked(selected);
    const double target = selected ? 1.0 : 0.0;
    if (animation_)
        animation_->stop();
    if (!ease || blend_ == target) {
        blend_ = target;
        update();
        return;
    }
    if (!animation_) {
        animation_ = makeEaseOutAnimation(*ease, this);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            blend_ = value.toDouble();
            update();
        });
    }
    animation_->setDuration(static_cast<int>(std::lround(ease->duration * 1000.0)));
    // From wherever the look is now, so that a quick second click turns it back smoothly.
    animation_->setStartValue(blend_);
    animation_->setEndValue(target);
    animation_->start();
}

Chip::Look Chip::lookFor(bool selected) {
    if (selected)
        return {Palette::canvas(), Palette::accent(), std::nullopt};
    return {Palette::ink(), Palette::surface(), ColorToken(Palette::hairline())};
}

QSize Chip::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(item_);
    int height = metrics.height();
    if (!symbol_.isEmpty()) {
        width += symbolPixels + symbolGap;
        height = std::max(height, symbolPixels);
    }
    return {width + 2 * paddingX, height + 2 * paddingY};
}

void Chip::paintEvent(QPaintEvent*) {
    const Look off = lookFor(false);
    const Look on = lookFor(true);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    painter.fillPath(capsule(bounds), mixColors(off.fill.current(), on.fill.current(), blend_));
    if (off.outline && blend_ < 1.0) {
        // The outline fades out as the accent fill comes in.
        QColor outline = off.outline->current();
        outline.setAlphaF(static_cast<float>(outline.alphaF() * (1.0 - blend_)));
        painter.strokePath(capsule(bounds.adjusted(0.5, 0.5, -0.5, -0.5)), QPen(outline, 1.0));
    }
    if (isDown())
        painter.fillPath(capsule(bounds), QColor::fromRgbF(0, 0, 0, 0.06f));

    const QColor text = mixColors(off.text.current(), on.text.current(), blend_);
    qreal x = paddingX;
    if (!symbol_.isEmpty()) {
        const QPixmap symbol = tintedSymbol(symbol_, symbolPixels, text, devicePixelRatioF());
        if (!symbol.isNull())
            painter.drawPixmap(QPointF(x, (height() - symbolPixels) / 2.0), symbol);
        x += symbolPixels + symbolGap;
    }
    painter.setPen(text);
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, width() - x - paddingX + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, item_);
    if (showsFocusRing(*this))
        painter.strokePath(capsule(bounds.adjusted(1, 1, -1, -1)), QPen(Palette::accent().current(), 2));
}

FlowingChips::FlowingChips(std::vector<QString> items, std::map<QString, QString> symbols,
                           std::function<bool(const QString&)> isSelected, std::function<void(const QString&)> select,
                           QWidget* parent)
    : QWidget(parent), isSelected_(std::move(isSelected)), select_(std::move(select)) {
    auto* layout = new WrapLayout(this, 8, 8);
    for (const QString& item : items) {
        const auto symbol = symbols.find(item);
        auto* chip = new Chip(item, symbol == symbols.end() ? QString() : symbol->second, this);
        layout->addWidget(chip);
        chips_.push_back(chip);
        connect(chip, &QPushButton::clicked, this, [this, item] {
            // The caller may rebuild its screen, and with it these chips, inside `select`.
            const auto select = select_;
            const QPointer<FlowingChips> self(this);
            if (select)
                select(item);
            if (self)
                self->showSelection(self->selectionEase_);
        });
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    refresh();
}

void FlowingChips::refresh() {
    showSelection(std::nullopt);
}

void FlowingChips::showSelection(std::optional<EaseOut> ease) {
    if (Theme::instance().reduceMotion())
        ease.reset();
    for (Chip* chip : chips_) {
        const bool selected = isSelected_ && isSelected_(chip->item());
        if (chip->isSelected() != selected) {
            chip->setSelected(selected, ease);
            QAccessible::State changed;
            changed.checked = true;
            QAccessibleStateChangeEvent event(chip, changed);
            QAccessible::updateAccessibility(&event);
        }
    }
}

} // namespace tolvane::ui
