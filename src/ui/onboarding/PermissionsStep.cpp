/*
 * Builds the onboarding page that leads the user through the app's permissions, one guided block
 * at a time, with a fixed summary card beside it. Control runs in one loop: a change in a
 * permission, the speech engine or its assets calls refresh(), which takes a snapshot with
 * inputs(), has the onboarding logic turn it into a view, and pushes that view into the guided
 * block, banner, restart note, actions and summary. The widgets decide nothing themselves. The
 * guided block is rebuilt only when the permission to guide changes, and the focus is handed on
 * when that happens. The primary action either relaunches the app or moves on to the shortcut
 * practice.
 */
#include "ui/onboarding/PermissionsStep.h"

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/AppShortcuts.h"
#include "app/OnboardingCoordinator.h"
#include "app/PermissionActions.h"
#include "app/PermissionCenter.h"
#include "ui/components/Buttons.h"
#include "ui/components/Controls.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Palette.h"
#include "ui/components/PermissionRequests.h"
#include "ui/components/PermissionRow.h"
#include "ui/components/Shapes.h"
#include "ui/onboarding/OnboardingLogic.h"
#include "ui/onboarding/OnboardingScreen.h"
#include "ui/onboarding/OnboardingSession.h"
#include "ui/onboarding/StepBlocks.h"
#include "ui/onboarding/StepPage.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

namespace tolvane::ui {

namespace {

namespace logic = onboarding;

// The numbered disc of a guided permission step.
class StepNumber final : public QWidget {
public:
    StepNumber(int number, QWidget* parent) : QWidget(parent), number_(number) {
        setFixedSize(24, 24);
        // The digit is painted, not held in a label, so a screen reader learns it only from this
        // name.
        setAccessibleName(QString::number(number));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::accent().current());
        painter.drawEllipse(QRectF(rect()));
        // The digit takes the canvas colour so that it stands out from the accent disc, which has
        // to be painted first.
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
    // Builds each row once. Later changes go through show(), which touches only a row's icon and
    // accessible name, so the texts here are final.
    explicit SummaryCard(QWidget* parent = nullptr) : QWidget(parent) {
        auto* padding = new QVBoxLayout(this);
        padding->setContentsMargins(24, 24, 24, 24);
        auto* list = new QWidget(this);
        auto* listStack = flushColumn(list, 16);
        title_ = wrappingLabel(QStringLiteral("Four permissions, four narrow jobs"),
                               Fonts::system(13, QFont::DemiBold), Palette::ink(), list);
        listStack->addWidget(title_);
        // Settings lists PocketSphinx's permission whatever engine is chosen: so does this list,
        // so the two never count differently.
        std::vector<logic::SummaryRow> summaries = logic::permissionSummaryRows();
        summaries.push_back(logic::speechSummaryRow());
        for (const logic::SummaryRow& summary : summaries) {
            auto* row = new QWidget(list);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(12);
            auto* iconHost = new QWidget(row);
            // A fixed width keeps the texts of all rows on one left edge, however wide each symbol
            // is.
            iconHost->setFixedWidth(18);
            auto* iconLine = new QHBoxLayout(iconHost);
            iconLine->setContentsMargins(0, 0, 0, 0);
            auto* icon = new SymbolLabel(summary.symbol, 13, Palette::inkSecondary(), iconHost);
            iconLine->addWidget(icon, 0, Qt::AlignHCenter | Qt::AlignTop);
            line->addWidget(iconHost, 0, Qt::AlignTop);
            line->addWidget(new TitleDetailPair(summary.title, summary.detail, 12, 11, 2, row), 1);
            // The pair was created just above with the row as its parent, and it is the only one
            // in the row, so this lookup finds exactly that widget.
            auto* pair = row->findChild<TitleDetailPair*>();
            pair->title()->setFont(Fonts::system(12, QFont::Medium));
            pair->detail()->setColor(Palette::inkTertiary());
            listStack->addWidget(row);
            // The row keeps a copy of its summary because show() needs the kind, the symbol and
            // the texts again. The two pointers do not own anything: Qt's parent chain deletes the
            // widgets along with the card.
            rows_.push_back({summary, row, icon});
        }
        padding->addWidget(new FootnotedBlock(
            list,
            QStringLiteral(
                "Fields a program marks as secret, such as passwords, are blocked wherever the program shows "
                "them to Tolvane: Chrome and apps built on it show theirs only while a screen reader or their "
                "own accessibility is on. Screenshots and whole-window capture are never part of dictation."),
            this));
        padding->addStretch(1);
        new CardOutline(this, 0.7);
    }

