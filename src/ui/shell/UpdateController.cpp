#include "ui/shell/UpdateController.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include "app/AppComposition.h"
#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "platform/ExternalBrowser.h"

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
    if (!options_.present)
        options_.present = [](std::unique_ptr<QMessageBox> dialog) {
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog.release()->open();
        };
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
    checking_ = true;
    emit checkingChanged();
    check_ = TaskHandle::start(std::bind_front(&UpdateController::runCheck, QPointer(this), options_.feed),
                               "update check");
}

QCoro::Task<void> UpdateController::runCheck(QPointer<UpdateController> self,
                                             std::shared_ptr<UpdateFeed> feed, std::stop_token stop) {
    UpdateCheckResult result;
    try {
        result = co_await feed->check(stop);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // The feed promises a result for every failure; should one slip through, the user
        // still hears that the check ended.
        result = {};
        result.message = std::string("The update check failed: ") + error.what();
    }
    if (self)
        self->finish(result);
}

void UpdateController::finish(const UpdateCheckResult& result) {
    checking_ = false;
    emit checkingChanged();
    options_.present(makeResultDialog(result, options_.browser));
}

std::unique_ptr<QMessageBox> UpdateController::makeResultDialog(const UpdateCheckResult& result,
                                                                std::shared_ptr<ExternalBrowser> browser) {
    auto dialog = std::make_unique<QMessageBox>();
    dialog->setWindowTitle(QStringLiteral("Tolvane"));
    dialog->setIcon(result.outcome == UpdateCheckResult::Outcome::failed ? QMessageBox::Warning
                                                                         : QMessageBox::Information);
    dialog->setText(QString::fromStdString(result.message));
    const std::optional<QUrl> address = downloadAddress(result);
    // The address stays readable and selectable, should no browser open it.
    if (address) {
        dialog->setInformativeText(address->toString());
        dialog->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    if (address && browser) {
        QPushButton* download = dialog->addButton(QStringLiteral("Download"), QMessageBox::AcceptRole);
        download->setObjectName(QStringLiteral("download"));
        dialog->setDefaultButton(download);
        QObject::connect(download, &QPushButton::clicked, dialog.get(), [browser, url = *address] {
            if (!browser->open(url))
                log().error("The download page could not be opened in a browser: " +
                            url.toString().toStdString());
        });
    }
    QPushButton* close = dialog->addButton(QStringLiteral("Close"), QMessageBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));
    dialog->setEscapeButton(close);
    if (!address || !browser)
        dialog->setDefaultButton(close);
    return dialog;
}

} // namespace tolvane::ui
