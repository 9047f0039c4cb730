// The tray menu as it opens, with its polish (or speech) submenu beside it, in representative states.

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <functional>
#include <memory>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/PermissionCenter.h"
#include "dictation/DictationController.h"
#include "screens/ScreenCatalog.h"
#include "ui/shell/MenuBarController.h"

namespace tolvane::screens {
namespace {

void pause(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The open menu cannot be the photographed window (its controller owns it), so this window
// shows what the opened menu and its polish submenu looked like.
class OpenedMenu final : public QLabel {
public:
    std::unique_ptr<ui::MenuBarController> controller;
    // The submenu shown beside the menu, by the start of its title.
    QString submenu = QStringLiteral("Polish · ");

    void open() {
        QMenu& menu = controller->menu();
        menu.popup(QPoint(0, 0));
        pause(150);
        QMenu* polish = nullptr;
        for (QAction* action : menu.actions())
            if (action->menu() && action->text().startsWith(submenu))
                polish = action->menu();
        const QPixmap main = menu.grab();
        QPixmap sub;
        if (polish) {
            polish->popup(QPoint(main.width(), 0));
            pause(150);
            sub = polish->grab();
            polish->hide();
        }
        menu.hide();
        const int gap = sub.isNull() ? 0 : 12;
        QPixmap both(main.width() + gap + sub.width(), std::max(main.height(), sub.height()));
        both.fill(palette().color(QPalette::Window));
        QPainter painter(&both);
        painter.drawPixmap(0, 0, main);
        if (!sub.isNull())
            painter.drawPixmap(main.width() + gap, 0, sub);
        painter.end();
        setPixmap(both);
        resize(both.size());
    }
};

// This copy's menu: the built-in cleanup at Clean. `cloud` photographs a copy whose Cleanup is
// the cloud service instead, under a name that says so.
ScreenCase opened(std::string name, std::function<void(AppModel&)> arrange, bool updates = false,
                  bool cloud = false, QString submenu = QStringLiteral("Polish · ")) {
    ScreenCase screen;
    screen.name = cloud ? "cloud-" + name : std::move(name);
    screen.ownSize = true;
    screen.build = [arrange, updates, cloud, submenu](ScreenHost& host) -> std::unique_ptr<QWidget> {
        AppModel& model = host.model();
        model.preferences().setCleanupModelID(cloud ? "cloud.fast-primary" : "deterministic.local");
        model.preferences().setCleanupLevel(cloud ? CleanupLevel::high : CleanupLevel::light);
        arrange(model);
        host.settle();
        auto window = std::make_unique<OpenedMenu>();
        window->submenu = submenu;
        ui::MenuBarActions actions{[] {}, [] {}, [updates] { return updates; }, [] { return true; }, [] {}};
        window->controller = std::make_unique<ui::MenuBarController>(model, actions);
        // Offscreen or without a panel the controller says so; the photograph shows the menu
        // as a desktop with a tray host sees it.
        model.setStartupIssue(std::nullopt);
        arrange(model);
        host.settle();
        return window;
    };
    screen.prepare = [](QWidget& widget, ScreenHost&) { static_cast<OpenedMenu&>(widget).open(); };
    return screen;
}

std::vector<ScreenCase> trayScreens() {
    return {
        // A copy with an update feed configured (and, under "cloud-", a cloud service).
        opened("update-feed-menu-ready", [](AppModel&) {}, true),
        opened("update-feed-menu-ready", [](AppModel&) {}, true, true),
        // The engines this copy offers, with the one that writes.
        opened("menu-speech", [](AppModel&) {}, false, false, QStringLiteral("Speech · ")),
        opened("menu-finish-setup",
               [](AppModel& model) {
                   PermissionReadings readings;
                   readings.microphone.state = PermissionState::denied;
                   model.permissions().apply(readings);
                   model.preferences().setCleanupModelID("deterministic.local");
                   model.preferences().setCleanupLevel(CleanupLevel::light);
               }),
        opened("menu-offer-and-undo",
               [](AppModel& model) {
                   model.dictation().polish().setPendingUltraPolishOffer(UltraPolishOffer{Uuid::random(), "Polished.", {}});
                   model.dictation().polish().setCanUndoVoiceEdit(true);
               },
               false, true),
        opened("menu-notice",
               [](AppModel& model) {
                   model.dictation().setLastNotice("Couldn’t type here. The text is on your clipboard.");
               }),
    };
}

static const bool trayScreensRegistered = registerScreens("tray", trayScreens);

} // namespace
} // namespace tolvane::screens