    // Redraws the marks from one snapshot; calling it again with the same inputs changes nothing.
    // The name hides QWidget::show() for callers that hold a SummaryCard pointer.
    void show(const logic::PermissionInputs& in) {
        for (Row& row : rows_) {
            const logic::SummaryState state = logic::summaryRowState(row.summary.kind, in);
            const bool allowed = state == logic::SummaryState::allowed;
            // A permission nobody asks for is drawn fainter than one still waiting to be allowed.
            row.icon->set(allowed ? QStringLiteral("checkmark.circle.fill") : row.summary.symbol,
                          allowed                                    ? ColorToken(Palette::success())
                          : state == logic::SummaryState::notAsked ? ColorToken(Palette::inkTertiary())
                                                                     : ColorToken(Palette::inkSecondary()));
            // The icon and its colour are all that shows the state on screen, so the accessible
            // name has to carry it as well.
            row.widget->setAccessibleName(logic::summaryRowAccessibleName(row.summary, state));
        }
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
        SymbolLabel* icon;
    };
    TokenLabel* title_;
    std::vector<Row> rows_;
};

// The step widget itself. It keeps a reference to the session and reads the model through it on
// every refresh, so the session must outlive the widget.
class PermissionsStep final : public QWidget {
public:
    // Creates every fixed part first, then connects the signals, and calls refresh() last, because
    // refresh() touches nearly all the members set here.
    PermissionsStep(OnboardingSession& session, std::shared_ptr<SleepSource> sleeps)
        : session_(session), sleeps_(std::move(sleeps)) {
        // The surface starts empty. showGuided() puts the current block into it and replaces that
        // block later.
        auto* surface = new SectionSurface;
        guidedHost_ = surface;

        banner_ = new QWidget;
        auto* bannerRow = new QHBoxLayout(banner_);
        bannerRow->setContentsMargins(0, 0, 0, 0);
        bannerRow->setSpacing(12);
        // The spinner and the download icon share one place in the banner: refresh() shows the
        // spinner while assets install and the icon otherwise.
        spinner_ = new BusySpinner(QStringLiteral("Installing speech assets"), banner_);
        downloadIcon_ = new SymbolLabel(QStringLiteral("arrow.down.circle"), 16, Palette::warning(), banner_);
        bannerText_ = wrappingLabel(QString(), Fonts::system(12), Palette::inkSecondary(), banner_);
        bannerButton_ = new StyledButton(ButtonKind::quiet, QStringLiteral("Install assets"), banner_);
        bannerRow->addWidget(spinner_, 0, Qt::AlignVCenter);
        bannerRow->addWidget(downloadIcon_, 0, Qt::AlignVCenter);
        bannerRow->addWidget(bannerText_, 1, Qt::AlignVCenter);
        bannerRow->addWidget(bannerButton_, 0, Qt::AlignVCenter);
        // One button serves two actions. The choice is made from the engine's state at the moment
        // of the click, not from the last view drawn, so an install that has just started is
        // cancelled rather than requested twice.
        connect(bannerButton_, &QPushButton::clicked, this, [this] {
            if (session_.model().engines().isInstallingAppleSpeechAssets())
                session_.model().engines().cancelAppleSpeechAssetInstall();
            else
                session_.model().engines().enableAppleSpeech();
        });

        // The text of this row never changes; refresh() only shows or hides it.
        restart_ = new QWidget;
        auto* restartRow = new QHBoxLayout(restart_);
        restartRow->setContentsMargins(0, 0, 0, 0);
        restartRow->setSpacing(12);
        restartRow->addWidget(
            new SymbolLabel(QStringLiteral("arrow.clockwise.circle"), 16, Palette::warning(), restart_), 0,
            Qt::AlignVCenter);
        // The row above already says the permissions are complete.
        restartNotice_ = wrappingLabel(
            QStringLiteral(
                "Tolvane needs a quick restart before your shortcut will work \u2014 "
                "the desktop only connects it to accessibility when the app starts. You'll come right back "
                "here."),
            Fonts::system(12), Palette::inkSecondary(), restart_);
        restartRow->addWidget(restartNotice_, 1, Qt::AlignVCenter);

        OnboardingSession* s = &session_;
        // The primary button's title and whether it is enabled are set by refresh(), which runs
        // before the constructor returns.
        actions_ =
            new StepActions([s] { s->moveTo(OnboardingStage::welcome); }, QString(), [this] { forward(); });

        summary_ = new SummaryCard;
        page_ = new StepPage(QStringLiteral("Give Tolvane only what it needs."),
                             logic::permissionsSubtitle(false), {surface, banner_, restart_, actions_},
                             summary_, this);
        auto* layout = flushColumn(this, 0);
        layout->addWidget(page_);
        // The step is only a wrapper around the page, so it takes over the page's width limit;
        // otherwise a parent layout could stretch the wrapper beyond the page.
        setMaximumWidth(page_->maximumWidth());

        AppModel& model = session_.model();
        PermissionCenter& permissions = model.permissions();
        // The four signals must share one signature for this list to compile. Passing the step as
        // context ends the connections when it is destroyed.
        for (auto signal :
             {&PermissionCenter::microphoneChanged, &PermissionCenter::accessibilityChanged,
              &PermissionCenter::inputMonitoringChanged, &PermissionCenter::speechRecognitionChanged})
            connect(&permissions, signal, this, [this] { refresh(); });
        connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
            using F = AppModel::Field;
            // The startup issue is not one of the values in inputs(), so this case needs no
            // refresh.
            if (field == F::startupIssue)
                withdrawGuidance();
            // These are the model fields that can change what inputs() reads. If inputs() starts
            // to read another one, its field belongs here too, or the step would go on showing the
            // old value.
            if (field == F::permissionsGrantedWhileRunning || field == F::isInstallingAppleSpeechAssets ||
                field == F::speechAvailability || field == F::modelSetupStatus)
                refresh();
        });
        // The chosen speech model is a preference with a signal of its own, not an AppModel field,
        // and it bears on whether the on-device engine is in use.
        connect(&model.preferences(), &AppPreferences::speechModelIDChanged, this, [this] { refresh(); });
        // The first call also builds the first guided block, so it has to follow the creation of
        // the actions, summary and page.
        refresh();
    }

