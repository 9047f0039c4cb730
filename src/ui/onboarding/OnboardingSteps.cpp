#include "ui/onboarding/OnboardingSteps.h"

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/OnboardingCoordinator.h"
#include "app/PermissionActions.h"
#include "app/PermissionCenter.h"
#include "ui/components/Buttons.h"
#include "ui/components/Controls.h"
#include "ui/components/FlowingChips.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Palette.h"
#include "ui/components/PermissionRequests.h"
#include "ui/components/PermissionRow.h"
#include "ui/components/Shapes.h"
#include "ui/components/Symbols.h"
#include "ui/components/Theme.h"
#include "ui/onboarding/OnboardingLogic.h"
#include "ui/onboarding/OnboardingScreen.h"
#include "ui/onboarding/OnboardingSession.h"
#include "ui/onboarding/StepBlocks.h"
#include "ui/onboarding/StepPage.h"
#include "ui/onboarding/StepTexts.h"
#include "ui/onboarding/tutorial/TutorialWidgets.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

namespace logic = onboarding;

QString qtext(const std::string& value) {
    return QString::fromStdString(value);
}

QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A symbol in a colour token, redrawn with the appearance.
class Symbol final : public QLabel {
public:
    Symbol(QString symbol, int pixels, ColorToken color, QWidget* parent)
        : QLabel(parent), pixels_(pixels) {
        setFixedSize(pixels, pixels);
        set(std::move(symbol), color);
        connect(&Theme::instance(), &Theme::changed, this, [this] { apply(); });
    }
    void set(QString symbol, ColorToken color) {
        symbol_ = std::move(symbol);
        color_ = color;
        apply();
    }

private:
    void apply() { setPixmap(tintedSymbol(symbol_, pixels_, color_.current(), devicePixelRatioF())); }
    QString symbol_;
    int pixels_;
    ColorToken color_;
};

class HairlineDivider final : public QWidget {
public:
    explicit HairlineDivider(QWidget* parent) : QWidget(parent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::hairline().current()); }
};

// ---- Welcome ----

class WelcomeStep final : public QWidget {
public:
    explicit WelcomeStep(OnboardingSession& session) : session_(session) {
        AppPreferences& prefs = session_.model().preferences();
        stack_ = column(this, regularSpacing);
        auto* stack = stack_;
        markAsCompactable(this);

        auto* heading = new QWidget(this);
        auto* headingStack = column(heading, 16);
        auto* title = new TokenLabel(QString(), Palette::displaySerif(), Palette::ink(), heading);
        markAsHeading(title);
        title->setWordWrap(true);
        title->setText(QStringLiteral("Write at the speed of thought."));
        headingStack->addWidget(title);
        auto* subtitle = wrappingLabel(QStringLiteral("Set up your shortcut, choose how much polish you want, and try "
                                                      "one real dictation. It takes about four minutes."),
                                       Fonts::system(16), Palette::inkSecondary(), heading);
        subtitle->setMaximumWidth(650);
        addWidthLimited(headingStack, subtitle);
        stack->addWidget(heading);

        journey_ = new VoiceJourneyAnimation(QString(), QString(), this);
        stack->addWidget(journey_);

        auto* points = new QWidget(this);
        auto* row = new QHBoxLayout(points);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(32);
        struct Point {
            const char* symbol;
            const char* title;
            const char* detail;
        };
        for (const Point& p :
             {Point{"cursorarrow.motionlines", "Speak anywhere",
                    "Use the same held shortcut in messages, documents, browsers, and code editors."},
              Point{"slider.horizontal.3", "Choose the edit",
                    "Keep exact wording or ask for a stronger rewrite without changing your meaning."},
              Point{"chart.xyaxis.line", "See the evidence",
                    "Speed, engine, cost, reliability, and polish outcomes stay one click away."}}) {
            auto* pointColumn = new QWidget(points);
            pointColumn->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            auto* pointStack = column(pointColumn, 12);
            pointStacks_.push_back(pointStack);
            const WelcomePoint point = makeWelcomePoint(QString::fromUtf8(p.symbol), QString::fromUtf8(p.title),
                                                        QString::fromUtf8(p.detail), pointColumn);
            pointStack->addWidget(point.symbol);
            pointStack->addWidget(point.title);
            pointStack->addWidget(point.detail);
            pointStack->addStretch(1);
            row->addWidget(pointColumn, 1, Qt::AlignTop);
        }
        stack->addWidget(points);

        OnboardingSession* s = &session_;
        actions_ = new StepActions({}, QStringLiteral("Set up Tolvane"), [s] { s->moveTo(OnboardingStage::interview); },
                                   true, this);
        stack->addWidget(actions_, 0, Qt::AlignLeft);

        connect(&prefs, &AppPreferences::speechModelIDChanged, this, [this] { refresh(); });
        connect(&prefs, &AppPreferences::cleanupLevelChanged, this, [this] { refresh(); });
        refresh();
    }

protected:
    bool event(QEvent* event) override {
        // Closer together only where the screen finds that this lets the whole step, "Set up
        // Tolvane" included, fit the panel (a notice strip at the least window size).
        if (event->type() == QEvent::DynamicPropertyChange) {
            const bool compact = isCompact(*this);
            stack_->setSpacing(compact ? compactSpacing : regularSpacing);
            for (QVBoxLayout* pointStack : pointStacks_)
                pointStack->setSpacing(compact ? 6 : 12);
        }
        return QWidget::event(event);
    }

private:
    static constexpr int regularSpacing = 32;
    static constexpr int compactSpacing = 18;

