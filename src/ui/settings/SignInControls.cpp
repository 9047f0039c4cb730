#include "ui/settings/SignInControls.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "ui/components/Controls.h"
#include "ui/components/Motion.h"
#include "ui/components/Symbols.h"
#include "ui/components/Theme.h"
#include "ui/settings/AccountCooldown.h"
#include "ui/settings/GoogleMark.h"

namespace tolvane::ui {

namespace {

constexpr double cornerRadius = 8;

QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

int lineHeight(const QFont& font) { return static_cast<int>(std::ceil(QFontMetricsF(font).height())); }

void fillRounded(QPainter& painter, const QRectF& bounds, const QColor& colour) {
    QPainterPath path;
    path.addRoundedRect(bounds, cornerRadius, cornerRadius);
    painter.fillPath(path, colour);
}

void strokeRounded(QPainter& painter, const QRectF& bounds, const QColor& colour, double width) {
    const double inset = width / 2;
    painter.setPen(QPen(colour, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), cornerRadius - inset, cornerRadius - inset);
}

// A symbol and a title centred together in `bounds`.
void drawIconAndTitle(QPainter& painter, const QRectF& bounds, const QPixmap& icon, double iconSize,
                      double iconLift, double spacing, const QFont& font, const QColor& colour, const QString& title) {
    const double textWidth = QFontMetricsF(font).horizontalAdvance(title);
    const double total = iconSize + spacing + textWidth;
    const double left = bounds.center().x() - total / 2;
    const QRectF iconRect(left, bounds.center().y() - iconSize / 2 - iconLift, iconSize, iconSize);
    if (!icon.isNull())
        painter.drawPixmap(iconRect, icon, QRectF(QPointF(0, 0), icon.size()));
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QRectF(left + iconSize + spacing, bounds.top(), textWidth + 2, bounds.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, title);
}

} // namespace

Qt::InputMethodHints inputMethodHints(SignInContentType type) {
    switch (type) {
    case SignInContentType::emailAddress:
        return Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText;
    case SignInContentType::password:
    case SignInContentType::newPassword:
        return Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText;
    case SignInContentType::telephoneNumber:
        return Qt::ImhDialableCharactersOnly | Qt::ImhNoPredictiveText;
    case SignInContentType::oneTimeCode:
        return Qt::ImhPreferNumbers | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData;
    }
    return Qt::ImhNone;
}

// ---- The labelled field ----

// The drawn frame around the line edit: the surface, then the border, with the halo's outer
// half outside it.
class SignInTextField::Frame final : public QWidget {
public:
    static constexpr int haloRoom = 3;

    Frame(SignInTextField& owner, QWidget* parent) : QWidget(parent), owner_(owner) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF field = QRectF(rect()).adjusted(haloRoom, haloRoom, -haloRoom, -haloRoom);
        const double focus = owner_.focus_;
        if (focus > 0) {
            painter.setPen(QPen(withOpacity(Palette::accent().current(), 0.22 * focus), 5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(field, cornerRadius, cornerRadius);
        }
        fillRounded(painter, field, Palette::surface().current());
        const QColor hairline = Palette::hairline().current();
        const QColor accent = Palette::accent().current();
        const QColor border = QColor::fromRgbF(
            static_cast<float>(hairline.redF() + (accent.redF() - hairline.redF()) * focus),
            static_cast<float>(hairline.greenF() + (accent.greenF() - hairline.greenF()) * focus),
            static_cast<float>(hairline.blueF() + (accent.blueF() - hairline.blueF()) * focus),
            static_cast<float>(hairline.alphaF() + (accent.alphaF() - hairline.alphaF()) * focus));
        strokeRounded(painter, field, border, 1 + focus);
    }

private:
    SignInTextField& owner_;
};

SignInTextField::SignInTextField(const SignInFieldSpec& spec, QWidget* parent)
    : QWidget(parent), field_(spec.field) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6 - Frame::haloRoom);

    auto* labelRow = new QHBoxLayout;
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->setSpacing(8);
    label_ = new QLabel(spec.label, this);
    label_->setFont(signInFont(11.5, QFont::Medium));
    labelRow->addWidget(label_);
    labelRow->addStretch(1);
    column->addLayout(labelRow);

    frame_ = new Frame(*this, this);
    auto* inside = new QHBoxLayout(frame_);
    inside->setContentsMargins(Frame::haloRoom + 12, Frame::haloRoom + 11, Frame::haloRoom + 12, Frame::haloRoom + 11);
    edit_ = new QLineEdit(frame_);
    edit_->setFrame(false);
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    edit_->setAccessibleName(spec.label);
    edit_->installEventFilter(this);
    inside->addWidget(edit_);
    column->addWidget(frame_);
    // The frame keeps room for the halo around the field; the label lines up with the field.
    label_->setContentsMargins(Frame::haloRoom, 0, 0, 0);

