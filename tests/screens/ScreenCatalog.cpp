#include "screens/ScreenCatalog.h"

#include <QPalette>

#include "app/AppPreferences.h"
#include "screens/ScreenModel.h"
#include "ui/components/Palette.h"
#include "ui/shell/DashboardPages.h"
#include "ui/shell/ShellParts.h"

namespace tolvane::screens {

namespace {
std::vector<RegisteredArea>& areas() {
    static std::vector<RegisteredArea> list;
    return list;
}
} // namespace

ui::DashboardPages shippedPages() {
    return ui::shippedDashboardPages({});
}

ScreenHost::ScreenHost(ScreenSetting setting) : setting_(setting) {}

ScreenHost::~ScreenHost() = default;

AppModel& ScreenHost::model() {
    if (!model_ || !model_->model) {
        fakes();
        AppModel& made = model_->make();
        // This copy's engines, unless the photograph stored others.
        if (!model_->preferences->defaults().contains(QStringLiteral("speechModel"))) {
            made.preferences().setSpeechModelID(std::string(whisperModelID));
            made.preferences().setFallbackOrder({std::string(pocketSphinxModelID)});
        }
        made.start();
        model_->settle();
    }
    return *model_->model;
}

ScreenModel& ScreenHost::fixture() {
    model();
    return *model_;
}

testing::AppModelFixture& ScreenHost::fakes() {
    if (!model_)
        model_ = std::make_unique<ScreenModel>();
    return *model_;
}

void ScreenHost::settle() {
    if (model_)
        model_->settle();
}

std::unique_ptr<QWidget> canvasPage(QVBoxLayout*& layout, QMargins margins, int spacing) {
    auto page = std::make_unique<QWidget>();
    QPalette colours = page->palette();
    colours.setColor(QPalette::Window, ui::Palette::canvas().current());
    page->setPalette(colours);
    page->setAutoFillBackground(true);
    layout = new QVBoxLayout(page.get());
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return page;
}

bool registerScreens(std::string area, std::function<std::vector<ScreenCase>()> cases) {
    areas().push_back({std::move(area), std::move(cases)});
    return true;
}

const std::vector<RegisteredArea>& registeredAreas() { return areas(); }

} // namespace tolvane::screens
