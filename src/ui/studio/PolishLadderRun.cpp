/*
 * Sends three fixed spoken texts to a cloud broker at each requested level and gathers answers,
 * verdicts and failures into one Markdown string. start() launches the coroutine run(), which
 * works on its own copy of the options and sees the object through a QPointer, so losing the
 * object silences the signals but not the work. writeReport() is called once, after the last
 * answer, and its outcome decides what `finished` carries.
 */
#include "ui/studio/PolishLadderRun.h"

#include <QDateTime>

#include <exception>
#include <utility>

#include "base/Error.h"
#include "base/PrivateFile.h"
#include "base/async/TaskHandle.h"
#include "polish/CloudCleanupProvider.h"

namespace tolvane::ui {

namespace {

// Gives UTC text ending in Z: an instant of 09:30:15.789 comes out as 09:30:15Z after its date.
std::string isoInstant(Date instant) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch());
    // Whole seconds, as the ISO 8601 default style writes them.
    QDateTime time = QDateTime::fromMSecsSinceEpoch(milliseconds.count(), Qt::UTC);
    // Rebuilding the time from three parts cuts the milliseconds off; it does not round up.
    time.setTime(QTime(time.time().hour(), time.time().minute(), time.time().second()));
    return time.toString(Qt::ISODate).toStdString();
}

// Style and operation are fixed, so entries in a report differ by text and level alone.
CleanupRequest requestFor(const std::string& spoken, CleanupLevel level) {
    CleanupRequest request;
    request.transcript = spoken;
    request.level = level;
    request.style = WritingStyle::work;
    request.operation = CleanupOperation::polish();
    return request;
}

} // namespace

// The table is static because run() holds references into it across each co_await.
const std::vector<PolishLadderRun::Sample>& PolishLadderRun::samples() {
    static const std::vector<Sample> table{
        {"buried-lede-status-update", "So, um, I wanted to give you a quick update on where we landed with "
                                      "the vendor thing. We had the call on "
                                      "Tuesday, and they walked us through the pricing, and honestly a lot "
                                      "of it was fine, but the part that "
                                      "matters is that the annual commitment went up by about eighteen "
                                      "percent, which is, I mean, that is a lot "
                                      "more than we budgeted. Everything else, the support tiers and the "
                                      "onboarding stuff, that all stayed "
                                      "basically the same as last year."},
        {"rambling-request", "Hey, so, I know you are heads down right now, but when you get a chance, could "
                             "you take a look at the "
                             "deck? Not the whole thing, actually, just the first five slides, because that "
                             "is the part I am least "
                             "sure about. I think the story is there but it takes too long to get going, and "
                             "I am not totally sure "
                             "the opening slide is doing any work at all."},
        {"argued-paragraph", "The reason I keep pushing back on adding another tier is that every tier is a "
                             "decision someone has to "
                             "make, and, uh, we already know from watching people use it that they do not "
                             "want to make decisions, "
                             "they want to talk and have it work. So if we add a fourth option we are not "
                             "giving them more power, we "
                             "are giving them more homework, and I think that actually makes the product "
                             "worse even though on paper "
                             "it looks like more value."},
    };
    return table;
}

void PolishLadderRun::start() {
    // The flag is set and its old value read in one step, and nothing resets it: another
    // measurement needs a new object.
    if (std::exchange(started_, true))
        return;
    // The stop token is dropped, so a stop request does not reach the loop. Pointer and options go
    // by value into the coroutine, which can outlive this call.
    TaskHandle::start([self = QPointer<PolishLadderRun>(this),
                       options = options_](std::stop_token) { return run(self, options); },
                      "polish ladder measurement");
}

// Static on purpose: the object may be deleted during any wait, so members are out of reach here
// and `self` is tested again before use.
QCoro::Task<void> PolishLadderRun::run(QPointer<PolishLadderRun> self, Options options) {
    std::string report = "# Live polish ladder — " + isoInstant(options.clock->now()) + "\n\nModel: `" +
                         std::string(modelID) + "`\n";
    for (const Sample& sample : samples()) {
        report += "\n---\n\n## " + sample.name + "\n\n**Spoken**\n\n> " + sample.spoken + "\n";
        // Three levels make nine requests, as there are three samples. With no levels the report
        // still gets its heading and the spoken texts.
        for (const CleanupLevel level : options.levels) {
            const std::string levelName(displayName(level));
            if (self)
                emit self->progressed(QString::fromStdString(sample.name + " · " + levelName));
            CleanupRequest request = requestFor(sample.spoken, level);
            // The craft is chosen while the request is whole; the broker call below moves it away.
            std::optional<CleanupCraftChoice> craft = CloudCleanupProvider::craftChoice(request);
            try {
                // Built before the co_await: GCC 12 mishandles temporaries inside one.
                QCoro::Task<CleanupResult> pending = options.broker->requestCleanup(
                    std::move(request), std::string(modelID), std::move(craft));
                const CleanupResult result = co_await std::move(pending);
                const ValidationOutcome verdict = options.validate(sample.spoken, result.text, level);
                // The answer is written whether the gate accepts it or not, so a rejected text can
                // be read beside its reason.
                report +=
                    "\n**" + levelName + "** — gate: " +
                    (verdict.accepted ? std::string("ACCEPT") : "REJECT — " + verdict.reason.value_or("")) +
                    "\n\n> " + result.text + "\n";
            } catch (const std::exception& error) {
                // A failed request costs one entry, and the loop goes on to the next level.
                report += "\n**" + levelName + "** — FAILED: " + userMessageOf(error) + "\n";
            }
        }
    }

    // Needs nothing from `self`, so the report is saved even when no one is left to be told.
    const std::optional<std::string> failure = writeReport(options.reportPath, report);
    if (!self)
        co_return;
    if (failure)
        emit self->finished(QString::fromStdString("Could not write file: " + *failure), QString());
    else
        emit self->finished(QStringLiteral("Done."), QString::fromStdString(options.reportPath));
    // Deletion waits for the event loop, so the object outlasts this coroutine's last step.
    self->deleteLater();
}

// With the prefix added in run(), a failure on a.md reads "Could not write file: a.md: " and then
// the reason.
std::optional<std::string> PolishLadderRun::writeReport(const std::string& path, const std::string& report) {
    if (const std::optional<std::string> failure = privatefile::writeAtomically(path, report))
        return path + ": " + *failure;
    return std::nullopt;
}

} // namespace tolvane::ui
