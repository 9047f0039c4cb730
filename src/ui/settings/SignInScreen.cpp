#include "ui/settings/SignInScreen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "base/Text.h"
#include "base/async/TaskHandle.h"
#include "ui/components/CappedMessage.h"
#include "ui/components/Palette.h"
#include "ui/components/Theme.h"
#include "ui/settings/SignInBrandPanel.h"
#include "ui/settings/SignInControls.h"

namespace tolvane::ui {

namespace {

using Case = CustomerAccountState::Case;

constexpr int columnWidth = 340;
constexpr int columnPadding = 32;
constexpr int errorLines = 5;

void colour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& ink, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    colour(label, ink);
    return label;
}

QVBoxLayout* column(QWidget* widget, int spacing) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// ---- Tasks the screen starts and does not wait for ----

QCoro::Task<void> signInWithPassword(QPointer<AppModel> model, std::string email, std::string password) {
    if (model)
        co_await model->account().signInWithPassword(std::move(email), std::move(password));
}

QCoro::Task<void> signUp(QPointer<AppModel> model, std::string email, std::string password) {
    if (model)
        co_await model->account().signUp(std::move(email), std::move(password));
}

QCoro::Task<void> sendPasswordReset(QPointer<AppModel> model, std::string email) {
    if (model)
        co_await model->account().sendPasswordReset(std::move(email));
}

QCoro::Task<void> verifySignInCode(QPointer<AppModel> model, AccountCodeDestination destination, std::string code) {
    if (model)
        co_await model->account().verifySignInCode(std::move(destination), std::move(code));
}

QCoro::Task<std::string> sendEmailCode(QPointer<AppModel> model, std::string address) {
    if (!model)
        co_return address;
    co_return co_await model->account().sendEmailSignInCode(std::move(address));
}

QCoro::Task<std::string> sendPhoneCode(QPointer<AppModel> model, std::string number) {
    if (!model)
        co_return number;
    co_return co_await model->account().sendPhoneSignInCode(std::move(number));
}

void requestEmail(AppModel& model, const std::string& typed) {
    const std::string address = text::lowercased(text::trimmed(typed));
    QPointer<AppModel> target(&model);
    model.account().requestSignInCode(AccountCodeDestination::email(address),
                                      [target, address] { return sendEmailCode(target, address); });
}

void requestPhone(AppModel& model, const std::string& number) {
    QPointer<AppModel> target(&model);
    model.account().requestSignInCode(AccountCodeDestination::phone(number),
                                      [target, number] { return sendPhoneCode(target, number); });
}

} // namespace

SignInScreen::SignInScreen(AppModel& model, std::function<void()> onContinueOffline, QStringList arguments,
                           QWidget* parent)
    : QWidget(parent), model_(model), onContinueOffline_(std::move(onContinueOffline)),
      preview_(hasPreviewSignInFlag(arguments)) {
    setAutoFillBackground(true);
    QPalette canvas = palette();
    canvas.setColor(QPalette::Window, Palette::canvas().current());
    setPalette(canvas);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QPointer<AppModel> clockOwner(&model_);
    brand_ = new SignInBrandPanel([clockOwner] {
        return clockOwner ? clockOwner->services().wallClock->now() : std::chrono::system_clock::now();
    }, this);
    row->addWidget(brand_);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* panel = new QWidget;
    panel->setAutoFillBackground(true);
    panel->setPalette(canvas);
    auto* centre = new QHBoxLayout(panel);
    centre->setContentsMargins(columnPadding, 24, columnPadding, 24);
    auto* columnWidget = new QWidget(panel);
    columnWidget->setMaximumWidth(columnWidth);
    columnWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centre->addStretch(1);
    centre->addWidget(columnWidget, 100, Qt::AlignVCenter);
    centre->addStretch(1);
    scroll->setWidget(panel);
    row->addWidget(scroll, 1);

    auto* stack = column(columnWidget, 24);
    auto* header = new QWidget(columnWidget);
    auto* headerColumn = column(header, 8);
    QFont titleFont = signInSerifFont(32, QFont::DemiBold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
    title_ = plainLabel(QString(), titleFont, Palette::ink().current(), header);
    subtitle_ = plainLabel(QString(), signInFont(12.5), Palette::inkSecondary().current(), header);
    headerColumn->addWidget(title_);
    headerColumn->addWidget(subtitle_);
    stack->addWidget(header);
    auto* slot = new QWidget(columnWidget);
    contentSlot_ = column(slot, 0);
    stack->addWidget(slot);

    // The fields live as long as the screen, so typed text and focus survive a redraw; each
    // form places the ones it shows.
    auto makeField = [this](SignInField which, QString& text) {
        auto* field = new SignInTextField({which, QString(), QString(), SignInContentType::emailAddress}, this);
        field->hide();
        connect(field->edit(), &QLineEdit::textEdited, this, [this, &text](const QString& typed) {
            text = typed;
            refresh();
        });
        return field;
    };
    emailField_ = makeField(SignInField::email, email_);
    passwordField_ = makeField(SignInField::password, password_);
    phoneField_ = makeField(SignInField::phone, phone_);
    codeField_ = makeField(SignInField::code, code_);

    returnKey_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
    enterKey_ = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    for (QShortcut* key : {returnKey_, enterKey_}) {
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, &SignInScreen::pressPrimary);
    }

    connect(&model_, &AppModel::changed, this, [this](AppModel::Field changed) {
        switch (changed) {
        case AppModel::Field::accountState:
            // A typed password or code is no longer needed once the account is in.
            if (model_.account().accountState().kind() == Case::signedIn) {
                password_.clear();
                code_.clear();
                passwordField_->edit()->clear();
                codeField_->edit()->clear();
            }
            refresh();
            break;
        case AppModel::Field::accountSignInCapabilities:
        case AppModel::Field::accountRestoreFinished:
            refresh();
            break;
        default:
            break;
        }
    });
    connect(&model_.preferences(), &AppPreferences::accountChallengeCooldownUntilChanged, this,
            &SignInScreen::refresh);
    // Colours are set when the parts are made: a new appearance makes them again.
    connect(&Theme::instance(), &Theme::changed, this, [this, panel] {
        QPalette again = palette();
        again.setColor(QPalette::Window, Palette::canvas().current());
        setPalette(again);
        panel->setPalette(again);
        colour(title_, Palette::ink().current());
        colour(subtitle_, Palette::inkSecondary().current());
        builtKey_.clear();
        refresh();
    });
    refresh();
}

