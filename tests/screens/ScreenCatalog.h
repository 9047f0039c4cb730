#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMargins>
#include <QSize>
#include <QVBoxLayout>
#include <QWidget>

namespace tolvane {
class AppModel;
namespace ui {
struct DashboardPages;
}
namespace testing {
class AppModelFixture;
}
}

namespace tolvane::screens {

// What one photograph is taken under: the window size and the appearance.
struct ScreenSetting {
    QSize window;
    bool dark = false;
};

class ScreenModel;

// What a screen is built from: the setting, and an application model over fakes made for this
// photograph alone (its store, preferences and engines are thrown away afterwards).
class ScreenHost {
public:
    explicit ScreenHost(ScreenSetting setting);
    ~ScreenHost();
    ScreenHost(const ScreenHost&) = delete;
    ScreenHost& operator=(const ScreenHost&) = delete;

    const ScreenSetting& setting() const { return setting_; }
    // Built on first use, started, and settled before it is handed out.
    AppModel& model();
    // The fakes under the model (permissions, key monitor, recogniser, stored preferences):
    // set them before the first model() call.
    testing::AppModelFixture& fakes();
    // Lets the model's tasks run without time passing (after changing its state).
    void settle();
    // The fakes the model was built over (its scripted engines, its deployment settings).
    ScreenModel& fixture();

private:
    ScreenSetting setting_;
    std::unique_ptr<ScreenModel> model_;
};

struct ScreenCase {
    // The file stem, lower case with dashes ("pill-recording").
    std::string name;
    // A top-level widget to photograph; the catalogue owns and deletes it.
    std::function<std::unique_ptr<QWidget>(ScreenHost&)> build;
    // Photographed at the size the widget takes for itself (the pill, a menu, an alert)
    // instead of the window size; such a case is taken once per appearance.
    bool ownSize = false;
    // Runs after the widget is shown and laid out, before the photograph (hover, open a menu).
    std::function<void(QWidget&, ScreenHost&)> prepare;
};

// The dashboard's pages as the program ships them, the sidebar's menu button included; the
// menu's actions do nothing here.
ui::DashboardPages shippedPages();

// A page on the canvas colour whose children stack top to bottom in `layout`.
std::unique_ptr<QWidget> canvasPage(QVBoxLayout*& layout, QMargins margins, int spacing);

// Each area's file registers its cases once, at static initialisation:
//   static const bool registered = registerScreens("pill", pillScreens);
bool registerScreens(std::string area, std::function<std::vector<ScreenCase>()> cases);

struct RegisteredArea {
    std::string area;
    std::function<std::vector<ScreenCase>()> cases;
};
const std::vector<RegisteredArea>& registeredAreas();

} // namespace tolvane::screens