    animation_ = makeEaseOutAnimation(Palette::quickEaseOut(), this);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        focus_ = value.toDouble();
        frame_->update();
    });
    apply(spec);
    restyle();
}

void SignInTextField::apply(const SignInFieldSpec& spec) {
    label_->setText(spec.label);
    edit_->setAccessibleName(spec.label);
    edit_->setPlaceholderText(spec.placeholder);
    const bool secret = spec.contentType == SignInContentType::password ||
                        spec.contentType == SignInContentType::newPassword;
    edit_->setEchoMode(secret ? QLineEdit::Password : QLineEdit::Normal);
    edit_->setInputMethodHints(ui::inputMethodHints(spec.contentType));
    if (spec.contentType == SignInContentType::oneTimeCode) {
        QFont code = QFont(QStringLiteral("monospace"));
        code.setStyleHint(QFont::Monospace);
        code.setPixelSize(17);
        code.setWeight(QFont::Medium);
        edit_->setFont(code);
    } else {
        edit_->setFont(signInFont(13.5));
    }
}

void SignInTextField::setAccessory(QWidget* accessory) {
    auto* row = static_cast<QHBoxLayout*>(static_cast<QVBoxLayout*>(layout())->itemAt(0)->layout());
    if (accessory_) {
        row->removeWidget(accessory_);
        accessory_->hide();
        accessory_->deleteLater();
    }
    accessory_ = accessory;
    if (accessory_) {
        accessory_->setParent(this);
        row->addWidget(accessory_, 0, Qt::AlignVCenter);
        accessory_->show();
    }
}

bool SignInTextField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        setFocused(event->type() == QEvent::FocusIn);
    return QWidget::eventFilter(watched, event);
}

void SignInTextField::setFocused(bool focused) {
    const double target = focused ? 1.0 : 0.0;
    animation_->stop();
    if (Theme::instance().reduceMotion() || !isVisible()) {
        focus_ = target;
        frame_->update();
        return;
    }
    animation_->setStartValue(focus_);
    animation_->setEndValue(target);
    animation_->start();
}

void SignInTextField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
}

void SignInTextField::restyle() {
    QPalette labelPalette = label_->palette();
    labelPalette.setColor(QPalette::WindowText, Palette::inkSecondary().current());
    label_->setPalette(labelPalette);
    QPalette editPalette = edit_->palette();
    editPalette.setColor(QPalette::Text, Palette::ink().current());
    editPalette.setColor(QPalette::Base, Qt::transparent);
    editPalette.setColor(QPalette::PlaceholderText, Palette::inkTertiary().current());
    edit_->setPalette(editPalette);
}

// ---- Buttons ----

TactileButton* makePrimaryButton(const QString& title, QWidget* parent) {
    const QFont font = signInFont(13.5, QFont::DemiBold);
    auto face = [font](QPainter& painter, const QRectF& bounds, bool enabledLook, const QString& text) {
        fillRounded(painter, bounds, enabledLook ? Palette::brandPanelRaised() : Palette::fill().current());
        painter.setFont(font);
        painter.setPen(enabledLook ? Palette::paper() : Palette::inkTertiary().current());
        painter.drawText(bounds, Qt::AlignCenter, text);
    };
    return new TactileButton(title, face, lineHeight(font) + 26, parent);
}

TactileButton* makeMethodButton(const QString& symbol, const QString& title, QWidget* parent) {
    const QFont font = signInFont(12.5, QFont::Medium);
    auto face = [font, symbol](QPainter& painter, const QRectF& bounds, bool, const QString& text) {
        fillRounded(painter, bounds, Palette::surface().current());
        strokeRounded(painter, bounds, Palette::hairline().current(), 1);
        const QColor ink = Palette::inkSecondary().current();
        const QPixmap icon = tintedSymbol(symbol, 14, ink, painter.device()->devicePixelRatioF());
        drawIconAndTitle(painter, bounds, icon, 14, 0, 7, font, ink, text);
    };
    return new TactileButton(title, face, lineHeight(font) + 18, parent);
}