    StepPage* page() const { return page_; }

private:
    // The way to a permission's settings is said here by the row's own note, in place: the same
    // instruction again in the notice strip above the step would say it twice.
    void withdrawGuidance() {
        AppModel& model = session_.model();
        // Only an issue that is settings guidance is dismissed; any other startup issue stays
        // where it is.
        if (const auto& issue = model.startupIssue(); issue && model.permissions().isSettingsGuidance(*issue))
            model.dismissStartupIssue();
    }

    // Collects everything the step depends on in one value, so the guided block, the banner and
    // the summary are all judged from the same moment.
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
        // With no entry for this model the status keeps the default it has in a fresh
        // PermissionInputs.
        if (const auto found = status.find("apple.speech-transcriber"); found != status.end())
            in.assetStatus = found->second;
        return in;
    }

    // Brings every part in line with the current state. The order matters at both ends:
    // showGuided() comes first because it may ask for the focus to move, and the focus moves last,
    // once the buttons have their new titles and enabled state.
    void refresh() {
        const logic::PermissionInputs in = inputs();
        const logic::PermissionsView view = logic::permissionsView(in);
        showGuided(view.guided, view);

        // Without a banner the old text stays in the hidden widget; it is overwritten before the
        // banner is shown again.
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
        // Stored together with the button's title, so that forward() does what the button said
        // when it was last drawn.
        primaryRestarts_ = view.primaryRestarts;

        summary_->show(in);
        // The aside lists all four, PocketSphinx's among them, as Settings does.
        page_->header()->setSubtitle(logic::permissionsSubtitle(true));
        // The request is read and cleared in one step, so it is served once and a later refresh
        // does not pull the focus away from where the user has put it. A disabled button cannot
        // take the focus, hence the place after setPrimaryEnabled().
        if (std::exchange(refocus_, false))
            if (QWidget* target = stepFocusTarget(*this))
                target->setFocus(Qt::OtherFocusReason);
    }

    // The row of one kind stays while only its state changes, so its rescue countdown survives.
    void showGuided(std::optional<PermissionKind> kind, const logic::PermissionsView& view) {
        // The built_ flag is needed for the first call: guidedKind_ starts empty, so with no
        // permission left to guide the comparison alone would already match and the surface would
        // stay blank.
        if (built_ && guidedKind_ == kind) {
            if (row_ && kind)
                row_->setState(session_.model().permissions().state(*kind));
            // With nothing left to guide, the closing texts can still change, for example when the
            // speech assets finish installing, so they are updated in place.
            if (complete_) {
                complete_->title()->setText(view.completeTitle);
                complete_->detail()->setText(view.completeDetail);
            }
            return;
        }
        built_ = true;
        guidedKind_ = kind;
        // A granted permission replaces the block whose button the user just pressed; the focus
        // goes on to what the step offers next, not down the chain to "Skip for now".
        const bool hadFocus = block_ && block_->isAncestorOf(QApplication::focusWidget());
        // Parks the focus on the step before the block is hidden, because Qt passes the focus
        // along the tab chain when the widget that holds it is hidden. refresh() then moves it to
        // its real target.
        if (hadFocus)
            setFocus(Qt::OtherFocusReason);
        if (block_) {
            block_->hide();
            // The deletion waits for the event loop, since this code may be running inside a click
            // on a button of that very block. Until then the old block is still in the layout, so
            // it is hidden first.
            block_->deleteLater();
        }
        // Both pointers lead into the block that is going away. At most one is set again below:
        // row_ for a guided permission, complete_ when none is left.
        row_ = nullptr;
        complete_ = nullptr;
        block_ = new QWidget(guidedHost_);
        auto* stack = flushColumn(block_, 0);
        if (kind) {
            const logic::PermissionBlockTexts texts = logic::permissionBlockTexts(*kind);
            auto* header = new QWidget(block_);
            auto* headerRow = new QHBoxLayout(header);
            // Flush with the row below it: the card's own padding is the only inset.
            headerRow->setContentsMargins(0, 16, 0, 16);
            headerRow->setSpacing(12);
            headerRow->addWidget(new StepNumber(texts.number, header), 0, Qt::AlignVCenter);
            headerRow->addWidget(
                wrappingLabel(texts.stepTitle, Fonts::system(13, QFont::DemiBold), Palette::ink(), header), 1,
                Qt::AlignVCenter);
            // The layout already puts 12 between neighbours, so a spacer of -4 leaves a gap of 8
            // before the label.
            headerRow->addSpacing(8 - 12);
            auto* now = new TokenLabel(QStringLiteral("Do this now"), Fonts::system(10, QFont::DemiBold),
                                       Palette::accent(), header);
            // Keeps the label at its natural width; the title, with stretch 1, takes the rest of
            // the line.
            now->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            headerRow->addWidget(now, 0, Qt::AlignVCenter);
            stack->addWidget(header);
            stack->addWidget(new HairlineDivider(block_));

            // The callbacks below outlive this call, so they copy the model pointer and the kind
            // instead of referring to the parameter.
            AppModel* model = &session_.model();
            const PermissionKind k = *kind;
            // The starting point for all kinds, trimmed by the cases below. Accessibility keeps it
            // whole, the microphone loses the settings action, speech recognition swaps that
            // action for an explanation, and input monitoring has no rescue at all.
            std::optional<PermissionRescue> rescue =
                PermissionRescue{anchorOf(k), [model, k] {
                                     model->permissionActions().guidePermissionInSystemSettings(false, k);
                                 }};
            QString detail = texts.rowDetail;
            if (k == PermissionKind::speechRecognition) {
                // Our own question, not the desktop's: no settings page to open, and the
                // probe knows what applies to what is installed (install the model, or answer
                // the question again).
                rescue->openSettings = nullptr;
                // A callback rather than a fixed string, because the row stays while its state
                // changes and the reason can change with it.
                rescue->explanation = [model] {
                    return QString::fromStdString(
                        model->permissions().reason(PermissionKind::speechRecognition));
                };
            }
            if (k == PermissionKind::microphone)
                // The row's own button already opens the sound settings.
                rescue->openSettings = nullptr;
            if (k == PermissionKind::inputMonitoring) {
                // Keyboard access here is membership of the input group: no desktop prompt
                // and no settings page to open, so the advice shows before Allow instead.
                rescue.reset();
                // Read once, when the row is built: the reason is joined to the normal detail with
                // a space, and only while keyboard access is unavailable.
                if (const Capability access = model->shortcuts().keyboardAccess(); !access.available)
                    detail += QLatin1Char(' ') + QString::fromStdString(access.reason);
            }
            // The row starts from the present state and later gets changes through setState(). The
            // sleep source is shared, not moved, because the next guided row needs it too.
            row_ = new PermissionRow(
                texts.rowTitle, detail, model->permissions().state(k),
                [model, k] { requestPermission(*model, k); }, rescue, sleeps_, block_);
            row_->setActionTitle(permissionActionTitle(k));
            stack->addWidget(row_);
        } else {
            auto* complete = new QWidget(block_);
            auto* row = new QHBoxLayout(complete);
            row->setContentsMargins(16, 16, 16, 16);
            row->setSpacing(12);
            row->addWidget(
                new SymbolLabel(QStringLiteral("checkmark.circle.fill"), 20, Palette::success(), complete), 0,
                Qt::AlignVCenter);
            complete_ = new TitleDetailPair(view.completeTitle, view.completeDetail, 13, 11, 3, complete);
            complete_->setObjectName(QStringLiteral("permissionsComplete"));
            row->addWidget(complete_, 1, Qt::AlignVCenter);
            stack->addWidget(complete);
        }
        guidedHost_->contentLayout()->addWidget(block_);
        // An earlier request that has not been served yet is kept. refresh() acts on the flag
        // after the actions are updated.
        refocus_ = refocus_ || hadFocus;
    }

    // Names the settings anchor handed to a row's rescue. There is no default case, so compilers
    // that check switches over enums can point out a kind added later.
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

    // Runs when the primary button is pressed. A relaunch leaves the onboarding stage as it is,
    // while the normal way clears earlier practice attempts before the practice stage opens.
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
    // Null until the first showGuided(); afterwards it is the block now on the surface.
    QWidget* block_ = nullptr;
    // Set only while a permission is being guided.
    PermissionRow* row_ = nullptr;
    // Set only while the completion block is shown.
    TitleDetailPair* complete_ = nullptr;
    // Empty means that no permission is left to guide, but only once built_ is true.
    std::optional<PermissionKind> guidedKind_;
    bool built_ = false;
    QWidget* banner_;
    BusySpinner* spinner_;
    SymbolLabel* downloadIcon_;
    TokenLabel* bannerText_;
    StyledButton* bannerButton_;
    QWidget* restart_;
    TokenLabel* restartNotice_;
    StepActions* actions_;
    SummaryCard* summary_;
    StepPage* page_;
    bool primaryRestarts_ = false;
    // The guided block that held the focus was replaced: the focus moves on once the actions
    // follow the new state.
    bool refocus_ = false;
};

} // namespace

// Returns the plain widget type, so the step's class can stay private to this source file.
std::unique_ptr<QWidget> makePermissionsStep(OnboardingSession& session,
                                             std::shared_ptr<SleepSource> sleeps) {
    return std::make_unique<PermissionsStep>(session, std::move(sleeps));
}

} // namespace tolvane::ui
