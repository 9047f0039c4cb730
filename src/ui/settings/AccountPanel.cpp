/*
 * Shows the account section and turns its buttons into account tasks. A model change runs refresh,
 * which computes a view from the account state and the typed form, then rebuilds the widgets if
 * their shape differs or else only updates them in place. Typing and the one-second ticker take
 * the shorter path through tick, which does not rebuild. Typed text lives in form_, outside the
 * widgets, and so survives a rebuild. Actions check the current view, start a task or set a state,
 * and see the outcome through the model's change signal.
 */
#include "ui/settings/AccountPanel.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "base/async/TaskHandle.h"
#include "ui/components/Buttons.h"
#include "ui/components/CappedMessage.h"
#include "ui/components/Controls.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Symbols.h"
#include "ui/components/Theme.h"
#include "ui/settings/SettingsRows.h"

namespace tolvane::ui {

namespace {

using Content = AccountPanelView::Content;

// As many lines of a failure as the sign-in screen shows before it scrolls.
constexpr int failureLines = 5;

// ---- The tasks the panel starts: parameters by value, the model through a QPointer ----

QCoro::Task<void> runPasswordForm(QPointer<AppModel> model, AccountPasswordMode mode, std::string email,
                                  std::string password) {
    // The pointer turns null once the model is destroyed, so a task that runs after that ends here
    // without an account call.
    if (!model)
        co_return;
    switch (mode) {
    case AccountPasswordMode::signIn:
        co_await model->account().signInWithPassword(std::move(email), std::move(password));
        break;
    case AccountPasswordMode::signUp:
        co_await model->account().signUp(std::move(email), std::move(password));
        break;
    case AccountPasswordMode::reset:
        // A reset needs the address alone; the password parameter stays unused.
        co_await model->account().sendPasswordReset(std::move(email));
        break;
    }
}

QCoro::Task<void> runVerify(QPointer<AppModel> model, AccountCodeDestination destination, std::string code) {
    if (model)
        co_await model->account().verifySignInCode(std::move(destination), std::move(code));
}

QCoro::Task<std::string> sendEmailCode(QPointer<AppModel> model, std::string address) {
    // Without a model there is nothing to send, and the sender gives an empty string instead of
    // failing.
    if (!model)
        co_return std::string();
    co_return co_await model->account().sendEmailSignInCode(std::move(address));
}

QCoro::Task<std::string> sendPhoneCode(QPointer<AppModel> model, std::string phone) {
    if (!model)
        co_return std::string();
    co_return co_await model->account().sendPhoneSignInCode(std::move(phone));
}

QCoro::Task<void> runAccountAction(QPointer<AppModel> model, int action) {
    if (!model)
        co_return;
    // 0 exports the data and every other number signs out; the buttons of the signed-in content
    // pass 0 and 1.
    if (action == 0)
        co_await model->account().exportAccountData();
    else
        co_await model->account().signOut();
}

// Sends nothing itself: it hands the account a sender to call for this destination. The lambdas
// copy the string although value is a reference, because a capture by value copies what the
// reference names; the sender may thus outlive the destination.
void requestCode(AppModel& model, const AccountCodeDestination& destination) {
    QPointer<AppModel> target(&model);
    const std::string& value = destination.value();
    AppAccount::CodeSender send;
    if (destination.kind() == AccountCodeDestination::Case::phone)
        send = [target, value] { return sendPhoneCode(target, value); };
    else
        send = [target, value] { return sendEmailCode(target, value); };
    model.account().requestSignInCode(destination, std::move(send));
}

// Makes the same address typed with stray spaces or capitals give the same destination.
QString trimmedLower(const QString& text) {
    return text.trimmed().toLower();
}

// The Google mark of the social row: a bold "G" in the label's colour.
QIcon letterIcon(const QString& letter, const QColor& colour) {
    QPixmap pixmap(QSize(32, 32));
    // A new pixmap holds undefined pixels, so it is cleared before the letter is drawn over it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(colour);
    painter.setFont(Fonts::system(26, QFont::Bold));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, letter);
    return QIcon(pixmap);
}

// A rounded border in the hairline colour (the accent while focused) over the control fill, so
// a field stands out on the card in every appearance.
void styleField(QLineEdit* field) {
    // The colours go into the style sheet as fixed text, so this must run again whenever the theme
    // changes. The HexArgb form keeps their transparency, which a plain colour name would drop.
    field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 6px; padding: 3px 6px; "
                                        "background: %2; color: %3; } QLineEdit:focus { border-color: %4; }")
                             .arg(Palette::hairline().current().name(QColor::HexArgb),
                                  Palette::fill().current().name(QColor::HexArgb),
                                  Palette::ink().current().name(QColor::HexArgb),
                                  Palette::accent().current().name(QColor::HexArgb)));
}