SignInScreen::~SignInScreen() = default;

SignInInputs SignInScreen::inputs() const {
    SignInInputs in;
    in.account = model_.account().accountState();
    in.capabilities = model_.account().accountSignInCapabilities();
    in.restoreFinished = model_.account().accountRestoreFinished();
    in.preview = preview_;
    in.mode = mode_;
    in.email = email_;
    in.password = password_;
    in.phone = phone_;
    in.code = code_;
    in.cooldownUntil = model_.preferences().accountChallengeCooldownUntil();
    in.now = model_.services().wallClock->now();
    return in;
}

SignInTextField* SignInScreen::field(SignInField which) const {
    switch (which) {
    case SignInField::email:
        return emailField_;
    case SignInField::password:
        return passwordField_;
    case SignInField::phone:
        return phoneField_;
    case SignInField::code:
        return codeField_;
    }
    return nullptr;
}

QAbstractButton* SignInScreen::primaryButton() const { return primary_.data(); }

QAbstractButton* SignInScreen::button(const QString& title) const {
    if (!content_)
        return nullptr;
    for (QAbstractButton* candidate : content_->findChildren<QAbstractButton*>())
        if (candidate->text() == title && candidate->isVisibleTo(const_cast<SignInScreen*>(this)))
            return candidate;
    return nullptr;
}

void SignInScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs the start-up sequence once per process; later calls return at once.
    model_.start();
}

void SignInScreen::refresh() {
    const SignInInputs in = inputs();
    view_ = signInView(in);
    brand_->setAccountOffered(in.preview || in.account.kind() != CustomerAccountState::Case::unavailable);
    title_->setText(view_.title);
    // One line: a longer title steps down from 32 to at most 26 before it would wrap.
    QFont titleFont = title_->font();
    for (int pixels = 32; pixels >= 26; --pixels) {
        titleFont.setPixelSize(pixels);
        if (QFontMetrics(titleFont).horizontalAdvance(view_.title) <= columnWidth)
            break;
    }
    title_->setFont(titleFont);
    subtitle_->setText(view_.subtitle);
    if (structureKey() != builtKey_)
        rebuild();
    updateLiveParts();
}

QString SignInScreen::structureKey() const {
    QStringList parts{QString::number(static_cast<int>(view_.content)), QString::number(static_cast<int>(mode_)),
                      view_.errorNotice.value_or(QStringLiteral("-")), view_.note.value_or(QStringLiteral("-")),
                      view_.busyText, view_.confirmationMessage,
                      QString::number(view_.showsApple), QString::number(view_.showsGoogle),
                      QString::number(view_.busyCancellable)};
    if (view_.codeDestination)
        parts << QString::number(static_cast<int>(view_.codeDestination->kind()))
              << QString::fromStdString(view_.codeDestination->value());
    return parts.join(QChar(0x1f));
}

