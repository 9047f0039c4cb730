// Photographs every registered screen at a few window sizes and in both appearances, so a
// person can look at them before calling a screen done. Usage:
//   tolvane_screens OUTPUT_FOLDER [--sizes WxH,WxH,... | --all-sizes] [--check-fit] [NAME_FILTER]
// With --check-fit it writes no picture: it lays every screen out and fails on each text whose
// lines do not fit where it is drawn, and on each text of a state this copy shows that names a
// sign-in or an account state (every picture names such a text too, without failing). A filter keeps
// the cases whose "area-name" contains it. Sizes given apply to every area; without them each area gets the
// sizes sizesFor() names. States this copy never shows (those of a copy with a cloud service or an update
// feed) go to OUTPUT_FOLDER/never-shown.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QRect>
#include <QTest>
#include <QThreadPool>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "app/OnboardingCoordinator.h"
#include "screens/ScreenCatalog.h"
#include "screens/TextFit.h"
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

// Where every widget under `top` stands: a pass of the event loop that changes none of it found
// the layout settled.
std::vector<QRect> geometryOf(const QWidget& top) {
    std::vector<QRect> where{top.geometry()};
    for (const QWidget* child : top.findChildren<QWidget*>())
        where.push_back(child->isVisible() ? child->geometry() : QRect());
    return where;
}

// A layout settles in passes (a label that wraps asks for more height, its parent lays out again),
// each a posted event: on a busy machine they take longer than on an idle one. So the loop runs
// until two passes in a row move nothing, and at least as long as the screens' own short timers.
void letLayoutSettle(const QWidget& top) {
    QElapsedTimer timer;
    timer.start();
    std::vector<QRect> before = geometryOf(top);
    int stillPasses = 0;
    while (timer.elapsed() < 120 || (stillPasses < 2 && timer.elapsed() < 10000)) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // A pass sleeps between its events: the loop waits on the screen, not on the CPU.
        QTest::qWait(10);
        std::vector<QRect> now = geometryOf(top);
        stillPasses = now == before ? stillPasses + 1 : 0;
        before = std::move(now);
    }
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
        return {Place::page,
                library->mode() == ui::LibraryScreen::Mode::dictionary ? D::dictionary : D::snippets};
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

bool photograph(const std::string& area, const ScreenCase& screen, ScreenSetting setting, const QDir& folder,
                bool checkFit, bool shownHere) {
    AppearanceSettings appearance;
    appearance.dark = setting.dark;
    ui::Theme::instance().apply(appearance);
    ScreenHost host(setting);
    std::unique_ptr<QWidget> built = screen.build(host);
    if (!built)
        return false;
    // The case prepares the screen it built; the photograph is of the window around it.
    QWidget* prepared = built.get();
    std::unique_ptr<QWidget> widget =
        screen.ownSize ? std::move(built) : inDashboardWindow(std::move(built), host);
    if (!screen.ownSize)
        widget->resize(setting.window);
    widget->show();
    letLayoutSettle(*widget);
    if (screen.prepare) {
        screen.prepare(*prepared, host);
        letLayoutSettle(*widget);
    }
    // A picture named for a window size is of exactly that window: a minimum of the content's own
    // would make it larger than the name says.
    if (!screen.ownSize && widget->size() != setting.window) {
        std::printf("FAILED %s-%s: the window is %dx%d, not %dx%d\n", area.c_str(), screen.name.c_str(),
                    widget->width(), widget->height(), setting.window.width(), setting.window.height());
        return false;
    }
    QString name = QString::fromStdString(area + "-" + screen.name);
    if (!screen.ownSize)
        name += QStringLiteral("-%1x%2").arg(setting.window.width()).arg(setting.window.height());
    name += setting.dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    std::vector<std::string> cut = textThatDoesNotFit(*widget);
    // A screen this copy shows names no sign-in or account state: it has no account service.
    if (shownHere)
        for (std::string& finding : textNamingAnAccountState(*widget))
            cut.push_back(std::move(finding));
    for (const std::string& finding : cut)
        std::printf("%s %s: %s\n", checkFit ? "FAILED" : "note", qPrintable(name), finding.c_str());
    if (checkFit) {
        if (cut.empty())
            std::printf("fits %s\n", qPrintable(name));
        return cut.empty();
    }
    name += QStringLiteral(".png");
    const QImage image = widget->grab().toImage();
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

// The least window, what the two common laptops leave under a panel and a title bar, and a
// large one: every area at each of them on request.
const std::vector<QSize> allSizes{QSize(980, 680), QSize(1280, 710), QSize(1366, 674), QSize(1440, 900)};

// "980x680,1440x900" as sizes; nothing when any part is not a width and a height a window
// can have.
std::optional<std::vector<QSize>> parseSizes(const std::string& text) {
    std::vector<QSize> sizes;
    for (const QString& part : QString::fromStdString(text).split(QLatin1Char(','))) {
        const QStringList sides = part.trimmed().toLower().split(QLatin1Char('x'));
        bool wide = false, tall = false;
        const int width = sides.size() == 2 ? sides[0].toInt(&wide) : 0;
        const int height = sides.size() == 2 ? sides[1].toInt(&tall) : 0;
        if (!wide || !tall || width < 100 || height < 100 || width > 8000 || height > 8000)
            return std::nullopt;
        sizes.emplace_back(width, height);
    }
    return sizes;
}

// Pictures of states only a copy with a cloud service ("cloud-") or an update feed
// ("update-feed-") reaches: kept apart, so that what a reviewer sees first is what this copy
// can show.
bool neverShownHere(const std::string& area, const ScreenCase& screen) {
    for (const std::string_view prefix : {"cloud-", "update-feed-"})
        if (area.starts_with(prefix) || screen.name.starts_with(prefix))
            return true;
    return false;
}

struct Arguments {
    QString output;
    std::optional<std::vector<QSize>> sizes;
    std::string filter;
    bool checkFit = false;
};

std::optional<Arguments> parseArguments(const QStringList& given) {
    if (given.size() < 2)
        return std::nullopt;
    Arguments arguments;
    arguments.output = given[1];
    bool filtered = false;
    for (qsizetype i = 2; i < given.size(); ++i) {
        const QString& argument = given[i];
        if (argument == QLatin1String("--check-fit")) {
            arguments.checkFit = true;
        } else if (argument == QLatin1String("--all-sizes")) {
            arguments.sizes = allSizes;
        } else if (argument == QLatin1String("--sizes") || argument.startsWith(QLatin1String("--sizes="))) {
            QString list = argument.mid(QStringLiteral("--sizes=").size());
            if (argument == QLatin1String("--sizes")) {
                if (++i == given.size())
                    return std::nullopt;
                list = given[i];
            }
            arguments.sizes = parseSizes(list.toStdString());
            if (!arguments.sizes)
                return std::nullopt;
        } else if (argument.startsWith(QLatin1String("-")) || filtered) {
            return std::nullopt;
        } else {
            arguments.filter = argument.toStdString();
            filtered = true;
        }
    }
    return arguments;
}

} // namespace