QLineEdit* makeField(const QString& accessibleName, const QString& placeholder, Qt::InputMethodHints hints,
                     int maximumWidth) {
    auto* field = new QLineEdit;
    styleField(field);
    // The field is the context of the connection, which therefore ends when a rebuild deletes the
    // field.
    QObject::connect(&Theme::instance(), &Theme::changed, field, [field] { styleField(field); });
    field->setAccessibleName(accessibleName);
    field->setPlaceholderText(placeholder);
    field->setInputMethodHints(hints);
    field->setMaximumWidth(maximumWidth);
    // The minimum must not exceed the maximum: a limit of 340 gives 200, and a limit of 150 would
    // give 150.
    field->setMinimumWidth(std::min(maximumWidth, 200));
    field->setMinimumHeight(28);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return field;
}

// The panel's content is rebuilt when any of this changes; the rest is set in place.
AccountPanelView shapeOf(AccountPanelView view) {
    // Blanks exactly the values that applyDynamic sets. A resend title that counts from 46 to 45
    // seconds thus leaves the shape equal, and the field being typed in keeps its focus. A value
    // newly handled in applyDynamic has to be blanked here too, or each change of it rebuilds the
    // panel; a value blanked here but not applied there would go stale on screen.
    view.primaryEnabled = false;
    view.codeSendTitle.clear();
    view.codeSendEnabled = false;
    view.verifyEnabled = false;
    view.resendTitle.clear();
    view.resendEnabled = false;
    return view;
}

// Gives back a plain widget without a parent, and its layout through the second parameter. The
// caller has to add the widget to a layout, which then takes it over.
QWidget* column(int spacing, QVBoxLayout** layout) {
    auto* widget = new QWidget;
    *layout = new QVBoxLayout(widget);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return widget;
}

TokenLabel* note(const QString& text) {
    auto* label = new TokenLabel(text, Fonts::system(10), Palette::inkTertiary());
    label->setWordWrap(true);
    return label;
}

} // namespace

AccountPanel::AccountPanel(AppModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    ticker_ = new QTimer(this);
    ticker_->setInterval(1000);
    connect(ticker_, &QTimer::timeout, this, &AccountPanel::tick);
    // Other fields of the model do not touch this panel, so their changes are let pass.
    connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
        if (field == AppModel::Field::accountState || field == AppModel::Field::accountSignInCapabilities ||
            field == AppModel::Field::accountRestoreFinished)
            refresh();
    });
    // A new cooldown changes only titles and enabled states, for which tick is enough.
    connect(&model.preferences(), &AppPreferences::accountChallengeCooldownUntilChanged, this, &AccountPanel::tick);
    // Set before the first refresh, so a panel opened on an account already signed in does not
    // take it for a fresh sign-in.
    lastState_ = model.account().accountState();
    refresh();
}

AccountPanel::~AccountPanel() = default;

// Uses the model without a check, so callers must test model_ first, as refresh and tick do.
AccountPanelInput AccountPanel::input() const {
    AccountPanelInput in;
    in.state = model_->account().accountState();
    in.capabilities = model_->account().accountSignInCapabilities();
    in.restoreFinished = model_->account().accountRestoreFinished();
    in.cooldownUntil = model_->preferences().accountChallengeCooldownUntil();
    // The time comes from the model's own clock service, so the countdown follows whatever clock
    // the app was given.
    in.now = model_->services().wallClock->now();
    return in;
}

