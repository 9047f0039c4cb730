#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>

#include "app/PermissionCenter.h"
#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"

namespace tolvane {

// Notices the user granting or withdrawing a permission in the desktop's settings while the
// program runs: re-reads every 3 s while the required three are granted and every 0.5 s
// otherwise, always off the main thread.
class PermissionMonitor final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds grantedPeriod{3000};
    static constexpr std::chrono::milliseconds missingPeriod{500};

    struct Hooks {
        // The required three all arrived, or one of them went.
        std::function<void()> requiredGained;
        std::function<void()> requiredLost;
        // Speech recognition moved from the first state to the second.
        std::function<void(PermissionState, PermissionState)> speechRecognitionChanged;
    };

    PermissionMonitor(PermissionCenter& center, std::shared_ptr<SleepSource> sleeps, Hooks hooks,
                      QObject* parent = nullptr);
    ~PermissionMonitor() override;

    // Starts the loop over, taking its baseline from the center's states as they are now,
    // so a change made just before is not reported.
    void start();
    // Asks the loop to end; it does at its next check.
    void stop();
    // Until the loop has actually ended.
    bool isRunning() const;

private:
    static QCoro::Task<void> run(QPointer<PermissionMonitor> self, std::stop_token token);

    QPointer<PermissionCenter> center_;
    std::shared_ptr<SleepSource> sleeps_;
    Hooks hooks_;
    std::optional<TaskHandle> loop_;
};

} // namespace tolvane