int main(int argc, char** argv) {
    // Read before the application starts, so that a mistyped size needs no display to be told.
    QStringList given;
    for (int i = 0; i < argc; ++i)
        given << QString::fromLocal8Bit(argv[i]);
    const std::optional<Arguments> arguments = parseArguments(given);
    if (!arguments) {
        std::fprintf(stderr, "usage: tolvane_screens OUTPUT_FOLDER [--sizes WxH,WxH,... | --all-sizes] "
                             "[--check-fit] [NAME_FILTER]\n"
                             "  (a size is a width and a height in pixels, such as 1366x674)\n");
        return 2;
    }
    QApplication app(argc, argv);
    QDir folder(arguments->output);
    QDir apart(folder.filePath(QStringLiteral("never-shown")));
    if (!folder.mkpath(QStringLiteral(".")) || !apart.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "tolvane_screens: cannot create %s\n", qPrintable(apart.path()));
        return 2;
    }
    const std::string& filter = arguments->filter;
    int failures = 0;
    int written = 0;
    int neverShown = 0;
    for (const RegisteredArea& area : registeredAreas()) {
        for (const ScreenCase& screen : area.cases()) {
            if (!filter.empty() && (area.area + "-" + screen.name).find(filter) == std::string::npos)
                continue;
            const bool apartFromTheRest = neverShownHere(area.area, screen);
            const QDir& into = apartFromTheRest ? apart : folder;
            for (const bool dark : {false, true}) {
                const std::vector<QSize> sizes = screen.ownSize
                                                     ? std::vector<QSize>{QSize()}
                                                     : arguments->sizes.value_or(sizesFor(area.area));
                for (const QSize size : sizes) {
                    failures +=
                        photograph(area.area, screen, {size, dark}, into, arguments->checkFit, !apartFromTheRest)
                            ? 0
                            : 1;
                    ++written;
                    neverShown += apartFromTheRest ? 1 : 0;
                }
            }
        }
    }
    QThreadPool::globalInstance()->waitForDone();
    if (arguments->checkFit) {
        std::printf("screens: %d laid out, %d with a text that does not fit or names an account state\n", written,
                    failures);
        return failures == 0 ? 0 : 1;
    }
    std::printf("screens: %d written to %s (%d of them, of states this copy never shows, in never-shown), %d "
                "failed\n",
                written - failures, qPrintable(folder.path()), neverShown, failures);
    return failures == 0 ? 0 : 1;
}