// The full path, for changes that may need other widgets. The view is computed from the form after
// the secrets are cleared, so a rebuild does not put them back into a field.
void AccountPanel::refresh() {
    if (!model_)
        return;
    const CustomerAccountState& state = model_->account().accountState();
    // A signed-in account needs the typed secrets no more; nor does the next visitor of this page.
    if (state.kind() == CustomerAccountState::Case::signedIn &&
        lastState_.kind() != CustomerAccountState::Case::signedIn) {
        form_.password.clear();
        form_.code.clear();
    }
    lastState_ = state;
    view_ = accountPanelView(input(), form_);
    const AccountPanelView shape = shapeOf(view_);
    // Without built_, a first shape that happened to equal the default shape_ would leave the
    // panel empty.
    if (!built_ || !(shape == shape_)) {
        shape_ = shape;
        rebuild();
    }
    // Runs after a rebuild as well: the builders do not set the enabled state of the primary,
    // send, verify and resend buttons.
    applyDynamic();
    updateTicker();
}

// The short path for typing and for the ticker. It leaves the widgets standing, so the cursor and
// the focus stay where they are; a change that needs other widgets has to go through refresh.
void AccountPanel::tick() {
    if (!model_)
        return;
    view_ = accountPanelView(input(), form_);
    applyDynamic();
}

bool AccountPanel::isTicking() const {
    return ticker_->isActive();
}

void AccountPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The ticker stood still while the panel was hidden, so the countdown is brought up to date
    // before the first paint rather than up to a second later.
    tick();
    updateTicker();
}

void AccountPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTicker();
}

// Only the sign-in and code entry contents show a countdown, so the ticker rests in the others and
// while the panel is hidden.
void AccountPanel::updateTicker() {
    const bool counts = view_.content == Content::signIn || view_.content == Content::codeEntry;
    if (counts && isVisible()) {
        // Starting a running timer would begin its second anew, and frequent refreshes could then
        // hold the countdown back.
        if (!ticker_->isActive())
            ticker_->start();
    } else {
        ticker_->stop();
    }
}

// A pointer is null when the current content has no such control, so this may run with any
// content.
void AccountPanel::applyDynamic() {
    if (primary_)
        primary_->setEnabled(view_.primaryEnabled);
    if (codeSend_) {
        codeSend_->setText(view_.codeSendTitle);
        codeSend_->setEnabled(view_.codeSendEnabled);
    }
    if (verify_)
        verify_->setEnabled(view_.verifyEnabled);
    if (resend_) {
        resend_->setText(view_.resendTitle);
        resend_->setEnabled(view_.resendEnabled);
    }
}

void AccountPanel::rebuild() {
    built_ = true;
    if (content_) {
        // The old content may hold the button whose press brought us here.
        content_->hide();
        layout_->removeWidget(content_);
        content_->deleteLater();
    }
    // These point into the content now due for deletion. They are emptied before the builders run,
    // which fill in only what the new content has; a leftover pointer would make applyDynamic or
    // editEmail touch a deleted widget.
    emailFields_.clear();
    primary_ = apple_ = google_ = codeSend_ = verify_ = resend_ = nullptr;
    switch (view_.content) {
    case Content::progress:
        content_ = buildProgress();
        break;
    case Content::signIn:
        content_ = buildSignIn();
        break;
    case Content::codeEntry:
        content_ = buildCodeEntry();
        break;
    case Content::awaitingEmail:
        content_ = buildAwaitingEmail();
        break;
    case Content::signedIn:
        content_ = buildSignedIn();
        break;
    case Content::notConfigured:
        content_ = buildNotConfigured();
        break;
    }
    // The signed-in content is left out because it puts the same 12 above and below its row of
    // buttons only.
    if (view_.content != Content::signedIn)
        content_->setContentsMargins(0, 12, 0, 12);
    content_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    layout_->addWidget(content_);
    // At once, not at the next turn of the event loop: the new content's controls work now.
    content_->show();
}

QWidget* AccountPanel::buildProgress() {
    auto* row = new ProgressRow(view_.progressText);
    // The button exists only where the view offers it; the click goes straight to the account, and
    // the state change that follows brings the next content.
    if (view_.offersCancel) {
        QPushButton* cancel = settingsRows::linkButton(QStringLiteral("Cancel"), Fonts::system(11, QFont::Medium));
        connect(cancel, &QPushButton::clicked, this, [this] {
            if (model_)
                model_->account().cancelBrowserSignIn();
        });
        row->rowLayout()->addWidget(cancel, 0, Qt::AlignVCenter);
    }
    return row;
}

