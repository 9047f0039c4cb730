// Photographs every registered screen at the two window sizes and in both appearances, so a
// person can look at them before calling a screen done. Usage:
//   tolvane_screens OUTPUT_FOLDER [NAME_FILTER]
// A filter keeps the cases whose "area-name" contains it.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QThreadPool>

#include <cstdio>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "app/OnboardingCoordinator.h"
#include "screens/ScreenCatalog.h"
#include "ui/components/Theme.h"
#include "ui/history/DictationScreen.h"
#include "ui/library/LibraryScreen.h"
#include "ui/library/ScratchpadScreen.h"
#include "ui/onboarding/OnboardingScreen.h"
#include "ui/settings/SettingsScreen.h"
#include "ui/settings/SignInScreen.h"
#include "ui/shell/DashboardView.h"
#include "ui/studio/StylesScreen.h"
#include "ui/studio/UsageScreen.h"

using namespace tolvane;
using namespace tolvane::screens;

namespace {

void letLayoutSettle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 120)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Where a built screen belongs in the dashboard window: a destination's page, the sign-in
// screen or the onboarding; nothing for a component shown on its own.
enum class Place { none, page, signIn, onboarding };

struct Placement {
    Place place = Place::none;
    DashboardDestination destination = DashboardDestination::home;
};

Placement placementOf(QWidget& built) {
    const auto find = [&built]<typename T>(T*) -> T* {
        if (auto* self = qobject_cast<T*>(&built))
            return self;
        return built.findChild<T*>();
    };
    using D = DashboardDestination;
    if (find(static_cast<ui::SignInScreen*>(nullptr)))
        return {Place::signIn};
    if (find(static_cast<ui::OnboardingScreen*>(nullptr)))
        return {Place::onboarding};
    if (find(static_cast<ui::DictationScreen*>(nullptr)))
        return {Place::page, D::home};
    if (auto* library = find(static_cast<ui::LibraryScreen*>(nullptr)))
        return {Place::page, library->mode() == ui::LibraryScreen::Mode::dictionary ? D::dictionary : D::snippets};
    if (find(static_cast<ui::ScratchpadScreen*>(nullptr)))
        return {Place::page, D::scratchpad};
    if (find(static_cast<ui::StylesScreen*>(nullptr)))
        return {Place::page, D::styles};
    if (find(static_cast<ui::UsageScreen*>(nullptr)))
        return {Place::page, D::usage};
    if (find(static_cast<ui::SettingsScreen*>(nullptr)))
        return {Place::page, D::settings};
    return {};
}

// The screen inside the window the program really shows: the same dashboard view, sidebar
// and content panel, with this screen where the program would put it. A screen that is a
// component on its own, or the whole view already, is photographed as it is.
std::unique_ptr<QWidget> inDashboardWindow(std::unique_ptr<QWidget> built, ScreenHost& host) {
    if (qobject_cast<ui::DashboardView*>(built.get()))
        return built;
    const Placement placement = placementOf(*built);
    if (placement.place == Place::none)
        return built;
    AppModel& model = host.model();
    auto held = std::make_shared<std::unique_ptr<QWidget>>(std::move(built));
    ui::DashboardPages pages = shippedPages();
    QStringList arguments{QStringLiteral("tolvane")};
    switch (placement.place) {
    case Place::page:
        pages.page = [held, real = pages.page, placement](AppModel& on, DashboardDestination destination) {
            if (*held && destination == placement.destination)
                return std::move(*held);
            return real(on, destination);
        };
        model.onboarding().setPresented(false);
        model.setSelectedDestination(placement.destination);
        break;
    case Place::signIn:
        pages.signIn = [held, real = pages.signIn](AppModel& on, std::function<void()> continueOffline) {
            if (*held)
                return std::move(*held);
            return real(on, std::move(continueOffline));
        };
        model.onboarding().setPresented(false);
        arguments << QStringLiteral("--preview-sign-in");
        break;
    case Place::onboarding:
        pages.onboarding = [held, real = pages.onboarding](AppModel& on) {
            if (*held)
                return std::move(*held);
            return real(on);
        };
        model.onboarding().setPresented(true);
        break;
    case Place::none:
        break;
    }
    auto view = std::make_unique<ui::DashboardView>(model, std::move(pages), arguments);
    if (placement.place == Place::page)
        view->continueOffline();
    host.settle();
    return view;
}

bool photograph(const std::string& area, const ScreenCase& screen, ScreenSetting setting, const QDir& folder) {
    AppearanceSettings appearance;
    appearance.dark = setting.dark;
    ui::Theme::instance().apply(appearance);
    ScreenHost host(setting);
    std::unique_ptr<QWidget> built = screen.build(host);
    if (!built)
        return false;
    // The case prepares the screen it built; the photograph is of the window around it.
    QWidget* prepared = built.get();
    std::unique_ptr<QWidget> widget = screen.ownSize ? std::move(built) : inDashboardWindow(std::move(built), host);
    if (!screen.ownSize)
        widget->resize(setting.window);
    widget->show();
    letLayoutSettle();
    if (screen.prepare) {
        screen.prepare(*prepared, host);
        letLayoutSettle();
    }
    // A picture named for a window size is of exactly that window: a minimum of the content's own
    // would make it larger than the name says.
    if (!screen.ownSize && widget->size() != setting.window) {
        std::printf("FAILED %s-%s: the window is %dx%d, not %dx%d\n", area.c_str(), screen.name.c_str(),
                    widget->width(), widget->height(), setting.window.width(), setting.window.height());
        return false;
    }
    const QImage image = widget->grab().toImage();
    QString name = QString::fromStdString(area + "-" + screen.name);
    if (!screen.ownSize)
        name += QStringLiteral("-%1x%2").arg(setting.window.width()).arg(setting.window.height());
    name += setting.dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
    const bool saved = image.save(folder.filePath(name));
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(name));
    return saved;
}

// The least window and a large one for every screen; the first window and the pages a new user
// meets also at what a 1280×800 and a 1366×768 laptop leave under a panel and a title bar (1366×674
// is the window such a laptop gives it under a 32-pixel panel; 1366×670 one with a taller title bar).
std::vector<QSize> sizesFor(const std::string& area) {
    std::vector<QSize> sizes{QSize(980, 680), QSize(1440, 900)};
    if (area.starts_with("onboarding") || area == "dashboard")
        sizes.insert(sizes.begin() + 1, {QSize(1280, 710), QSize(1366, 670), QSize(1366, 674)});
    return sizes;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tolvane_screens OUTPUT_FOLDER [NAME_FILTER]\n");
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "tolvane_screens: cannot create %s\n", argv[1]);
        return 2;
    }
    const std::string filter = argc > 2 ? argv[2] : "";
    int failures = 0;
    int written = 0;
    for (const RegisteredArea& area : registeredAreas()) {
        for (const ScreenCase& screen : area.cases()) {
            if (!filter.empty() && (area.area + "-" + screen.name).find(filter) == std::string::npos)
                continue;
            for (const bool dark : {false, true}) {
                if (screen.ownSize) {
                    failures += photograph(area.area, screen, {QSize(), dark}, folder) ? 0 : 1;
                    ++written;
                    continue;
                }
                for (const QSize size : sizesFor(area.area)) {
                    failures += photograph(area.area, screen, {size, dark}, folder) ? 0 : 1;
                    ++written;
                }
            }
        }
    }
    QThreadPool::globalInstance()->waitForDone();
    std::printf("screens: %d written to %s, %d failed\n", written - failures, argv[1], failures);
    return failures == 0 ? 0 : 1;
}