void SignInScreen::updateLiveParts() {
    if (primaryCooldown_) {
        primaryCooldown_->setReady(view_.primary && view_.primary->enabled);
    } else if (primary_ && view_.primary) {
        primary_->setText(view_.primary->title);
        primary_->setEnabled(view_.primary->enabled);
    }
    if (sendAgain_)
        sendAgain_->refresh();
    const bool primaryShown = primary_ != nullptr;
    returnKey_->setEnabled(primaryShown);
    enterKey_->setEnabled(primaryShown);
}

void SignInScreen::pressPrimary() {
    if (!primary_ || !primary_->isEnabled() || !primary_->isVisible())
        return;
    if (primaryCooldown_)
        primaryCooldown_->refresh();
    if (primary_->isEnabled())
        primary_->click();
}

QWidget* SignInScreen::placeField(SignInField which, QWidget* parent) {
    SignInTextField* target = field(which);
    for (const SignInFieldSpec& spec : view_.fields)
        if (spec.field == which)
            target->apply(spec);
    target->setParent(parent);
    target->setAccessory(nullptr);
    target->show();
    return target;
}

void SignInScreen::rebuild() {
    builtKey_ = structureKey();
    // The fields outlive the content they were placed in.
    for (SignInTextField* kept : {emailField_, passwordField_, phoneField_, codeField_}) {
        kept->setAccessory(nullptr);
        kept->hide();
        kept->setParent(this);
    }
    if (content_) {
        // Later: the click that asked for the new content may still be running in it.
        contentSlot_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    primary_ = nullptr;
    primaryCooldown_ = nullptr;
    sendAgain_ = nullptr;

    auto* content = new QWidget;
    auto* layout = column(content, 16);
    switch (view_.content) {
    case SignInContent::forms:
        layout->addWidget(buildForms(content));
        break;
    case SignInContent::codeForm:
        layout->addWidget(buildCodeForm(content));
        break;
    case SignInContent::busy: {
        auto* busy = new BusyRow(view_.busyText, view_.busyCancellable, content);
        QPointer<AppModel> target(&model_);
        connect(busy, &BusyRow::cancelled, this, [target] {
            if (target)
                target->account().cancelBrowserSignIn();
        });
        layout->addWidget(busy);
        break;
    }
    case SignInContent::confirmation: {
        layout->addWidget(plainLabel(view_.confirmationMessage, signInFont(12), Palette::inkSecondary().current(),
                                     content));
        auto* back = makeLinkButton(QStringLiteral("Back to sign in"), content);
        connect(back, &QAbstractButton::clicked, this, &SignInScreen::returnToSignIn);
        layout->addWidget(back);
        break;
    }
    case SignInContent::continueButton: {
        auto* next = makePrimaryButton(QStringLiteral("Continue"), content);
        connect(next, &QAbstractButton::clicked, this, [this] {
            if (onContinueOffline_)
                onContinueOffline_();
        });
        primary_ = next;
        layout->addWidget(next);
        break;
    }
    }
    content_ = content;
    contentSlot_->addWidget(content);
    content->show();
}

QWidget* SignInScreen::buildForms(QWidget* parent) {
    auto* forms = new QWidget(parent);
    auto* items = column(forms, 16);

    if (view_.errorNotice) {
        // The wash is a box of its own with the words inset 12 on every side: padding in a
        // wrapping label's style sheet throws off the height Qt measures for it.
        auto* box = new QFrame(forms);
        box->setObjectName(QStringLiteral("signInError"));
        QColor wash = Palette::danger().current();
        wash.setAlphaF(0.08f);
        box->setStyleSheet(QStringLiteral("QFrame#signInError { background: %1; border-radius: 8px; }")
                               .arg(wash.name(QColor::HexArgb)));
        auto* boxLayout = column(box, 0);
        boxLayout->setContentsMargins(12, 12, 12, 12);
        // A service's message can run to pages; past a few lines it scrolls in its box, so
        // the form stays in view.
        const QFont noticeFont = signInFont(11.5);
        const QFontMetrics metrics(noticeFont);
        const int textHeight =
            metrics.boundingRect(QRect(0, 0, columnWidth - 24, 1 << 20), Qt::TextWordWrap, *view_.errorNotice)
                .height();
        if (textHeight > metrics.lineSpacing() * errorLines) {
            boxLayout->addWidget(new CappedMessage(*view_.errorNotice, noticeFont,
                                                   Palette::danger().current(), errorLines, box));
        } else {
            auto* notice = plainLabel(*view_.errorNotice, noticeFont, Palette::danger().current(), box);
            notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
            boxLayout->addWidget(notice);
        }
        items->addWidget(box);
    }
    if (view_.showsApple) {
        auto* apple = makeProviderButton(SocialSignInProvider::apple, forms);
        connect(apple, &QAbstractButton::clicked, this,
                [this] { model_.account().signInWithProvider(SocialSignInProvider::apple); });
        items->addWidget(apple);
    }
    if (view_.showsGoogle) {
        auto* google = makeProviderButton(SocialSignInProvider::google, forms);
        connect(google, &QAbstractButton::clicked, this,
                [this] { model_.account().signInWithProvider(SocialSignInProvider::google); });
        items->addWidget(google);
    }
    if (view_.showsSeparator)
        items->addWidget(new OrSeparator(QStringLiteral("or"), forms));

    auto* form = new QWidget(forms);
    auto* formItems = column(form, 12);
    for (const SignInFieldSpec& spec : view_.fields) {
        QWidget* placed = placeField(spec.field, form);
        formItems->addWidget(placed);
        if (spec.field == SignInField::password) {
            // The field outlives a change of mode: creating an account has nothing to forget.
            QWidget* forgot = nullptr;
            if (view_.showsForgot) {
                forgot = makeLinkButton(QStringLiteral("Forgot?"), nullptr);
                connect(static_cast<QAbstractButton*>(forgot), &QAbstractButton::clicked, this,
                        [this] { switchMode(SignInMode::resetPassword); });
            }
            field(SignInField::password)->setAccessory(forgot);
        }
    }
    if (view_.primary) {
        formItems->addSpacing(4);
        if (view_.primaryIsCooldown) {
            QPointer<AppModel> target(&model_);
            auto* send = new CooldownSendButton(
                mode_ == SignInMode::phoneCode ? QStringLiteral("Text me a sign-in code")
                                               : QStringLiteral("Email me a sign-in code"),
                CooldownSendButton::Style::primary,
                [target] { return target ? target->services().wallClock->now() : Date{}; },
                [target] { return target ? target->preferences().accountChallengeCooldownUntil() : std::nullopt; }, form);
            connect(send, &CooldownSendButton::triggered, this,
                    mode_ == SignInMode::phoneCode ? &SignInScreen::requestPhoneCode : &SignInScreen::requestEmailCode);
            primaryCooldown_ = send;
            primary_ = send->button();
            formItems->addWidget(send);
        } else {
            auto* submit = makePrimaryButton(view_.primary->title, form);
            connect(submit, &QAbstractButton::clicked, this, &SignInScreen::submitPasswordForm);
            primary_ = submit;
            formItems->addWidget(submit);
        }
    }
    if (view_.note) {
        auto* note = plainLabel(*view_.note, signInFont(10.5), Palette::inkTertiary().current(), form);
        formItems->addWidget(note);
    }
    items->addWidget(form);
    items->addWidget(buildFooter(forms));
    return forms;
}

QWidget* SignInScreen::buildFooter(QWidget* parent) {
    auto* footer = new QWidget(parent);
    auto* items = column(footer, 12);

    auto* methods = new QHBoxLayout;
    methods->setSpacing(8);
    if (view_.showsEmailCodeMethod) {
        auto* byEmail = makeMethodButton(QStringLiteral("envelope"), QStringLiteral("Email a sign-in code"), footer);
        connect(byEmail, &QAbstractButton::clicked, this, [this] { switchMode(SignInMode::emailCode); });
        methods->addWidget(byEmail, 1);
    }
    if (view_.showsPhoneMethod) {
        auto* byPhone = makeMethodButton(QStringLiteral("iphone"), QStringLiteral("Use my phone"), footer);
        connect(byPhone, &QAbstractButton::clicked, this, [this] { switchMode(SignInMode::phoneCode); });
        methods->addWidget(byPhone, 1);
    }
    items->addLayout(methods);

    auto* rule = new QWidget(footer);
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    QPalette rulePalette = rule->palette();
    rulePalette.setColor(QPalette::Window, Palette::hairline().current());
    rule->setPalette(rulePalette);
    items->addSpacing(4);
    items->addWidget(rule);
    items->addSpacing(4);

    auto* prompt = new QHBoxLayout;
    prompt->setSpacing(5);
    QLabel* promptText = plainLabel(view_.footerPrompt, signInFont(12), Palette::inkTertiary().current(), footer);
    promptText->setWordWrap(false);
    prompt->addWidget(promptText);
    auto* link = makeLinkButton(view_.footerLink, footer);
    const SignInMode target = view_.footerTarget;
    connect(link, &QAbstractButton::clicked, this, [this, target] { switchMode(target); });
    prompt->addWidget(link);
    prompt->addStretch(1);
    items->addLayout(prompt);

    if (view_.showsContinueOffline) {
        auto* offline = new LinkButton(QStringLiteral("Continue without an account"), signInFont(11.5),
                                       Palette::inkTertiary(), footer);
        connect(offline, &QAbstractButton::clicked, this, [this] {
            if (onContinueOffline_)
                onContinueOffline_();
        });
        items->addWidget(offline);
    }
    return footer;
}

QWidget* SignInScreen::buildCodeForm(QWidget* parent) {
    auto* form = new QWidget(parent);
    auto* items = column(form, 16);
    items->addWidget(placeField(SignInField::code, form));
    auto* verify = makePrimaryButton(QStringLiteral("Verify and sign in"), form);
    connect(verify, &QAbstractButton::clicked, this, &SignInScreen::verifyCode);
    primary_ = verify;
    items->addWidget(verify);

    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    QPointer<AppModel> target(&model_);
    auto* again = new CooldownSendButton(
        QStringLiteral("Send again"), CooldownSendButton::Style::link,
        [target] { return target ? target->services().wallClock->now() : Date{}; },
        [target] { return target ? target->preferences().accountChallengeCooldownUntil() : std::nullopt; }, form);
    connect(again, &CooldownSendButton::triggered, this, &SignInScreen::resendCode);
    sendAgain_ = again;
    row->addWidget(again);
    auto* other = makeLinkButton(QStringLiteral("Use another method"), form);
    connect(other, &QAbstractButton::clicked, this, &SignInScreen::returnToSignIn);
    row->addWidget(other);
    row->addStretch(1);
    items->addLayout(row);
    return form;
}

// ---- Actions ----

void SignInScreen::switchMode(SignInMode mode) {
    password_.clear();
    code_.clear();
    passwordField_->edit()->clear();
    codeField_->edit()->clear();
    mode_ = mode;
    if (model_.account().accountState().kind() == Case::failed)
        model_.account().setAccountState(CustomerAccountState::signedOut()); // refreshes through the model
    refresh();
}

void SignInScreen::returnToSignIn() {
    password_.clear();
    code_.clear();
    passwordField_->edit()->clear();
    codeField_->edit()->clear();
    mode_ = SignInMode::signIn;
    model_.account().setAccountState(CustomerAccountState::signedOut());
    refresh();
}

void SignInScreen::submitPasswordForm() {
    if (!passwordFormReady(inputs()))
        return;
    // Verifying first: the form gives way to progress (or, under the preview flag, its button
    // is disabled), so a second press cannot send a second request whose failure would
    // replace the first one's success.
    model_.account().setAccountState(CustomerAccountState::verifying());
    QPointer<AppModel> target(&model_);
    const std::string email = email_.toStdString();
    const std::string password = password_.toStdString();
    switch (mode_) {
    case SignInMode::resetPassword:
        TaskHandle::start([target, email](std::stop_token) { return sendPasswordReset(target, email); },
                          "password reset request");
        break;
    case SignInMode::signUp:
        TaskHandle::start([target, email, password](std::stop_token) { return signUp(target, email, password); },
                          "sign-up");
        break;
    default:
        TaskHandle::start(
            [target, email, password](std::stop_token) { return signInWithPassword(target, email, password); },
            "password sign-in");
        break;
    }
}

void SignInScreen::requestEmailCode() { requestEmail(model_, email_.toStdString()); }

void SignInScreen::requestPhoneCode() { requestPhone(model_, phone_.toStdString()); }

void SignInScreen::verifyCode() {
    const CustomerAccountState state = model_.account().accountState();
    if (state.kind() != Case::codeSent || !codeReady(code_))
        return;
    const AccountCodeDestination destination = *state.destination();
    model_.account().setAccountState(CustomerAccountState::verifying());
    QPointer<AppModel> target(&model_);
    const std::string code = code_.toStdString();
    TaskHandle::start(
        [target, destination, code](std::stop_token) { return verifySignInCode(target, destination, code); },
        "code verification");
}

void SignInScreen::resendCode() {
    const CustomerAccountState state = model_.account().accountState();
    if (state.kind() != Case::codeSent)
        return;
    const AccountCodeDestination destination = *state.destination();
    code_.clear();
    codeField_->edit()->clear();
    if (destination.kind() == AccountCodeDestination::Case::phone)
        requestPhone(model_, destination.value());
    else
        requestEmail(model_, destination.value());
}

} // namespace tolvane::ui