    void refresh() {
        const AppPreferences& prefs = session_.model().preferences();
        journey_->setModels(logic::selectedSpeechModelName(prefs.speechModelID()),
                            logic::levelDisplayName(prefs.cleanupLevel()));
    }

    OnboardingSession& session_;
    QVBoxLayout* stack_;
    std::vector<QVBoxLayout*> pointStacks_;
    VoiceJourneyAnimation* journey_;
    StepActions* actions_;
};

// ---- About you ----

TokenLabel* questionTitle(const QString& text, QWidget* parent) {
    QFont font = Palette::titleSerif();
    font.setPixelSize(19);
    auto* label = new TokenLabel(QString(), font, Palette::ink(), parent);
    markAsHeading(label);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

std::unique_ptr<QWidget> makeInterview(OnboardingSession& session) {
    AppPreferences* prefs = &session.model().preferences();
    OnboardingCoordinator* coordinator = &session.model().onboarding();

    auto* referral = new QWidget;
    auto* referralStack = column(referral, 16);
    referralStack->addWidget(questionTitle(QStringLiteral("How did you find Tolvane?"), referral));
    auto* referralChips = new FlowingChips(
        referralSources(), {},
        [prefs](const QString& label) { return prefs->onboardingReferralSource() == label.toStdString(); },
        [prefs](const QString& label) {
            const bool chosen = prefs->onboardingReferralSource() == label.toStdString();
            prefs->setOnboardingReferralSource(chosen ? std::nullopt : std::optional(label.toStdString()));
        },
        referral);
    referralChips->setSelectionEase(Palette::quickEaseOut());
    referralStack->addWidget(referralChips);

    auto* contexts = new QWidget;
    auto* contextStack = column(contexts, 16);
    contextStack->addWidget(questionTitle(QStringLiteral("Where do you spend your typing?"), contexts));
    contextStack->addWidget(
        new TokenLabel(QStringLiteral("Pick as many as fit."), Fonts::system(12), Palette::inkTertiary(), contexts));
    std::vector<QString> labels;
    std::map<QString, QString> symbols;
    for (const WritingContextOption& option : writingContextOptions()) {
        labels.push_back(option.label);
        symbols.emplace(option.label, option.symbol);
    }
    auto* contextChips = new FlowingChips(
        labels, symbols,
        [prefs](const QString& label) {
            const auto chosen = prefs->onboardingWritingContexts();
            return std::find(chosen.begin(), chosen.end(), label.toStdString()) != chosen.end();
        },
        [coordinator](const QString& label) { coordinator->toggleWritingContext(label.toStdString()); }, contexts);
    contextChips->setSelectionEase(Palette::quickEaseOut());
    contextStack->addWidget(contextChips);

    OnboardingSession* s = &session;
    auto* actions = new StepActions([s] { s->moveTo(OnboardingStage::welcome); }, QStringLiteral("Continue"),
                                    [s] { s->moveTo(OnboardingStage::permissions); });
    return std::make_unique<StepPage>(
        QStringLiteral("Two quick questions."),
        QStringLiteral("Neither is required. They help shape what Tolvane suggests once you are set up."),
        std::vector<QWidget*>{referral, contexts, actions});
}

// ---- Permissions ----

// The numbered disc of a guided permission step.
class StepNumber final : public QWidget {
public:
    StepNumber(int number, QWidget* parent) : QWidget(parent), number_(number) {
        setFixedSize(24, 24);
        setAccessibleName(QString::number(number));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::accent().current());
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(Palette::canvas().current());
        painter.setFont(Fonts::monospace(11, QFont::Bold));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
    }

private:
    int number_;
};