// Used for the password form and for code delivery. Each field joins emailFields_ so that
// editEmail can keep them alike, and starts from the stored address so that a rebuild loses no
// typing.
QLineEdit* AccountPanel::emailField() {
    QLineEdit* field = makeField(QStringLiteral("Email"), view_.emailPlaceholder,
                                 Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase, 340);
    field->setText(form_.email);
    // textEdited reports the user's typing only, not setText. With textChanged, copying the
    // address into the other field would call editEmail again.
    connect(field, &QLineEdit::textEdited, this, &AccountPanel::editEmail);
    emailFields_.append(field);
    return field;
}

// Builds from top to bottom: a failure if there is one, the password form, the two providers, then
// the code delivery. Buttons whose title or state changes later are kept in members for
// applyDynamic; the provider buttons get their enabled state here, so a change of it has to come
// as a new shape.
QWidget* AccountPanel::buildSignIn() {
    QVBoxLayout* panel = nullptr;
    QWidget* widget = column(12, &panel);
    if (view_.failure) {
        // A service's message can run to pages; as on the sign-in screen, past a few lines it
        // scrolls in place, so the form under it stays in view.
        panel->addWidget(new CappedMessage(*view_.failure, Fonts::style(TextStyle::caption),
                                           Palette::danger(), failureLines));
    }
    auto* intro = new TokenLabel(view_.intro, Fonts::system(11), Palette::inkSecondary());
    intro->setWordWrap(true);
    panel->addWidget(intro);

    // The password form.
    QVBoxLayout* passwordForm = nullptr;
    panel->addWidget(column(8, &passwordForm));
    auto* modes = new SegmentedPicker(QStringLiteral("Account action"));
    modes->setOptions(view_.passwordModes);
    modes->setCurrentIndex(view_.passwordModeIndex);
    modes->setMaximumPickerWidth(340);
    connect(modes, &SegmentedPicker::activated, this, &AccountPanel::choosePasswordMode);
    passwordForm->addWidget(modes, 0, Qt::AlignLeft);
    QLineEdit* email = emailField();
    // Return works even while the button is disabled, which is why submitPasswordForm checks
    // primaryEnabled itself.
    connect(email, &QLineEdit::returnPressed, this, &AccountPanel::submitPasswordForm);
    passwordForm->addWidget(email);
    if (view_.showsPassword) {
        QLineEdit* password = makeField(
            QStringLiteral("Password"), QStringLiteral("Password"),
            Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase, 340);
        password->setEchoMode(QLineEdit::Password);
        // Filled from the form, as a rebuild can happen while a password is half typed, for
        // instance when the code method changes.
        password->setText(form_.password);
        connect(password, &QLineEdit::textEdited, this, [this](const QString& text) {
            form_.password = text;
            tick();
        });
        connect(password, &QLineEdit::returnPressed, this, &AccountPanel::submitPasswordForm);
        passwordForm->addWidget(password);
    }
    if (view_.passwordRule)
        passwordForm->addWidget(note(*view_.passwordRule));
    primary_ = new StyledButton(ButtonKind::signal, view_.primaryTitle);
    connect(primary_, &QPushButton::clicked, this, &AccountPanel::submitPasswordForm);
    passwordForm->addWidget(primary_, 0, Qt::AlignLeft);
    if (view_.emailUnavailableNote)
        passwordForm->addWidget(note(*view_.emailUnavailableNote));

    panel->addWidget(settingsRows::captionDivider(QStringLiteral("OR")));

    // The social row: two halves of the width.
    auto* social = new QHBoxLayout;
    social->setSpacing(12);
    apple_ = new StyledButton(ButtonKind::quiet, QStringLiteral("Continue with Apple"));
    apple_->setIcon(symbolIcon(QStringLiteral("apple.logo")));
    google_ = new StyledButton(ButtonKind::quiet, QStringLiteral("Continue with Google"));
    google_->setIcon(letterIcon(QStringLiteral("G"), Palette::ink().current()));
    const std::tuple<QPushButton*, SocialSignInProvider, bool> providers[] = {
        {apple_, SocialSignInProvider::apple, view_.appleEnabled},
        {google_, SocialSignInProvider::google, view_.googleEnabled},
    };
    for (const auto& [button, provider, enabled] : providers) {
        button->setFont(Fonts::system(12, QFont::DemiBold));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setEnabled(enabled);
        // The provider is copied into the lambda, because the array it comes from is gone by the
        // time the button is clicked.
        connect(button, &QPushButton::clicked, this, [this, chosen = provider] {
            if (model_)
                model_->account().signInWithProvider(chosen);
        });
        // Equal stretch and an expanding width policy share the row evenly, however long the two
        // titles are.
        social->addWidget(button, 1);
    }
    panel->addLayout(social);
    if (view_.unavailableChoicesNote)
        panel->addWidget(note(*view_.unavailableChoicesNote));

    panel->addWidget(settingsRows::captionDivider(QStringLiteral("OR USE A SIGN-IN CODE")));
    auto* methods = new SegmentedPicker(QStringLiteral("Code delivery"));
    methods->setOptions(view_.codeMethods);
    methods->setCurrentIndex(view_.codeMethodIndex);
    methods->setMaximumPickerWidth(280);
    connect(methods, &SegmentedPicker::activated, this, [this](int index) {
        // Index 1 is the phone and any other index the e-mail. This needs refresh rather than
        // tick, since the row below takes a different field.
        form_.codeMethod = index == 1 ? AccountCodeMethod::phone : AccountCodeMethod::email;
        refresh();
    });
    panel->addWidget(methods, 0, Qt::AlignLeft);

    auto* codeRow = new QHBoxLayout;
    codeRow->setSpacing(12);
    QLineEdit* codeField = nullptr;
    // With e-mail chosen the panel has two address fields at once, both registered in
    // emailFields_.
    if (form_.codeMethod == AccountCodeMethod::email) {
        codeField = emailField();
    } else {
        codeField = makeField(QStringLiteral("Phone number"), view_.codeFieldPlaceholder,
                              Qt::ImhDialableCharactersOnly, 340);
        codeField->setText(form_.phone);
        connect(codeField, &QLineEdit::textEdited, this, [this](const QString& text) {
            form_.phone = text;
            tick();
        });
    }
    codeRow->addWidget(codeField, 1);
    codeSend_ = new StyledButton(ButtonKind::quiet, view_.codeSendTitle);
    connect(codeSend_, &QPushButton::clicked, this, &AccountPanel::sendCode);
    codeRow->addWidget(codeSend_, 0);
    codeRow->addStretch(0);
    panel->addLayout(codeRow);
    panel->addWidget(note(view_.codeNote));
    return widget;
}

