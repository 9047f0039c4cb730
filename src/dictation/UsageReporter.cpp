#include "dictation/UsageReporter.h"

#include "base/Enum.h"
#include "cloud/BrokerClient.h"
#include "model/ModelCatalog.h"

namespace tolvane {

void UsageReporter::report(const DictationResult& record, CleanupUsage cleanupUsage) {
    if (preferences_->localOnly() || !broker_)
        return;
    std::string provider;
    std::string modelID;
    double audioSeconds = 0;
    const auto* speech = catalog::speechModel(record.speechModelID);
    const auto* cleanup = catalog::cleanupModel(record.cleanupModelID);
    if (speech && speech->locality == Locality::cloud) {
        provider = speech->provider;
        modelID = speech->id;
        audioSeconds = record.audioDurationSeconds;
    } else if (cleanup && cleanup->locality == Locality::cloud) {
        provider = cleanup->provider;
        modelID = cleanup->id;
    } else {
        return;
    }
    std::shared_ptr<BrokerClient> broker = broker_;
    // The report never delays the dictation and nobody waits for it; its failure is dropped.
    reports_.start("usage report",
                   [broker, record, provider, modelID, audioSeconds, cleanupUsage](std::stop_token) {
                       return send(broker, record, provider, modelID, audioSeconds, cleanupUsage);
                   });
}

QCoro::Task<void> UsageReporter::send(std::shared_ptr<BrokerClient> broker, DictationResult record,
                                      std::string provider, std::string modelID, double audioSeconds,
                                      CleanupUsage usage) {
    BrokerUsageReport report;
    report.sessionID = record.id;
    report.provider = provider;
    report.modelID = modelID;
    report.audioDurationSeconds = audioSeconds;
    if (usage) {
        if (usage->first)
            report.inputTokens = *usage->first;
        if (usage->second)
            report.outputTokens = *usage->second;
    }
    report.latencyMilliseconds = record.timings.releaseToInsertionMilliseconds.value_or(
        record.timings.estimatedReleaseToInsertionMilliseconds());
    // The broker's vocabulary has eight outcomes and no unverified paste: to it, that is a paste.
    const InsertionOutcome reported = record.insertionOutcome == InsertionOutcome::pasteboardPasteUnverified
                                          ? InsertionOutcome::pasteboardPaste
                                          : record.insertionOutcome;
    report.outcome = std::string(caseName(record.operation)) + ":" + std::string(caseName(reported));
    report.estimatedCostUSD = record.estimatedCostUSD;
    try {
        co_await broker->usageReport(report);
    } catch (const std::exception&) {
        // A lost report changes nothing the user sees; the broker reconciles usage itself.
    }
}

} // namespace tolvane
