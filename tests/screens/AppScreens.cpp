// The dashboard as the program assembles it (systemShellParts): the real pages where they
// exist, stand-ins elsewhere, over a model with a few dictations and dictionary entries.

#include "app/AppModel.h"
#include "app/OnboardingCoordinator.h"
#include "screens/ScreenCatalog.h"
#include "storage/HistoryStore.h"
#include "storage/LocalStore.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/ShellParts.h"

namespace tolvane::screens {
namespace {

using namespace std::chrono_literals;

void seed(ScreenHost& host) {
    AppModel& model = host.model();
    // Read once, so all ages are measured from the same instant. The 26-hour one falls on an
    // earlier day.
    const Date now = model.services().wallClock->now();
    const std::vector<std::pair<std::chrono::minutes, std::string>> texts = {
        {5min, "Can we push the design review to Thursday? Maria is out on Friday."},
        {50min, "Remember to send the invoice to Acme before the end of the month."},
        {26h, "Thanks for the notes. I'll fold them into the draft tonight."},
    };
    for (const auto& [ago, text] : texts) {
        DictationResult result;
        result.id = Uuid::random();
        result.createdAt = now - ago;
        // Raw and final text are the same, as if cleanup had changed nothing.
        result.rawText = text;
        result.finalText = text;
        result.audioDurationSeconds = 6;
        model.store().history().saveDictation(result);
    }
    model.library().addDictionaryRule("tolvane", "Tolvane", LibraryScope::personal);
    model.library().addDictionaryRule("acme", "ACME Corp.", LibraryScope::personal);
    // The rows went straight into the store, so the model's list has to be reloaded. Up to 50
    // rounds of settling give it time to fill; the loop stops early once all three rows are there
    // and goes on without complaint if they never arrive.
    model.localData().refreshHistory(0);
    for (int i = 0; i < 50 && model.localData().history().size() < texts.size(); ++i)
        host.settle();
}

// The build function runs after this one has returned, so it captures the destination by value.
// Each build seeds the host it is given.
ScreenCase assembled(std::string name, DashboardDestination destination) {
    return {std::move(name),
            [destination](ScreenHost& host) -> std::unique_ptr<QWidget> {
                seed(host);
                AppModel& model = host.model();
                // Onboarding and destination are set before the content is made from the model, so
                // the dashboard starts out on the wanted page.
                model.onboarding().setPresented(false);
                model.setSelectedDestination(destination);
                auto content = ui::systemShellParts().dashboardContent(model, ui::MenuBarActions{});
                // The cast gives null if the content is some other widget, which is then returned
                // as it is.
                if (auto* view = qobject_cast<ui::DashboardView*>(content.get()))
                    view->continueOffline();
                return content;
            },
            false,
            {}};
}

std::vector<ScreenCase> appScreens() {
    return {
        assembled("home", DashboardDestination::home),
        assembled("dictionary", DashboardDestination::dictionary),
        assembled("notebook", DashboardDestination::scratchpad),
    };
}

// Initialising this constant makes the registration call at program start; its value is not used
// here.
const bool appScreensRegistered = registerScreens("app", appScreens);

} // namespace
} // namespace tolvane::screens