// Shown while a code is awaited. The typed code is kept in the form, and each edit runs tick so
// that the verify button follows what has been typed.
QWidget* AccountPanel::buildCodeEntry() {
    QVBoxLayout* panel = nullptr;
    QWidget* widget = column(12, &panel);
    auto* prompt = new TokenLabel(view_.codePrompt, Fonts::system(11), Palette::inkSecondary());
    prompt->setWordWrap(true);
    panel->addWidget(prompt);

    auto* entry = new QHBoxLayout;
    entry->setSpacing(12);
    QLineEdit* code = makeField(QStringLiteral("Sign-in code"), QStringLiteral("Sign-in code"),
                                Qt::ImhPreferNumbers | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText, 220);
    code->setText(form_.code);
    connect(code, &QLineEdit::textEdited, this, [this](const QString& text) {
        form_.code = text;
        tick();
    });
    // As in the password form, Return and the button share one slot, and verifyCode repeats the
    // check the disabled button would make.
    connect(code, &QLineEdit::returnPressed, this, &AccountPanel::verifyCode);
    entry->addWidget(code, 1);
    verify_ = new StyledButton(ButtonKind::quiet, QStringLiteral("Verify and sign in"));
    connect(verify_, &QPushButton::clicked, this, &AccountPanel::verifyCode);
    entry->addWidget(verify_);
    entry->addStretch(0);
    panel->addLayout(entry);

    auto* more = new QHBoxLayout;
    more->setSpacing(12);
    // The title given here is only the first one; applyDynamic replaces it as the cooldown counts
    // down.
    resend_ = settingsRows::linkButton(view_.resendTitle, Fonts::system(12, QFont::Medium));
    connect(resend_, &QPushButton::clicked, this, &AccountPanel::resendCode);
    more->addWidget(resend_);
    QPushButton* another =
        settingsRows::linkButton(QStringLiteral("Use another method"), Fonts::system(12, QFont::Medium));
    connect(another, &QPushButton::clicked, this, &AccountPanel::useAnotherMethod);
    more->addWidget(another);
    more->addStretch(1);
    panel->addLayout(more);
    return widget;
}