// The permissions aside: what each permission is for, ticked once allowed.
class SummaryCard final : public QWidget {
public:
    explicit SummaryCard(QWidget* parent = nullptr) : QWidget(parent) {
        auto* padding = new QVBoxLayout(this);
        padding->setContentsMargins(24, 24, 24, 24);
        auto* list = new QWidget(this);
        auto* listStack = column(list, 16);
        title_ = wrappingLabel(QStringLiteral("Three permissions, three narrow jobs"),
                               Fonts::system(13, QFont::DemiBold), Palette::ink(), list);
        listStack->addWidget(title_);
        // The guided steps number on-device speech 4: with that engine the list names it too,
        // so a step numbered 4 never stands beside a list of three.
        std::vector<logic::SummaryRow> summaries = logic::permissionSummaryRows();
        summaries.push_back({PermissionKind::speechRecognition, QStringLiteral("On-device speech"),
                             QStringLiteral("waveform"), QStringLiteral("Recognizes speech on this computer.")});
        for (const logic::SummaryRow& summary : summaries) {
            auto* row = new QWidget(list);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(12);
            auto* iconHost = new QWidget(row);
            iconHost->setFixedWidth(18);
            auto* iconLine = new QHBoxLayout(iconHost);
            iconLine->setContentsMargins(0, 0, 0, 0);
            auto* icon = new Symbol(summary.symbol, 13, Palette::inkSecondary(), iconHost);
            iconLine->addWidget(icon, 0, Qt::AlignHCenter | Qt::AlignTop);
            line->addWidget(iconHost, 0, Qt::AlignTop);
            line->addWidget(new TitleDetailPair(summary.title, summary.detail, 12, 11, 2, row), 1);
            auto* pair = row->findChild<TitleDetailPair*>();
            pair->title()->setFont(Fonts::system(12, QFont::Medium));
            pair->detail()->setColor(Palette::inkTertiary());
            listStack->addWidget(row);
            rows_.push_back({summary, row, icon});
        }
        padding->addWidget(new FootnotedBlock(
            list,
            QStringLiteral(
                "Secure fields are always blocked. Screenshots and whole-window capture are never part of dictation."),
            this));
        padding->addStretch(1);
        new CardOutline(this, 0.7);
    }

    void setAllowed(PermissionKind kind, bool allowed) {
        for (Row& row : rows_) {
            if (row.summary.kind != kind)
                continue;
            row.icon->set(allowed ? QStringLiteral("checkmark.circle.fill") : row.summary.symbol,
                          allowed ? ColorToken(Palette::success()) : ColorToken(Palette::inkSecondary()));
            row.widget->setAccessibleName(logic::summaryRowAccessibleName(row.summary, allowed));
        }
    }

