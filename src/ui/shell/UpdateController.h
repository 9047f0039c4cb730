#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>

#include "base/async/TaskHandle.h"
#include "platform/UpdateFeed.h"


namespace tolvane {
class ExternalBrowser;
}

namespace tolvane::ui {

class MessageDialog;

// The one update checker of the process, used by the tray menu and the settings screen.
// It only tells: a newer version's download page opens in the browser at the user's word.
class UpdateController final : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::shared_ptr<UpdateFeed> feed;
        // Opens a newer version's download page.
        std::shared_ptr<ExternalBrowser> browser;
        // Shows a finished check's dialog and takes it over; by default it opens without
        // blocking and deletes itself when closed.
        std::function<void(std::unique_ptr<MessageDialog>)> present;
    };

    explicit UpdateController(Options options, QObject* parent = nullptr);
    ~UpdateController() override;

    // Made on first use over the system's update feed.
    static UpdateController& shared();

    // Whether the deployment named a feed and its signing key when the checker was made.
    bool isConfigured() const;
    // Whether a check may start now (configured, and none is running).
    bool canCheckForUpdates() const;
    // Checks the feed and reports the outcome in a dialog; nothing when not configured or
    // while a check runs.
    void checkForUpdates();

    // The dialog that reports `result`, its buttons named "close", "download" and "tryAgain".
    // A newer version with an https download address offers "Download", which opens it through
    // `browser`; a failed check offers "Try again", which runs `retry` once the dialog is closed.
    static std::unique_ptr<MessageDialog> makeResultDialog(const UpdateCheckResult& result,
                                                           std::shared_ptr<ExternalBrowser> browser,
                                                           std::function<void()> retry = {});

signals:
    // canCheckForUpdates() may have changed.
    void checkingChanged();

private:
    static QCoro::Task<void> runCheck(QPointer<UpdateController> self, std::shared_ptr<UpdateFeed> feed,
                                      std::stop_token stop);
    void finish(const UpdateCheckResult& result);

    Options options_;
    std::optional<TaskHandle> check_;
    bool configured_ = false;
    bool checking_ = false;
};

} // namespace tolvane::ui
