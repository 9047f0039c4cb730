/*
 * Runs one update check at a time against a feed and shows the result in a dialog. The constructor
 * probes the feed and so fixes whether checks are configured; checkForUpdates then starts the
 * coroutine runCheck, which awaits the feed and hands its result to finish. There the checking
 * flag is cleared and the dialog from makeResultDialog presented, whose retry button leads back to
 * checkForUpdates. The coroutine and the retry callback hold the controller through a QPointer, so
 * either may outlast it.
 */
#include "ui/shell/UpdateController.h"

#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "app/AppComposition.h"
#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "platform/ExternalBrowser.h"
#include "ui/components/AlertDialog.h"

namespace tolvane::ui {

namespace {

const Logger& log() {
    static const Logger logger("updates");
    return logger;
}

// Only a well-formed https address from the feed is offered; anything else is not shown as a link.
std::optional<QUrl> downloadAddress(const UpdateCheckResult& result) {
    if (result.outcome != UpdateCheckResult::Outcome::updateAvailable || !result.downloadURL)
        return std::nullopt;
    const QUrl url(QString::fromStdString(*result.downloadURL), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

UpdateController::UpdateController(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // Without a hook from the caller, the dialog is opened without blocking. It has to delete
    // itself on close, because release() leaves no other owner.
    if (!options_.present)
        options_.present = [](std::unique_ptr<MessageDialog> dialog) {
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog.release()->open();
        };
    // A missing feed counts as an unavailable one, so configured_ also tells later code that
    // options_.feed may be dereferenced.
    const Capability capability = options_.feed ? options_.feed->probe() : Capability::no("no update feed");
    configured_ = capability.available;
    log().info(capability.available ? "update checks: the deployment's signed feed"
                                    : "update checks: off (" + capability.reason + ")");
}

UpdateController::~UpdateController() {
    if (check_)
        check_->cancel();
}

UpdateController& UpdateController::shared() {
    // Built once and never released, like the model it serves beside.
    static UpdateController* const controller = [] {
        SystemUpdateServices services = makeSystemUpdateServices();
        return new UpdateController(Options{std::move(services.feed), std::move(services.browser), {}});
    }();
    return *controller;
}

bool UpdateController::isConfigured() const {
    return configured_;
}

bool UpdateController::canCheckForUpdates() const {
    return configured_ && !checking_;
}

void UpdateController::checkForUpdates() {
    // Asked again: the deployment file may have changed since the start.
    if (checking_ || !configured_ || !options_.feed->probe().available)
        return;
    // Set before the signal, so a listener that asks canCheckForUpdates during it already gets
    // false, and a second request returns early.
    checking_ = true;
    emit checkingChanged();
    // The bound arguments are the controller's weak pointer and a shared hold on the feed; the
    // task adds the stop token as the last one.
    check_ = TaskHandle::start(std::bind_front(&UpdateController::runCheck, QPointer(this), options_.feed),
                               "update check");
}

// Takes its arguments by value, so they live in the coroutine's frame and the feed stays alive
// across the wait even if the controller is destroyed meanwhile.
QCoro::Task<void> UpdateController::runCheck(QPointer<UpdateController> self,
                                             std::shared_ptr<UpdateFeed> feed, std::stop_token stop) {
    UpdateCheckResult result;
    try {
        result = co_await feed->check(stop);
    } catch (const CancellationError&) {
        // Cancellation is passed on rather than turned into a failed result, so it brings up no
        // dialog. This handler has to stand before the general one.
        throw;
    } catch (const std::exception& error) {
        // The feed promises a result for every failure; should one slip through, the user
        // still hears that the check ended.
        result = {};
        result.message = std::string("The update check failed: ") + error.what();
    }
    // The controller may have gone during the wait; the result is then dropped.
    if (self)
        self->finish(result);
}

void UpdateController::finish(const UpdateCheckResult& result) {
    // Cleared before the dialog is presented, since its retry calls checkForUpdates, which would
    // return at once while the flag is set.
    checking_ = false;
    emit checkingChanged();
    options_.present(makeResultDialog(result, options_.browser, [self = QPointer(this)] {
        if (self)
            self->checkForUpdates();
    }));
}

std::unique_ptr<MessageDialog> UpdateController::makeResultDialog(const UpdateCheckResult& result,
                                                                   std::shared_ptr<ExternalBrowser> browser,
                                                                   std::function<void()> retry) {
    using Outcome = UpdateCheckResult::Outcome;
    const QString message = QString::fromStdString(result.message);
    const QString close = QStringLiteral("close");
    if (result.outcome == Outcome::failed) {
        std::vector<DialogChoice> choices{{close, QStringLiteral("Close"), DialogRole::cancel}};
        // The retry button exists only when there is something to call. With it, "tryAgain" is the
        // default choice; without it, "close" is.
        if (retry)
            choices.push_back({QStringLiteral("tryAgain"), QStringLiteral("Try again"), DialogRole::accept});
        auto dialog = std::make_unique<MessageDialog>(QStringLiteral("Tolvane couldn\u2019t check for updates"),
                                                      message, std::move(choices),
                                                      retry ? QStringLiteral("tryAgain") : close);
        // The new check runs once this dialog is gone; its own dialog reports how it went.
        if (StyledButton* again = dialog->button(QStringLiteral("tryAgain")))
            QObject::connect(again, &QPushButton::clicked, again, [retry] { QTimer::singleShot(0, retry); });
        return dialog;
    }
    if (result.outcome == Outcome::upToDate)
        return std::make_unique<MessageDialog>(QStringLiteral("You\u2019re up to date"), message,
                                               std::vector<DialogChoice>{{close, QStringLiteral("Close"),
                                                                          DialogRole::cancel}},
                                               close);

    // Neither failed nor up to date, so a new version is announced. Without an acceptable address
    // or a browser the dialog still appears, with "Not now" alone.
    const std::optional<QUrl> address = downloadAddress(result);
    std::vector<DialogChoice> choices{{close, QStringLiteral("Not now"), DialogRole::cancel}};
    if (address && browser)
        choices.push_back({QStringLiteral("download"), QStringLiteral("Download"), DialogRole::accept});
    auto dialog = std::make_unique<MessageDialog>(QStringLiteral("A new version of Tolvane is available"), message,
                                                  std::move(choices),
                                                  address && browser ? QStringLiteral("download") : close);
    // The download choice was added only with both an address and a browser, which is what allows
    // *address and browser-> in the handler.
    if (StyledButton* download = dialog->button(QStringLiteral("download"))) {
        // The page opens in the browser; only when no browser can open it does the address
        // appear, so the user can still reach it.
        dialog->keepOpenOn(QStringLiteral("download"));
        // The handler uses the dialog as its context object, so the connection ends with the
        // dialog and the raw pointer is not used after it. The browser is captured as a shared
        // pointer and lives as long as the connection.
        MessageDialog* shown = dialog.get();
        QObject::connect(download, &QPushButton::clicked, shown, [shown, browser, url = *address, message] {
            if (browser->open(url)) {
                shown->accept();
                return;
            }
            log().error("The download page could not be opened in a browser: " + url.toString().toStdString());
            // Built from the original message each time, so a second failed click replaces the
            // text and does not add the address twice.
            shown->setMessage(message + QStringLiteral("\n\nNo web browser could open the download page. Its "
                                                       "address is ") +
                              url.toString() + QStringLiteral("."));
        });
    }
    return dialog;
}

} // namespace tolvane::ui