    void setOnDeviceSpeech(bool used) {
        title_->setText(used ? QStringLiteral("Four permissions, four narrow jobs")
                             : QStringLiteral("Three permissions, three narrow jobs"));
        for (Row& row : rows_)
            if (row.summary.kind == PermissionKind::speechRecognition)
                row.widget->setVisible(used);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(continuousRoundedRect(QRectF(rect()), 16), Palette::surface().current());
    }

private:
    struct Row {
        logic::SummaryRow summary;
        QWidget* widget;
        Symbol* icon;
    };
    TokenLabel* title_;
    std::vector<Row> rows_;
};

class PermissionsStep final : public QWidget {
public:
    PermissionsStep(OnboardingSession& session, std::shared_ptr<SleepSource> sleeps)
        : session_(session), sleeps_(std::move(sleeps)) {
        auto* surface = new SectionSurface;
        guidedHost_ = surface;

        banner_ = new QWidget;
        auto* bannerRow = new QHBoxLayout(banner_);
        bannerRow->setContentsMargins(0, 0, 0, 0);
        bannerRow->setSpacing(12);
        spinner_ = new BusySpinner(QStringLiteral("Installing speech assets"), banner_);
        downloadIcon_ = new Symbol(QStringLiteral("arrow.down.circle"), 16, Palette::warning(), banner_);
        bannerText_ = wrappingLabel(QString(), Fonts::system(12), Palette::inkSecondary(), banner_);
        bannerButton_ = new StyledButton(ButtonKind::quiet, QStringLiteral("Install assets"), banner_);
        bannerRow->addWidget(spinner_, 0, Qt::AlignVCenter);
        bannerRow->addWidget(downloadIcon_, 0, Qt::AlignVCenter);
        bannerRow->addWidget(bannerText_, 1, Qt::AlignVCenter);
        bannerRow->addWidget(bannerButton_, 0, Qt::AlignVCenter);
        connect(bannerButton_, &QPushButton::clicked, this, [this] {
            if (session_.model().engines().isInstallingAppleSpeechAssets())
                session_.model().engines().cancelAppleSpeechAssetInstall();
            else
                session_.model().engines().enableAppleSpeech();
        });

        restart_ = new QWidget;
        auto* restartRow = new QHBoxLayout(restart_);
        restartRow->setContentsMargins(0, 0, 0, 0);
        restartRow->setSpacing(12);
        restartRow->addWidget(new Symbol(QStringLiteral("arrow.clockwise.circle"), 16, Palette::warning(), restart_), 0,
                              Qt::AlignVCenter);
        restartNotice_ = wrappingLabel(
            QStringLiteral("Permissions are set. Tolvane needs a quick restart before your shortcut will work \u2014 "
                           "the desktop only connects it to accessibility when the app starts. You'll come right back "
                           "here."),
            Fonts::system(12), Palette::inkSecondary(), restart_);
        restartRow->addWidget(restartNotice_, 1, Qt::AlignVCenter);

        OnboardingSession* s = &session_;
        actions_ = new StepActions([s] { s->moveTo(OnboardingStage::welcome); }, QString(), [this] { forward(); });

        summary_ = new SummaryCard;
        page_ = new StepPage(QStringLiteral("Give Tolvane only what it needs."),
                             QStringLiteral("Your desktop controls these permissions. Tolvane checks each one live and "
                                            "explains exactly why it is required."),
                             {surface, banner_, restart_, actions_}, summary_, this);
        auto* layout = column(this, 0);
        layout->addWidget(page_);
        setMaximumWidth(page_->maximumWidth());

        AppModel& model = session_.model();
        PermissionCenter& permissions = model.permissions();
        for (auto signal : {&PermissionCenter::microphoneChanged, &PermissionCenter::accessibilityChanged,
                            &PermissionCenter::inputMonitoringChanged, &PermissionCenter::speechRecognitionChanged})
            connect(&permissions, signal, this, [this] { refresh(); });
        connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
            using F = AppModel::Field;
            if (field == F::permissionsGrantedWhileRunning || field == F::isInstallingAppleSpeechAssets ||
                field == F::speechAvailability || field == F::modelSetupStatus)
                refresh();
        });
        connect(&model.preferences(), &AppPreferences::speechModelIDChanged, this, [this] { refresh(); });
        refresh();
    }

    StepPage* page() const { return page_; }