TactileButton* makeProviderButton(SocialSignInProvider provider, QWidget* parent) {
    const QFont font = signInFont(13.5, QFont::Medium);
    const bool apple = provider == SocialSignInProvider::apple;
    const QString title = apple ? QStringLiteral("Continue with Apple") : QStringLiteral("Continue with Google");
    auto face = [font, apple](QPainter& painter, const QRectF& bounds, bool, const QString& text) {
        fillRounded(painter, bounds, apple ? QColor(Qt::black) : QColor(Qt::white));
        if (!apple)
            strokeRounded(painter, bounds, QColor::fromRgbF(0.855f, 0.863f, 0.878f), 1);
        if (apple) {
            const QPixmap logo = tintedSymbol(QStringLiteral("apple.logo"), 17, Qt::white,
                                              painter.device()->devicePixelRatioF());
            drawIconAndTitle(painter, bounds, logo, 17, 1, 10, font, Qt::white, text);
            return;
        }
        const double markSize = 17;
        const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
        const double left = bounds.center().x() - (markSize + 10 + textWidth) / 2;
        paintGoogleMark(painter, QRectF(left, bounds.center().y() - markSize / 2, markSize, markSize));
        painter.setFont(font);
        painter.setPen(QColor::fromRgbF(0.24f, 0.25f, 0.26f));
        painter.drawText(QRectF(left + markSize + 10, bounds.top(), textWidth + 2, bounds.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    return new TactileButton(title, face, lineHeight(font) + 24, parent);
}

LinkButton* makeLinkButton(const QString& title, QWidget* parent) {
    return new LinkButton(title, signInFont(12), Palette::accent(), parent);
}

// ---- Busy row ----

BusyRow::BusyRow(const QString& message, bool cancellable, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new BusySpinner(message, this, 16), 0, Qt::AlignVCenter);
    auto* text = new QLabel(message, this);
    text->setFont(signInFont(12));
    text->setTextFormat(Qt::PlainText);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, Palette::inkSecondary().current());
    text->setPalette(palette);
    row->addWidget(text, 0, Qt::AlignVCenter);
    if (cancellable) {
        cancel_ = makeLinkButton(QStringLiteral("Cancel"), this);
        connect(cancel_, &QAbstractButton::clicked, this, &BusyRow::cancelled);
        row->addWidget(cancel_, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
}

// ---- Or separator ----

OrSeparator::OrSeparator(const QString& label, QWidget* parent) : QWidget(parent), label_(label.toUpper()) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(label);
}

QSize OrSeparator::sizeHint() const {
    QFont font = signInFont(9, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    return {static_cast<int>(QFontMetricsF(font).horizontalAdvance(label_)) + 40, lineHeight(font)};
}

void OrSeparator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont font = signInFont(9, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    const double labelWidth = QFontMetricsF(font).horizontalAdvance(label_);
    const double middle = std::floor(height() / 2.0);
    const double labelLeft = (width() - labelWidth) / 2;
    const QColor rule = Palette::hairline().current();
    painter.fillRect(QRectF(0, middle, std::max(0.0, labelLeft - 12), 1), rule);
    painter.fillRect(QRectF(labelLeft + labelWidth + 12, middle, std::max(0.0, width() - labelLeft - labelWidth - 12), 1),
                     rule);
    painter.setFont(font);
    painter.setPen(Palette::inkTertiary().current());
    painter.drawText(QRectF(labelLeft, 0, labelWidth + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
}

// ---- Cooldown send button ----

CooldownSendButton::CooldownSendButton(const QString& title, Style style, Now now, Until until, QWidget* parent)
    : QWidget(parent), title_(title), style_(style), now_(std::move(now)), until_(std::move(until)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (style_ == Style::primary) {
        button_ = makePrimaryButton(title, this);
    } else {
        button_ = new LinkButton(title, signInFont(12), Palette::accent(), this);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    layout->addWidget(button_);
    setFocusProxy(button_);
    connect(button_, &QAbstractButton::clicked, this, &CooldownSendButton::triggered);
    refresh();
}

void CooldownSendButton::setReady(bool ready) {
    ready_ = ready;
    refresh();
}

void CooldownSendButton::refresh() {
    const std::int64_t remaining = remainingCooldownSeconds(until_(), now_());
    coolingDown_ = remaining > 0;
    const QString label = cooldownButtonLabel(title_, remaining);
    if (button_->text() != label) {
        button_->setText(label);
        button_->updateGeometry();
    }
    const bool enabled = !coolingDown_ && (style_ == Style::link || ready_);
    button_->setEnabled(enabled);
    if (auto* link = qobject_cast<LinkButton*>(button_))
        link->setColour(coolingDown_ ? ColorToken(Palette::inkTertiary()) : ColorToken(Palette::accent()));
    button_->update();
}

void CooldownSendButton::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    timer_.start(1000, this);
}

void CooldownSendButton::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void CooldownSendButton::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    refresh();
}

} // namespace tolvane::ui
