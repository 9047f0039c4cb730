/*
 * Builds the dashboard in situations a user can meet and registers each as a named screen. Most
 * cases go through one helper that closes onboarding, picks the destination, continues offline and
 * lets the host settle. Some then change the model, so that the finished view takes on a notice, a
 * paused history or a listening state. The sign-in and onboarding cases skip that helper, because
 * it would carry them past the very screen they show.
 */
#include <QApplication>
#include <QEnterEvent>

#include "app/AppModel.h"
#include "app/AppModelFixture.h"
#include "app/OnboardingCoordinator.h"
#include "dictation/DictationController.h"
#include "model/DictationState.h"
#include "screens/ScreenCatalog.h"
#include "storage/DatabaseError.h"
#include "ui/shell/DashboardSidebar.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/DashboardWorkbench.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace tolvane::screens;

namespace {

// The plain command line, without the preview flag that the sign-in case adds in a list of its
// own.
const QStringList arguments{QStringLiteral("tolvane")};

// The dashboard with onboarding done and the user continued offline, on `destination`.
std::unique_ptr<QWidget> workbench(ScreenHost& host, DashboardDestination destination) {
    AppModel& model = host.model();
    // The model is set up before the view is constructed from it, so the view starts from this
    // state.
    model.onboarding().setPresented(false);
    model.setSelectedDestination(destination);
    auto view = std::make_unique<DashboardView>(model, shippedPages(), arguments);
    view->continueOffline();
    // Lets pending work finish, so a caller that goes on to change the model acts on a view that
    // has come to rest.
    host.settle();
    return view;
}

// Sets members by name and leaves the others at their defaults. prepare stays empty unless a case
// has to act on the widget after it is built.
ScreenCase screen(std::string name, std::function<std::unique_ptr<QWidget>(ScreenHost&)> build,
                  std::function<void(QWidget&, ScreenHost&)> prepare = {}) {
    ScreenCase made;
    made.name = std::move(name);
    made.build = std::move(build);
    made.prepare = std::move(prepare);
    return made;
}

// The screen's name is given separately because it can differ from the enumerator: scratchpad is
// shown as "notebook" and usage as "insights".
ScreenCase destinationCase(DashboardDestination destination, const char* name) {
    return screen(std::string(name), [destination](ScreenHost& host) { return workbench(host, destination); });
}

ScreenCase noticeCase(std::string name, std::string issue) {
    // The issue is copied into the closure, which outlives this call. It is set only after the
    // view is built, so the notice reaches a dashboard that is already in place.
    return screen("notice-" + name, [issue](ScreenHost& host) {
        auto view = workbench(host, DashboardDestination::home);
        host.model().setStartupIssue(issue);
        return view;
    });
}

std::vector<ScreenCase> dashboardScreens() {
    std::vector<ScreenCase> cases = {
        destinationCase(DashboardDestination::home, "dictation"),
        destinationCase(DashboardDestination::dictionary, "dictionary"),
        destinationCase(DashboardDestination::snippets, "phrases"),
        destinationCase(DashboardDestination::styles, "style"),
        destinationCase(DashboardDestination::scratchpad, "notebook"),
        destinationCase(DashboardDestination::usage, "insights"),
        destinationCase(DashboardDestination::settings, "settings"),
        // The screens' copy names no account service, which never stops anyone at sign-in; the
        // preview flag shows the screen a copy with one greets a signed-out user with.
        screen("cloud-sign-in",
               [](ScreenHost& host) -> std::unique_ptr<QWidget> {
                   // continueOffline is left out here, since it would move on from the sign-in
                   // screen this case is for.
                   host.model().onboarding().setPresented(false);
                   return std::make_unique<DashboardView>(
                       host.model(), shippedPages(),
                       QStringList{QStringLiteral("tolvane"), QStringLiteral("--preview-sign-in")});
               }),
        screen("onboarding",
               [](ScreenHost& host) -> std::unique_ptr<QWidget> {
                   // Set to true before the view is constructed, so onboarding is part of the
                   // state it opens with.
                   host.model().onboarding().setPresented(true);
                   return std::make_unique<DashboardView>(host.model(), shippedPages(), arguments);
               }),
        noticeCase("short", "Whisper is selected for your next dictation."),
        noticeCase("retry",
                   "Local history could not be read: The secret store refused to unlock the key, because "
                   "the unlock prompt was dismissed. Unlock the keyring and try again."),
        // A take the full disk refused: the longest notice this copy gives of its own.
        noticeCase("long", "The disk is full, so the local database could not be saved. " +
                               std::string(Take::heldRowSentence)),
        // Setup left unfinished: the microphone is not there, and the home says so.
        screen("finish-setup",
               [](ScreenHost& host) {
                   // Comes first, so the denial is already in force while the dashboard is built
                   // and settles.
                   host.fakes().permissionProbe->set(PermissionKind::microphone, PermissionState::denied);
                   return workbench(host, DashboardDestination::home);
               }),
        // Dictations wait in memory for a database another program holds: the status row and
        // the last take's notice say so.
        screen("history-paused",
               [](ScreenHost& host) {
                   // The dashboard is built first and the dictation state changed afterwards, as
                   // when the database becomes busy during use.
                   auto view = workbench(host, DashboardDestination::home);
                   DictationController& dictation = host.model().dictation();
                   dictation.setHistoryPaused(true);
                   // Joins two sentences with a space: the user's wording of the database error,
                   // then the same held-row sentence that the long notice ends with.
                   dictation.setLastNotice(userMessageOf(DatabaseError(DatabaseError::Kind::busy, 5)) + " " +
                                           std::string(Take::heldRowSentence));
                   return view;
               }),
        screen("listening",
               [](ScreenHost& host) {
                   auto view = workbench(host, DashboardDestination::home);
                   // Sets the state directly, so the case does not have to start a recording.
                   host.model().dictation().showStateForTests(DictationState::listening());
                   return view;
               }),
        screen(
            "hovered-row", [](ScreenHost& host) { return workbench(host, DashboardDestination::home); },
            [](QWidget& widget, ScreenHost&) {
                // The cast is unchecked. It holds because this case's build function returns the
                // DashboardView made by workbench.
                auto* view = static_cast<DashboardView*>(&widget);
                // Styles is hovered while home is the selected destination, so the two looks
                // appear on different rows.
                QWidget* row = view->workbench()->sidebar()->row(DashboardDestination::styles);
                // The row is handed an enter event instead of the real pointer being moved.
                // sendEvent delivers it before returning, so the event can live on the stack.
                QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
                QApplication::sendEvent(row, &enter);
            }),
    };
    return cases;
}

} // namespace

// Runs the registration during static initialisation. The build and prepare functions inside the
// cases need a host, so they can run only later.
static const bool dashboardScreensRegistered = registerScreens("dashboard", dashboardScreens);