private:
    logic::PermissionInputs inputs() const {
        AppModel& model = session_.model();
        const PermissionCenter& p = model.permissions();
        logic::PermissionInputs in;
        in.microphone = p.microphone();
        in.accessibility = p.accessibility();
        in.inputMonitoring = p.inputMonitoring();
        in.speechRecognition = p.speechRecognition();
        in.usesOnDeviceSpeech = model.engines().usesAppleSpeech();
        in.onDeviceSpeechAvailable = model.engines().appleSpeechIsAvailable();
        in.installingAssets = model.engines().isInstallingAppleSpeechAssets();
        in.grantedWhileRunning = model.background().permissionsGrantedWhileRunning();
        const auto& status = model.engines().modelSetupStatus();
        if (const auto found = status.find("apple.speech-transcriber"); found != status.end())
            in.assetStatus = found->second;
        return in;
    }

    void refresh() {
        const logic::PermissionInputs in = inputs();
        const logic::PermissionsView view = logic::permissionsView(in);
        showGuided(view.guided, in);

        banner_->setVisible(view.banner.has_value());
        if (view.banner) {
            spinner_->setVisible(view.banner->installing);
            downloadIcon_->setVisible(!view.banner->installing);
            bannerText_->setText(view.banner->text);
            bannerButton_->setText(view.banner->buttonTitle);
            bannerButton_->setAccessibleName(view.banner->buttonTitle);
        }
        restart_->setVisible(view.showsRestartNotice);
        actions_->setPrimaryTitle(view.primaryTitle);
        actions_->setPrimaryEnabled(view.primaryEnabled);
        primaryRestarts_ = view.primaryRestarts;

        summary_->setAllowed(PermissionKind::microphone, in.microphone == PermissionState::granted);
        summary_->setAllowed(PermissionKind::accessibility, in.accessibility == PermissionState::granted);
        summary_->setAllowed(PermissionKind::inputMonitoring, in.inputMonitoring == PermissionState::granted);
        summary_->setAllowed(PermissionKind::speechRecognition, in.speechRecognition == PermissionState::granted);
        summary_->setOnDeviceSpeech(in.usesOnDeviceSpeech);
    }

    // The row of one kind stays while only its state changes, so its rescue countdown survives.
    void showGuided(std::optional<PermissionKind> kind, const logic::PermissionInputs& in) {
        if (built_ && guidedKind_ == kind) {
            if (row_ && kind)
                row_->setState(session_.model().permissions().state(*kind));
            return;
        }
        built_ = true;
        guidedKind_ = kind;
        if (block_) {
            block_->hide();
            block_->deleteLater();
        }
        row_ = nullptr;
        block_ = new QWidget(guidedHost_);
        auto* stack = column(block_, 0);
        if (kind) {
            const logic::PermissionBlockTexts texts = logic::permissionBlockTexts(*kind);
            auto* header = new QWidget(block_);
            auto* headerRow = new QHBoxLayout(header);
            headerRow->setContentsMargins(16, 16, 16, 16);
            headerRow->setSpacing(12);
            headerRow->addWidget(new StepNumber(texts.number, header), 0, Qt::AlignVCenter);
            headerRow->addWidget(wrappingLabel(texts.stepTitle, Fonts::system(13, QFont::DemiBold), Palette::ink(), header),
                                 1, Qt::AlignVCenter);
            headerRow->addSpacing(8 - 12);
            auto* now = new TokenLabel(QStringLiteral("Do this now"), Fonts::system(10, QFont::DemiBold),
                                       Palette::accent(), header);
            now->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            headerRow->addWidget(now, 0, Qt::AlignVCenter);
            stack->addWidget(header);
            stack->addWidget(new HairlineDivider(block_));

            AppModel* model = &session_.model();
            const PermissionKind k = *kind;
            PermissionRescue rescue{anchorOf(k), [model, k] {
                                        model->permissionActions().guidePermissionInSystemSettings(false, k);
                                    }};
            row_ = new PermissionRow(texts.rowTitle, texts.rowDetail, model->permissions().state(k),
                                     [model, k] { requestPermission(*model, k); }, rescue, sleeps_, block_);
            stack->addWidget(row_);
        } else {
            (void)in;
            auto* complete = new QWidget(block_);
            auto* row = new QHBoxLayout(complete);
            row->setContentsMargins(16, 16, 16, 16);
            row->setSpacing(12);
            row->addWidget(new Symbol(QStringLiteral("checkmark.circle.fill"), 20, Palette::success(), complete), 0,
                           Qt::AlignVCenter);
            row->addWidget(new TitleDetailPair(QStringLiteral("Permissions complete"),
                                               QStringLiteral("Tolvane detected every required permission. Continue to "
                                                              "choose your shortcut."),
                                               13, 11, 3, complete),
                           1, Qt::AlignVCenter);
            stack->addWidget(complete);
        }
        guidedHost_->contentLayout()->addWidget(block_);
    }

    static QString anchorOf(PermissionKind kind) {
        switch (kind) {
        case PermissionKind::microphone:
            return QStringLiteral("Privacy_Microphone");
        case PermissionKind::accessibility:
            return QStringLiteral("Privacy_Accessibility");
        case PermissionKind::inputMonitoring:
            return QStringLiteral("Privacy_ListenEvent");
        case PermissionKind::speechRecognition:
            return QStringLiteral("Privacy_SpeechRecognition");
        }
        return {};
    }

    void forward() {
        AppModel& model = session_.model();
        if (primaryRestarts_) {
            model.relaunchApplication();
            return;
        }
        model.onboarding().resetPractice();
        session_.moveTo(OnboardingStage::shortcutPractice);
    }

    OnboardingSession& session_;
    std::shared_ptr<SleepSource> sleeps_;
    SectionSurface* guidedHost_;
    QWidget* block_ = nullptr;
    PermissionRow* row_ = nullptr;
    std::optional<PermissionKind> guidedKind_;
    bool built_ = false;
    QWidget* banner_;
    BusySpinner* spinner_;
    Symbol* downloadIcon_;
    TokenLabel* bannerText_;
    StyledButton* bannerButton_;
    QWidget* restart_;
    TokenLabel* restartNotice_;
    StepActions* actions_;
    SummaryCard* summary_;
    StepPage* page_;
    bool primaryRestarts_ = false;
};

