#include "ui/shell/DashboardWindowController.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "app/AppComposition.h"
#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "base/async/Cancellation.h"
#include "platform/RunningInstances.h"
#include "platform/WindowPresentation.h"
#include "ui/shell/ScreenFitting.h"

namespace tolvane::ui {

namespace {

constexpr QSize contentSize(1240, 780);
constexpr QSize minimumSize(980, 680);
// A page settles in a few: each pass may resize a block that then asks for one more inside it.
constexpr int layoutPasses = 8;

bool onWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Where the window is, as it is written: the frame's corner and the content's size, so that
// restoring it neither drifts by the title bar nor grows by it.
QRect placeOf(const QWidget& window) {
    return QRect(window.pos(), window.size());
}

} // namespace

// Hides the window in place of closing it, and notes every move and resize.
class DashboardWindowController::FrameWatcher final : public QObject {
public:
    FrameWatcher(DashboardWindowController& owner, QObject* parent) : QObject(parent), owner_(owner) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Close:
            // Not deleted and not counted as the last window: the tray keeps the program.
            static_cast<QWidget*>(watched)->hide();
            event->ignore();
            return true;
        case QEvent::Move:
        case QEvent::Resize:
            owner_.scheduleFrameSave();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    DashboardWindowController& owner_;
};

// Waits for the window to be exposed, after the window manager has taken it on.
class DashboardWindowController::ExposureWatcher final : public QObject {
public:
    ExposureWatcher(DashboardWindowController& owner, QObject* parent) : QObject(parent), owner_(owner) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose)
            owner_.exposed();
        return QObject::eventFilter(watched, event);
    }

private:
    DashboardWindowController& owner_;
};

namespace {
const std::shared_ptr<WindowPresentation>& windowPresentation() {
    static const std::shared_ptr<WindowPresentation> presentation = makeSystemWindowPresentation();
    return presentation;
}
} // namespace

DashboardWindowController::DashboardWindowController(AppModel& model, std::unique_ptr<QWidget> content,
                                                     std::shared_ptr<SleepSource> sleeps)
    : window_(new QWidget), preferences_(&model.preferences()),
      sleeps_(sleeps ? std::move(sleeps) : SleepSource::system()) {
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content)
        layout->addWidget(content.release());
    window_->setWindowTitle(QStringLiteral("Tolvane"));
    window_->setAccessibleName(QStringLiteral("Tolvane"));
    window_->setAttribute(Qt::WA_QuitOnClose, false);
    window_->resize(contentSize);
    window_->setMinimumSize(minimumSize);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect centred(QPoint(), contentSize);
        centred.moveCenter(screen->availableGeometry().center());
        window_->move(centred.topLeft());
    }
    if (const std::optional<QRect> saved = model.preferences().dashboardFrame()) {
        window_->move(saved->topLeft());
        window_->resize(saved->size().expandedTo(QSize(1, 1)));
    }
    fitToScreens(*window_);
    window_->installEventFilter(new FrameWatcher(*this, window_));
}

DashboardWindowController::~DashboardWindowController() {
    destroying_ = true;
    if (pendingSave_ && !pendingSave_->isFinished()) {
        pendingSave_->cancel();
        saveFrameNow();
    }
    delete window_.data();
}

void DashboardWindowController::present() {
    present(std::nullopt);
}

void DashboardWindowController::present(std::optional<std::string> activationToken) {
    if (!window_)
        return;
    fitToScreens(*window_);
    // Qt's Wayland backend hands this token to the compositor with the activation request.
    if (activationToken && !activationToken->empty() && onWayland())
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(*activationToken));
    if (window_->isMinimized())
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    const std::shared_ptr<WindowPresentation>& presentation = windowPresentation();
    if (presentation && window_->isVisible())
        presentation->bringToCurrentWorkspace(window_->winId());
    if (presentation && activationToken && !activationToken->empty())
        presentation->presentingFor(window_->winId(), *activationToken);
    const bool shown = window_->isVisible();
    window_->show();
    fitToScreens(*window_);
    if (!shown)
        settleLayout();
    window_->raise();
    window_->activateWindow();
    // The frame's decorations are known only once the window manager has framed the window,
    // which it has by the time the window is exposed: it is fitted again then.
    refitPending_ = true;
    // Qt asks in the application's name, which a window manager may refuse after the user
    // last touched another program; this was the user's own request.
    activationPending_ = presentation != nullptr;
    QWindow* handle = window_->windowHandle();
    if (handle && !handle->findChild<ExposureWatcher*>())
        handle->installEventFilter(new ExposureWatcher(*this, handle));
    if (handle && handle->isExposed())
        exposed();
}

// The page's blocks fit themselves to the width they are given (a notice's wrapped line, the
// banner's column beside its art) by asking for another layout pass, each pass in a later turn of
// the loop: the window manager's first expose came in between, and the first frame drew them
// where they stood before (the heading 7 px lower, the art across the banner's text). A window
// just shown is mapped but not yet painted: its passes all run now, before the loop turns again.
void DashboardWindowController::settleLayout() {
    for (int pass = 0; pass < layoutPasses; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void DashboardWindowController::exposed() {
    if (refitPending_ && window_) {
        refitPending_ = false;
        fitToScreens(*window_);
    }
    activateWhenExposed();
}

void DashboardWindowController::activateWhenExposed() {
    if (!activationPending_ || !window_ || !window_->windowHandle() || !window_->windowHandle()->isExposed())
        return;
    activationPending_ = false;
    if (const auto& presentation = windowPresentation())
        presentation->activate(window_->winId());
}

std::optional<std::string> DashboardWindowController::activationTokenOf(const InstanceRequest& request) {
    const std::string& token = onWayland() ? request.activationToken : request.startupID;
    if (token.empty())
        return std::nullopt;
    return token;
}

void DashboardWindowController::scheduleFrameSave() {
    // The window's own teardown moves and hides it; that is not where the user left it.
    if (destroying_)
        return;
    if (pendingSave_)
        pendingSave_->cancel();
    pendingSave_ = TaskHandle::start(
        std::bind_front(&DashboardWindowController::saveFrameLater, window_, preferences_, sleeps_),
        "dashboard frame save");
}

QCoro::Task<void> DashboardWindowController::saveFrameLater(QPointer<QWidget> window,
                                                            QPointer<AppPreferences> preferences,
                                                            std::shared_ptr<SleepSource> sleeps,
                                                            std::stop_token stop) {
    co_await sleeps->sleepFor(frameSaveDelay, stop);
    if (window && preferences)
        preferences->setDashboardFrame(placeOf(*window));
}

void DashboardWindowController::saveFrameNow() {
    if (window_ && preferences_)
        preferences_->setDashboardFrame(placeOf(*window_));
}

} // namespace tolvane::ui