QWidget* AccountPanel::buildAwaitingEmail() {
    QVBoxLayout* panel = nullptr;
    QWidget* widget = column(12, &panel);
    auto* message = new TokenLabel(view_.message, Fonts::system(11), Palette::inkSecondary());
    message->setWordWrap(true);
    panel->addWidget(message);
    auto* back = new StyledButton(ButtonKind::quiet, QStringLiteral("Back to sign in"));
    connect(back, &QPushButton::clicked, this, &AccountPanel::backToSignIn);
    panel->addWidget(back, 0, Qt::AlignLeft);
    return widget;
}

QWidget* AccountPanel::buildSignedIn() {
    QVBoxLayout* panel = nullptr;
    // No spacing, so the row and its divider lie flush; the buttons bring their own margins.
    QWidget* widget = column(0, &panel);
    panel->addWidget(new LabelValueRow(QStringLiteral("Signed in"), view_.accountLabel, false));
    panel->addWidget(settingsRows::divider());
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 12, 0, 12);
    actions->setSpacing(12);
    auto* exportButton = new StyledButton(ButtonKind::quiet, QStringLiteral("Export cloud data"));
    connect(exportButton, &QPushButton::clicked, this, [this] {
        // The task gets its own guarded pointer to the model instead of the panel, so closing the
        // page does not leave it with a deleted object.
        QPointer<AppModel> target(model_);
        TaskHandle::start([target](std::stop_token) { return runAccountAction(target, 0); }, "account export");
    });
    actions->addWidget(exportButton);
    actions->addStretch(1);
    QPushButton* signOut =
        settingsRows::linkButton(QStringLiteral("Sign out"), Fonts::system(13), ColorToken(Palette::ink()));
    connect(signOut, &QPushButton::clicked, this, [this] {
        // Dropped before the sign-out starts, so the sign-in form that follows does not come up
        // with the old password filled in.
        form_.password.clear();
        QPointer<AppModel> target(model_);
        TaskHandle::start([target](std::stop_token) { return runAccountAction(target, 1); }, "sign-out");
    });
    actions->addWidget(signOut);
    QPushButton* remove = settingsRows::linkButton(QStringLiteral("Delete cloud account"), Fonts::system(13),
                                                   ColorToken(Palette::danger()));
    // The panel deletes no account itself: it only passes the wish on through deletionRequested.
    connect(remove, &QPushButton::clicked, this, &AccountPanel::deletionRequested);
    actions->addWidget(remove);
    panel->addLayout(actions);
    return widget;
}

QWidget* AccountPanel::buildNotConfigured() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);
    layout->addWidget(settingsRows::titleDetail(view_.title, view_.detail), 1, Qt::AlignVCenter);
    layout->addWidget(new StatusLabel(view_.status, StatusLabel::Tone::neutral), 0, Qt::AlignVCenter);
    return row;
}

// ---- Actions ----

void AccountPanel::editEmail(const QString& text) {
    form_.email = text;
    // Both e-mail fields edit the one address.
    for (QLineEdit* field : std::as_const(emailFields_))
        if (field->text() != text)
            field->setText(text);
    // Runs once both fields hold the new text. The comparison above spares the field being typed
    // in, where setText would move the cursor to the end.
    tick();
}