// ---- Daily setup ----

class DailySetupStep final : public QWidget {
    static constexpr int pickerWidth = 180;

public:
    explicit DailySetupStep(OnboardingSession& session) : session_(session) {
        AppModel& model = session_.model();
        diagram_ = new TutorialDiagramView(diagram());

        auto* surface = new SectionSurface;
        auto* rows = surface->contentLayout();
        shortcutPicker_ = new QComboBox;
        shortcutPicker_->setAccessibleName(QStringLiteral("Everyday shortcut"));
        // Both pickers one width, so their left edges line up down the card.
        shortcutPicker_->setFixedWidth(pickerWidth);
        for (ModifierShortcut option : logic::shortcutOptions())
            shortcutPicker_->addItem(qtext(std::string(shortcutLabel(option))));
        levelPicker_ = new QComboBox;
        levelPicker_->setAccessibleName(QStringLiteral("Polish strength"));
        levelPicker_->setFixedWidth(pickerWidth);
        for (CleanupLevel option : logic::polishOptions())
            levelPicker_->addItem(logic::levelDisplayName(option));

        rows->addWidget(pickerRow(QStringLiteral("Everyday shortcut"),
                                  QStringLiteral("Hold to listen. Release to finish and insert."), shortcutPicker_,
                                  nullptr));
        rows->addWidget(new HairlineDivider(surface));
        rows->addWidget(pickerRow(QStringLiteral("Polish strength"), QString(), levelPicker_, &levelDetail_));
        rows->addWidget(new HairlineDivider(surface));
        speech_ = new LabelValueRow(QStringLiteral("Speech engine"), QString(), false, surface);
        rows->addWidget(speech_);
        rows->addWidget(new HairlineDivider(surface));
        editor_ = new LabelValueRow(QStringLiteral("AI editor"), QString(), false, surface);
        rows->addWidget(editor_);
        rows->addWidget(new HairlineDivider(surface));
        fallback_ = new LabelValueRow(QStringLiteral("Fallback"), QString(), false, surface);
        rows->addWidget(fallback_);

        auto* note = new QWidget;
        auto* noteRow = new QHBoxLayout(note);
        noteRow->setContentsMargins(0, 0, 0, 0);
        noteRow->setSpacing(12);
        noteRow->addWidget(new Symbol(QStringLiteral("info.circle"), 16, Palette::info(), note), 0, Qt::AlignVCenter);
        auto* noteTexts = new QWidget(note);
        auto* noteStack = column(noteTexts, 4);
        noteStack->addWidget(wrappingLabel(QStringLiteral("Speech and polish are separate. The speech engine hears "
                                                          "you; the editor shapes the transcript. Fallback never "
                                                          "changes your saved selection."),
                                           Fonts::system(11), Palette::inkSecondary(), noteTexts));
        localNote_ = wrappingLabel(QStringLiteral("This local editor supports None and Light. Refine and Ultra "
                                                  "become available after an AI editor is chosen under Cleanup "
                                                  "in the Tolvane tray menu."),
                                   Fonts::system(11), Palette::inkTertiary(), noteTexts);
        noteStack->addWidget(localNote_);
        noteRow->addWidget(noteTexts, 1, Qt::AlignVCenter);

        OnboardingSession* s = &session_;
        auto* actions = new StepActions([s] { s->moveTo(OnboardingStage::shortcutPractice); },
                                        QStringLiteral("Start the speed comparison"), [s] {
                                            s->model().onboarding().resetPractice();
                                            s->moveTo(OnboardingStage::typing);
                                        });

        auto* layout = column(this, 0);
        setMaximumWidth(steppage::maximumWidth(false));
        layout->addWidget(new StepPage(QStringLiteral("Set your everyday writing lane."),
                                       QStringLiteral("You can change every choice later. This is the shortcut and "
                                                      "editing strength Tolvane will use most often."),
                                       {diagram_, surface, note, actions}, nullptr, this));

        connect(shortcutPicker_, &QComboBox::activated, this, [this](int index) { pickShortcut(index); });
        connect(levelPicker_, &QComboBox::activated, this, [this](int index) {
            if (index >= 0 && index < static_cast<int>(logic::polishOptions().size()))
                session_.model().engines().selectCleanupLevel(
                    logic::polishOptions()[static_cast<std::size_t>(index)]);
            refresh(); // a refused level keeps the stored one selected
        });
        AppPreferences& prefs = model.preferences();
        for (auto signal : {&AppPreferences::shortcutChanged, &AppPreferences::cleanupLevelChanged,
                            &AppPreferences::speechModelIDChanged, &AppPreferences::cleanupModelIDChanged,
                            &AppPreferences::fallbackOrderChanged})
            connect(&prefs, signal, this, [this] { refresh(); });
        refresh();
    }

private:
    QWidget* pickerRow(const QString& title, const QString& detail, QComboBox* picker, TokenLabel** detailOut) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 8, 0, 8);
        line->setSpacing(24);
        auto* pair = new TitleDetailPair(title, detail, 13, 11, 3, row);
        if (detailOut)
            *detailOut = pair->detail();
        line->addWidget(pair, 1, Qt::AlignVCenter);
        line->addWidget(picker, 0, Qt::AlignVCenter);
        return row;
    }

    TutorialDiagram diagram() const {
        AppModel& model = session_.model();
        TutorialDiagram d;
        d.kind = TutorialDiagramKind::shortcut;
        d.shortcut = shortcutShortLabel(model.preferences().shortcut());
        d.speechModel = QStringLiteral("Speech model");
        d.polish = QStringLiteral("Refine");
        d.fnKeyShown = model.shortcuts().shortcutAvailability(ModifierShortcut::function).available;
        return d;
    }

    void pickShortcut(int index) {
        if (index < 0 || index >= static_cast<int>(logic::shortcutOptions().size()))
            return;
        AppModel& model = session_.model();
        const ModifierShortcut picked = logic::shortcutOptions()[static_cast<std::size_t>(index)];
        model.preferences().assignShortcut(picked, ShortcutLane::everyday);
        model.shortcuts().configureShortcutMonitor();
        // A key this desktop never delivers would leave the user holding it in vain.
        if (const Capability capability = model.shortcuts().shortcutAvailability(picked);
            !capability.available)
            model.setStartupIssue(capability.reason);
    }

    void refresh() {
        const AppPreferences& prefs = session_.model().preferences();
        const auto& shortcuts = logic::shortcutOptions();
        shortcutPicker_->setCurrentIndex(static_cast<int>(
            std::find(shortcuts.begin(), shortcuts.end(), prefs.shortcut()) - shortcuts.begin()));
        const auto& levels = logic::polishOptions();
        levelPicker_->setCurrentIndex(static_cast<int>(
            std::find(levels.begin(), levels.end(), logic::shownLevel(prefs.cleanupLevel())) - levels.begin()));
        levelDetail_->setText(logic::polishLevelDescription(prefs.cleanupLevel()));
        const logic::DailySetupTexts texts =
            logic::dailySetupTexts(prefs.speechModelID(), prefs.cleanupModelID(), prefs.fallbackOrder());
        speech_->valueLabel()->setText(texts.speechEngine);
        editor_->valueLabel()->setText(texts.aiEditor);
        fallback_->valueLabel()->setText(texts.fallback);
        localNote_->setVisible(texts.showsLocalEditorNote);
        diagram_->setDiagram(diagram());
    }

    OnboardingSession& session_;
    TutorialDiagramView* diagram_;
    QComboBox* shortcutPicker_;
    QComboBox* levelPicker_;
    TokenLabel* levelDetail_ = nullptr;
    LabelValueRow* speech_;
    LabelValueRow* editor_;
    LabelValueRow* fallback_;
    TokenLabel* localNote_;
};

} // namespace

