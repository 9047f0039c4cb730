#pragma once

#include <functional>
#include <optional>

#include <QBasicTimer>
#include <QLineEdit>
#include <QWidget>

#include "base/Clock.h"
#include "ui/settings/SignInViewState.h"
#include "ui/settings/TactileButtonStyle.h"

class QLabel;
class QVariantAnimation;

namespace tolvane::ui {

// What a field's content type asks of input methods (no auto-capitals in addresses, digits
// for a code, nothing remembered or predicted from a password).
Qt::InputMethodHints inputMethodHints(SignInContentType type);

// A label over a frameless line edit in a drawn rounded frame: a hairline border at rest, an
// accent border and a soft halo once it has focus, eased in and out.
class SignInTextField final : public QWidget {
    Q_OBJECT

public:
    SignInTextField(const SignInFieldSpec& spec, QWidget* parent = nullptr);

    // Placeholder, content type and masking as the form asks; the text is left alone.
    void apply(const SignInFieldSpec& spec);
    // The "Forgot?" link at the end of the label row (nullptr removes it).
    void setAccessory(QWidget* accessory);

    QLineEdit* edit() const { return edit_; }
    SignInField field() const { return field_; }
    // 0 at rest, 1 with focus; between while the change eases.
    double focusProgress() const { return focus_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Frame;
    void setFocused(bool focused);
    void restyle();

    SignInField field_;
    QLabel* label_ = nullptr;
    QWidget* accessory_ = nullptr;
    Frame* frame_ = nullptr;
    QLineEdit* edit_ = nullptr;
    double focus_ = 0;
    QVariantAnimation* animation_ = nullptr;
};

// The solid buttons of the screen.
TactileButton* makePrimaryButton(const QString& title, QWidget* parent = nullptr);
TactileButton* makeMethodButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);
TactileButton* makeProviderButton(SocialSignInProvider provider, QWidget* parent = nullptr);
// A link in the accent colour at 12 pixels ("Forgot?", "Create one", "Use another method").
LinkButton* makeLinkButton(const QString& title, QWidget* parent = nullptr);

// A spinner and a progress text; "Cancel" after them when the row can be called off.
class BusyRow final : public QWidget {
    Q_OBJECT

public:
    BusyRow(const QString& message, bool cancellable, QWidget* parent = nullptr);
    LinkButton* cancelButton() const { return cancel_; }

signals:
    void cancelled();

private:
    LinkButton* cancel_ = nullptr;
};

// A hairline, an upper-cased tracked label, a hairline.
class OrSeparator final : public QWidget {
    Q_OBJECT

public:
    explicit OrSeparator(const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
};

// A button that counts down the sign-in code cooldown: while it runs the label reads "Try
// again in 46s" and the button is disabled; it looks again every second while shown.
class CooldownSendButton final : public QWidget {
    Q_OBJECT

public:
    enum class Style { primary, link };
    using Now = std::function<Date()>;
    using Until = std::function<std::optional<Date>()>;

    CooldownSendButton(const QString& title, Style style, Now now, Until until, QWidget* parent = nullptr);

    // Whether the form allows sending; the link style ignores it.
    void setReady(bool ready);
    QAbstractButton* button() const { return button_; }
    bool isCoolingDown() const { return coolingDown_; }
    bool isTicking() const { return timer_.isActive(); }
    // Reads the clock and the cooldown again.
    void refresh();

signals:
    void triggered();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QString title_;
    Style style_;
    Now now_;
    Until until_;
    bool ready_ = false;
    bool coolingDown_ = false;
    QAbstractButton* button_ = nullptr;
    QBasicTimer timer_;
};

} // namespace tolvane::ui
