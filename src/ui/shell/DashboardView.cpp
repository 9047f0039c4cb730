/*
 * Picks one of three screens from the onboarding, sign-in and account state, and swaps the widget
 * when the answer changes. The constructor, the model's signals and continueOffline() all end in
 * updateScreen(), which compares the wanted screen with the shown one, discards the old widget and
 * builds the new one. Showing the view also starts the model.
 */
#include "ui/shell/DashboardView.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include "app/AppModel.h"
#include "app/OnboardingCoordinator.h"
#include "cloud/SupabaseAuthClient.h"
#include "ui/shell/DashboardWorkbench.h"

namespace tolvane::ui {

DashboardView::DashboardView(AppModel& model, DashboardPages pages, QStringList arguments, QWidget* parent)
    : QWidget(parent), model_(model), pages_(std::move(pages)), arguments_(std::move(arguments)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    connect(&model_, &AppModel::changed, this, [this](AppModel::Field field) {
        if (field == AppModel::Field::accountState)
            updateScreen();
    });
    connect(&model_.onboarding(), &OnboardingCoordinator::isPresentedChanged, this, &DashboardView::updateScreen);
    updateScreen();
}

DashboardView::~DashboardView() = default;

DashboardWorkbench* DashboardView::workbench() const {
    return screen_ == DashboardScreen::workbench ? qobject_cast<DashboardWorkbench*>(current_.data()) : nullptr;
}

void DashboardView::continueOffline() {
    if (continuedOffline_)
        return;
    continuedOffline_ = true;
    updateScreen();
}

void DashboardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The model starts once; every later call returns at once.
    model_.start();
}

void DashboardView::updateScreen() {
    const DashboardScreen next =
        dashboardScreen(model_.onboarding().isPresented(),
                        showsSignIn(arguments_, continuedOffline_, model_.auth().isConfigured(),
                                    model_.account().accountState()));
    // screen_ starts as workbench before anything is built, so the test of current_ is what lets
    // the first call through.
    if (current_ && next == screen_)
        return;
    discardScreen(current_);
    if (next == DashboardScreen::onboarding && screen_ != DashboardScreen::onboarding)
        destinationBeforeOnboarding_ = model_.selectedDestination();
    else if (next != DashboardScreen::onboarding && destinationBeforeOnboarding_) {
        // Restored before the switch below builds the workbench, whose constructor reads the
        // selected destination to choose its first page.
        model_.setSelectedDestination(*destinationBeforeOnboarding_);
        destinationBeforeOnboarding_.reset();
    }
    screen_ = next;

    std::unique_ptr<QWidget> built;
    switch (next) {
    case DashboardScreen::onboarding:
        built = pages_.onboarding(model_);
        break;
    case DashboardScreen::signIn: {
        // The callback may run after the view is gone; the guarded pointer then reads null and
        // nothing happens.
        QPointer<DashboardView> self(this);
        built = pages_.signIn(model_, [self] {
            if (self)
                self->continueOffline();
        });
        break;
    }
    case DashboardScreen::workbench:
        built = std::make_unique<DashboardWorkbench>(model_, pages_);
        break;
    }
    // current_ does not own the widget: release() gives it up and setParent() hands it to the
    // view.
    current_ = built.release();
    current_->setParent(this);
    layout()->addWidget(current_);
    current_->show();
}

} // namespace tolvane::ui