const std::vector<QString>& referralSources() {
    static const std::vector<QString> sources = {
        QStringLiteral("A friend"),     QStringLiteral("Search"),       QStringLiteral("YouTube"),
        QStringLiteral("A podcast"),    QStringLiteral("Social media"), QStringLiteral("An article"),
        QStringLiteral("Product Hunt"), QStringLiteral("Somewhere else")};
    return sources;
}

const std::vector<WritingContextOption>& writingContextOptions() {
    static const std::vector<WritingContextOption> options = {
        {QStringLiteral("Email"), QStringLiteral("envelope")},
        {QStringLiteral("Messages and chat"), QStringLiteral("bubble.left.and.bubble.right")},
        {QStringLiteral("Notes"), QStringLiteral("note.text")},
        {QStringLiteral("Documents"), QStringLiteral("doc.text")},
        {QStringLiteral("Code and terminals"), QStringLiteral("chevron.left.forwardslash.chevron.right")},
        {QStringLiteral("Talking to AI"), QStringLiteral("sparkles")},
        {QStringLiteral("Posts and comments"), QStringLiteral("text.bubble")},
        {QStringLiteral("Something else"), QStringLiteral("ellipsis")},
    };
    return options;
}

std::unique_ptr<QWidget> makeSetupStep(OnboardingStage stage, OnboardingSession& session,
                                       std::shared_ptr<SleepSource> sleeps) {
    switch (stage) {
    case OnboardingStage::welcome:
        return std::make_unique<WelcomeStep>(session);
    case OnboardingStage::interview:
        return makeInterview(session);
    case OnboardingStage::permissions:
        return std::make_unique<PermissionsStep>(session, std::move(sleeps));
    case OnboardingStage::configuration:
        return std::make_unique<DailySetupStep>(session);
    default:
        return nullptr;
    }
}

} // namespace tolvane::ui