void AccountPanel::choosePasswordMode(int index) {
    // The index is used as the value of the enum, so the picker's options must keep the enum's
    // order. Out of range values go to the nearest end: -1 becomes 0 and 5 becomes 2.
    const auto mode = static_cast<AccountPasswordMode>(std::clamp(index, 0, 2));
    if (mode == form_.passwordMode)
        return;
    form_.passwordMode = mode;
    // A password typed for one mode is not carried into another. Choosing the current mode again
    // returns above and keeps it.
    form_.password.clear();
    refresh();
}

void AccountPanel::submitPasswordForm() {
    // Tests the same view the button was drawn from, as Return in either field also leads here.
    // Once the view has moved on from the sign-in content, a second press does nothing.
    if (!model_ || view_.content != Content::signIn || !view_.primaryEnabled)
        return;
    const AccountPasswordMode mode = form_.passwordMode;
    const std::string email = form_.email.toStdString();
    // A reset sends no password, so none is handed to the task.
    const std::string password = mode == AccountPasswordMode::reset ? std::string() : form_.password.toStdString();
    // Set before the task starts, so the state already says verifying when the request goes out.
    model_->account().setAccountState(CustomerAccountState::verifying());
    QPointer<AppModel> target(model_);
    // The lambda keeps copies, and the coroutine takes its parameters by value: its frame owns the
    // strings even after the lambda is gone.
    TaskHandle::start([target, mode, email, password](
                          std::stop_token) { return runPasswordForm(target, mode, email, password); },
                      "account password form");
}

void AccountPanel::sendCode() {
    if (!model_ || view_.content != Content::signIn || !view_.codeSendEnabled)
        return;
    // The address is trimmed and lowercased here, while the phone number goes on as typed.
    if (form_.codeMethod == AccountCodeMethod::email)
        requestCode(*model_, AccountCodeDestination::email(trimmedLower(form_.email).toStdString()));
    else
        requestCode(*model_, AccountCodeDestination::phone(form_.phone.toStdString()));
}

void AccountPanel::verifyCode() {
    if (!model_ || !view_.verifyEnabled)
        return;
    // Taken before verifying replaces the state that names it.
    const AccountCodeDestination* sentTo = model_->account().accountState().destination();
    // Both are required: the state must still be the one that waits for a code, and it must name
    // where that code went.
    if (model_->account().accountState().kind() != CustomerAccountState::Case::codeSent || !sentTo)
        return;
    // A copy, because the pointer leads into the account state that the next lines replace.
    const AccountCodeDestination destination = *sentTo;
    const std::string code = form_.code.toStdString();
    model_->account().setAccountState(CustomerAccountState::verifying());
    QPointer<AppModel> target(model_);
    TaskHandle::start([target, destination, code](std::stop_token) { return runVerify(target, destination, code); },
                      "sign-in code check");
}

void AccountPanel::resendCode() {
    if (!model_ || !view_.resendEnabled)
        return;
    // The code goes again to the destination held in the state, not to what the form says now.
    const AccountCodeDestination* sentTo = model_->account().accountState().destination();
    if (model_->account().accountState().kind() != CustomerAccountState::Case::codeSent || !sentTo)
        return;
    form_.code.clear();
    // Builds a new destination of the same kind, so requestCode does not work on an object inside
    // the state it may cause to change.
    if (sentTo->kind() == AccountCodeDestination::Case::phone)
        requestCode(*model_, AccountCodeDestination::phone(sentTo->value()));
    else
        requestCode(*model_,
                    AccountCodeDestination::email(trimmedLower(QString::fromStdString(sentTo->value())).toStdString()));
}

void AccountPanel::useAnotherMethod() {
    // Only the code is dropped; the address and the phone number stay in the form for the next
    // try. The signed-out state brings the sign-in content back through the model's change signal.
    form_.code.clear();
    if (model_)
        model_->account().setAccountState(CustomerAccountState::signedOut());
}

void AccountPanel::backToSignIn() {
    form_.password.clear();
    form_.passwordMode = AccountPasswordMode::signIn;
    if (model_)
        model_->account().setAccountState(CustomerAccountState::signedOut());
    // The mode and the password belong to the form, whose changes the model does not announce, so
    // the panel has to refresh itself.
    refresh();
}

} // namespace tolvane::ui
