#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "cloud/BrokerClient.h"
#include "model/CleanupLevel.h"
#include "polish/OutputValidator.h"

namespace tolvane::ui {

// One live measurement of the cloud polish ladder: three fixed spoken samples through the
// broker at each level asked for, one request at a time, every answer judged by the output
// validator, and the whole written as a Markdown report that replaces the previous one.
//
// Made with new and started with start(), a run owns itself: it cannot be cancelled, finishes
// even when the panel that started it is gone, and deletes itself after `finished`. Watch it
// through a QPointer; connect before start(), which may finish the whole run (no levels).
class PolishLadderRun final : public QObject {
    Q_OBJECT

public:
    struct Sample {
        std::string name;
        std::string spoken;
    };

    using Validator = std::function<ValidationOutcome(std::string_view source, std::string_view output,
                                                      CleanupLevel level)>;

    static constexpr const char* modelID = "cloud.fast-primary";
    // Fixed so that scripts and people know where to look; in the shared temporary folder,
    // hence the care in writeReport.
    static constexpr const char* defaultReportPath = "/tmp/tolvane-live-ladder.md";

    struct Options {
        std::shared_ptr<BrokerClient> broker;
        std::vector<CleanupLevel> levels;
        std::shared_ptr<WallClockSource> clock = WallClockSource::system();
        std::string reportPath = defaultReportPath;
        Validator validate = &OutputValidator::validateCleanup;
    };

    // The samples, in report order.
    static const std::vector<Sample>& samples();

    explicit PolishLadderRun(Options options) : options_(std::move(options)) {}

    // Runs up to the first request and returns while it is on its way. Once only.
    void start();

    // Writes `report` to a fresh temporary file beside `path` and renames it over `path`, so a
    // reader never sees half a report and whatever sat at `path` (a symbolic link included) is
    // replaced rather than written through. None on success, else the reason, naming the path.
    static std::optional<std::string> writeReport(const std::string& path, const std::string& report);

signals:
    // The sample and level now being measured ("rambling-request · Refine").
    void progressed(const QString& status);
    // "Done." with the report's path, or "Could not write file: …" with an empty path.
    void finished(const QString& status, const QString& destination);

private:
    static QCoro::Task<void> run(QPointer<PolishLadderRun> self, Options options);

    Options options_;
    bool started_ = false;
};

} // namespace tolvane::ui
