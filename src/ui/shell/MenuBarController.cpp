#include "ui/shell/MenuBarController.h"

#include <array>
#include <memory>

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/OnboardingCoordinator.h"
#include "base/Log.h"
#include "dictation/DictationController.h"
#include "ui/components/Symbols.h"
#include "ui/components/Theme.h"
#include "ui/shell/StatusMenuRenderer.h"

namespace tolvane::ui {

namespace {

const Logger& trayLog() {
    static const Logger logger("tray");
    return logger;
}

// The sizes tray hosts ask for, from a small panel to a high-density one.
constexpr std::array<int, 6> iconSizes{16, 22, 24, 32, 48, 64};

// The desktop's themed icon when it has one (the host then draws it in its own style);
// otherwise our drawing in the text colour of the current appearance.
QIcon trayIcon(const QString& symbol) {
    const QString name = freedesktopIconName(symbol);
    if (!name.isEmpty() && QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    const QColor tint = QGuiApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    for (int size : iconSizes) {
        const QPixmap pixmap = tintedSymbol(symbol, size, tint);
        if (!pixmap.isNull())
            icon.addPixmap(pixmap);
    }
    return icon.isNull() ? symbolIcon(symbol) : icon;
}

QIcon dimmed(const QIcon& icon) {
    QIcon dim;
    for (int size : iconSizes) {
        const QPixmap source = icon.pixmap(QSize(size, size));
        if (source.isNull())
            continue;
        QPixmap copy(source.size());
        copy.fill(Qt::transparent);
        QPainter painter(&copy);
        painter.setOpacity(MenuBarController::dimOpacity);
        painter.drawPixmap(0, 0, source);
        painter.end();
        dim.addPixmap(copy);
    }
    return dim;
}

} // namespace

MenuBarController::MenuBarController(AppModel& model, MenuBarActions actions, QObject* parent)
    : QObject(parent), model_(model), menu_(std::make_unique<QMenu>()),
      renderer_(std::make_unique<StatusMenuRenderer>(model, std::move(actions), *menu_)) {
    statusItem_ = new QSystemTrayIcon(this);
    statusItem_->setToolTip(QStringLiteral("Tolvane"));
    menu_->setAccessibleName(QStringLiteral("Tolvane"));
    statusItem_->setContextMenu(menu_.get());

    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        menuOpen_ = true;
        rebuildMenu();
    });
    connect(menu_.get(), &QMenu::aboutToHide, this, [this] {
        menuOpen_ = false;
        // What changed while it was open shows at the next opening; render it now for hosts
        // that read the exported menu without announcing that they show it.
        scheduleMenuRebuild();
    });
    // Any click opens the menu. A right click on an embedded icon has opened it already.
    connect(statusItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason) {
        QMetaObject::invokeMethod(this, &MenuBarController::popUpMenu, Qt::QueuedConnection);
    });

    connect(&model_, &AppModel::changed, this, [this](AppModel::Field) { scheduleMenuRebuild(); });
    connect(&model_.dictation(), &DictationController::changed, this, [this](DictationController::Field field) {
        switch (field) {
        case DictationController::Field::state:
            scheduleIconRefresh();
            scheduleMenuRebuild();
            return;
        case DictationController::Field::lastNotice:
        case DictationController::Field::pendingUltraPolishOffer:
        case DictationController::Field::canUndoVoiceEdit:
            scheduleMenuRebuild();
            return;
        default:
            // The level, the partial text and the clock change many times a second and
            // show nowhere in the menu.
            return;
        }
    });
    AppPreferences* preferences = &model_.preferences();
    for (auto signal : {&AppPreferences::speechModelIDChanged, &AppPreferences::cleanupModelIDChanged,
                        &AppPreferences::cleanupLevelChanged, &AppPreferences::localOnlyChanged})
        connect(preferences, signal, this, &MenuBarController::scheduleMenuRebuild);

    // Our own drawings take the appearance's text colour, so they are drawn again with it.
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        scheduleIconRefresh();
        scheduleMenuRebuild();
    });

    rebuildMenu();
    refreshStatusIcon();
    statusItem_->setVisible(true);

    // A desktop without a tray is a way of working, not a fault: said once, as information,
    // over the workbench, the window it is about. The onboarding ends there; its steps carry
    // their own business, not this.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        trayLog().info(noTrayNotice.toStdString());
        OnboardingCoordinator* onboarding = &model_.onboarding();
        if (!onboarding->isPresented()) {
            model_.setStartupIssue(noTrayNotice.toStdString());
        } else {
            auto told = std::make_shared<QMetaObject::Connection>();
            *told = connect(onboarding, &OnboardingCoordinator::isPresentedChanged, this, [this, onboarding, told] {
                if (onboarding->isPresented())
                    return;
                disconnect(*told);
                model_.setStartupIssue(noTrayNotice.toStdString());
            });
        }
    }
}

MenuBarController::~MenuBarController() {
    if (pulse_)
        pulse_->cancel();
    // The item goes before the menu it shows, and the menu's submenus before the menu.
    delete statusItem_;
    statusItem_ = nullptr;
    renderer_.reset();
}

void MenuBarController::scheduleIconRefresh() {
    if (iconRefreshScheduled_)
        return;
    iconRefreshScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            iconRefreshScheduled_ = false;
            refreshStatusIcon();
        },
        Qt::QueuedConnection);
}

void MenuBarController::scheduleMenuRebuild() {
    if (menuRebuildScheduled_)
        return;
    menuRebuildScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            menuRebuildScheduled_ = false;
            // An open menu keeps the items it opened with.
            if (!menuOpen_)
                rebuildMenu();
        },
        Qt::QueuedConnection);
}

void MenuBarController::refreshStatusIcon() {
    iconSpec_ = statusIconSpec(model_.dictation().state());
    icon_ = trayIcon(iconSpec_.symbol);
    dimIcon_ = dimmed(icon_);
    statusItem_->setToolTip(iconSpec_.toolTip);
    showIcon();
    if (iconSpec_.pulsing)
        startPulse();
    else
        stopPulse();
}

void MenuBarController::showIcon() {
    statusItem_->setIcon(pulseIsDim_ ? dimIcon_ : icon_);
}

void MenuBarController::startPulse() {
    if (pulse_)
        return;
    if (Theme::instance().reduceMotion())
        return;
    QPointer<MenuBarController> self(this);
    std::shared_ptr<SleepSource> sleeps = model_.services().sleeps;
    pulse_ = TaskHandle::start([self, sleeps](std::stop_token token) { return runPulse(self, sleeps, token); },
                               "tray icon pulse");
}

void MenuBarController::stopPulse() {
    if (pulse_) {
        pulse_->cancel();
        pulse_.reset();
    }
    if (pulseIsDim_) {
        pulseIsDim_ = false;
        showIcon();
    }
}

QCoro::Task<void> MenuBarController::runPulse(QPointer<MenuBarController> self, std::shared_ptr<SleepSource> sleeps,
                                              std::stop_token token) {
    for (;;) {
        co_await sleeps->sleepFor(pulsePeriod, token);
        if (!self || token.stop_requested())
            co_return;
        self->pulseIsDim_ = !self->pulseIsDim_;
        self->showIcon();
    }
}

void MenuBarController::popUpMenu() {
    if (menu_->isVisible())
        return;
    menu_->popup(QCursor::pos());
}

void MenuBarController::rebuildMenu() {
    renderer_->render();
}

} // namespace tolvane::ui
