#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/Error.h"
#include "base/async/Sleep.h"
#include "cloud/BrokerClient.h"
#include "model/CleanupLevel.h"
#include "model/WritingProfile.h"
#include "platform/SystemLanguageModel.h"

// The developers' measuring runs of the polish engine: the bench (built-in transcripts through
// the rule pre-pass and one polish model at Refine and Ultra, judged for fillers kept, meaning
// lost and the validator's gate), its replay (a written report judged again, no model called)
// and the Voice A/B run (does a writing profile reach the model at all). They drive the same
// pieces as a real dictation and keep nothing between calls.
namespace tolvane::PolishBench {

// One built-in test case.
struct Sample {
    std::string name;
    std::string transcript;
    // Fillers and false starts a good polish removes.
    std::vector<std::string> mustRemove;
    // Words that carry the meaning and must survive.
    std::vector<std::string> mustKeep;
};

// One output of one level of one sample.
struct Run {
    std::string text; // empty when the call failed
    std::int64_t milliseconds = 0;
    std::optional<int> inputTokens;
    std::optional<int> outputTokens;
    std::optional<int> serverEdgeMilliseconds;
    std::optional<int> serverUpstreamMilliseconds;
    std::optional<std::string> resolvedModel;
    std::vector<std::string> missedRemovals;
    std::vector<std::string> lostKeeps;
    std::optional<std::string> gateRejection;

    bool passes() const { return missedRemovals.empty() && lostKeeps.empty() && !gateRejection; }
};

inline constexpr std::string_view defaultReportPath = "/tmp/tolvane-polish-bench.md";
// Pacing before every model call, so a run does not hammer the broker.
inline constexpr std::chrono::milliseconds pacing{2200};

// The thirteen samples, in report order.
const std::vector<Sample>& samples();
// The levels every cloud run polishes at: high, then ultra.
const std::vector<CleanupLevel>& cloudLevels();

// What a run reaches the world through. The command line passes the application's clients and
// the real clock; tests pass fakes and their own report path.
struct Environment {
    // The broker a cloud model's provider sends through.
    std::shared_ptr<BrokerClient> broker;
    // The on-device model behind "apple.system-language-model"; required.
    std::shared_ptr<SystemLanguageModel> systemModel;
    std::shared_ptr<SleepSource> sleeps = SleepSource::system();
    std::shared_ptr<ContinuousClockSource> clock = ContinuousClockSource::system();
    // Where the bench writes its report; Voice A/B writes none.
    std::string reportPath = std::string(defaultReportPath);
};

// Lower-cased, every character that is neither letter nor number made a space, runs of spaces
// made one, one space on either side: a phrase is found when its key is inside the text's.
std::string matchKey(std::string_view text);
// The rule pre-pass a dictation gets, without dictionary, snippets or learned corrections.
std::string prePass(std::string_view transcript);
// Judges `text` against the sample: phrases kept and lost, and the validator's gate from
// `source` to `text` at `level`.
Run judge(const Sample& sample, std::string text, std::int64_t milliseconds, std::string_view source,
          CleanupLevel level);

// The report section of one level: its head with the pass count and the models, then a bullet
// per run.
std::string levelSection(std::string_view levelName, const std::vector<Run>& runs);
// One scoreboard line, without line feed; `runs` is never empty.
std::string summaryLine(std::string_view sampleName, std::string_view levelName,
                        const std::vector<Run>& runs);

// The bench: writes the report to the environment's path (atomically; a failure to write is
// logged and otherwise ignored) and answers the scoreboard. Never fails: every failed call is
// in the report. A negative count counts as 0.
QCoro::Task<std::string> run(std::int64_t count, std::string modelID, Environment environment);

// --- Replay ---

// One cloud output read back from a report.
struct ReplayOutput {
    std::string sample;
    CleanupLevel level = CleanupLevel::high;
    std::int64_t milliseconds = 0;
    std::string text;

    bool operator==(const ReplayOutput&) const = default;
};

struct ParsedReport {
    // Each sample's Clean text; the first Clean section of a sample wins.
    std::map<std::string, std::string> cleanTexts;
    std::vector<ReplayOutput> outputs;
};

class ReplayError final : public Error {
public:
    enum class Case { unknownSample, missingClean };

    static ReplayError unknownSample(std::string sample);
    static ReplayError missingClean(std::string sample);

    Case kind() const { return kind_; }
    const std::string& sample() const { return sample_; }

private:
    ReplayError(Case kind, std::string sample, const std::string& message)
        : Error(message), kind_(kind), sample_(std::move(sample)) {}

    Case kind_;
    std::string sample_;
};

// The report file could not be read; the message names the path and the system's reason.
class ReportReadError final : public Error {
public:
    using Error::Error;
};

// Reads any text; lines it does not know are skipped, so it never fails.
ParsedReport parseReport(std::string_view report);
// The whole number at the start of a bullet line after its "- "; 0 when there is none or it
// does not fit 64 bits.
std::int64_t leadingMilliseconds(std::string_view line);
// Judges every cloud output of the report at `path` again; throws ReportReadError or
// ReplayError. Synchronous.
std::string replay(const std::string& path);
// The same over a report already read; `path` is only named in the last line.
std::string replayReport(std::string_view report, const std::string& path);

// --- Voice A/B ---

// The two opposed probe voices, made once per process.
const WritingProfile& terseProbe();
const WritingProfile& warmProbe();

// Words of a text: maximal runs of characters that are not white space.
std::int64_t wordCount(std::string_view text);
// Non-blank pieces between ".", "!" and "?".
std::int64_t sentenceCount(std::string_view text);
// The mean word count of `texts`, fraction dropped; 0 for none.
std::int64_t averageWords(const std::vector<std::string>& texts);
// The verdict lines of one level from the outputs of its cells: no profile, Terse, Warm.
std::string levelVerdict(CleanupLevel level, const std::vector<std::string>& noProfile,
                         const std::vector<std::string>& terse, const std::vector<std::string>& warm);

// The Voice A/B run: one fixed transcript at Refine and Ultra, without a profile and with each
// probe, `count` times per cell. Answers the report; writes no file. Never fails.
QCoro::Task<std::string> runVoiceAB(std::int64_t count, std::string modelID, Environment environment);

} // namespace tolvane::PolishBench
