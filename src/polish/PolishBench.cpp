/*
 * Runs every built-in sample through the rule pre-pass and then through one model at each cloud
 * level, judges each output, and renders a Markdown report and a scoreboard. run() drives it: the
 * text from prePass() is judged against the spoken transcript and is also what the model receives,
 * so cloud outputs are judged against that cleaned text instead. judge() turns a text into a Run,
 * using matchKey() for the phrases and the validator for the gate; levelSection() and
 * summaryLine() then render the same Runs. The replay parses what levelSection() writes, so
 * headings, bullets and quote prefixes must change in both places together.
 */
#include "polish/PolishBench.h"

#include <algorithm>
#include <set>

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <unicode/uchar.h>

#include "base/Log.h"
#include "base/Text.h"
#include "polish/DeterministicCleanupEngine.h"
#include "polish/OutputValidator.h"
#include "polish/PolishBenchCalls.h"

namespace tolvane::PolishBench {

namespace {

const Logger& logger() {
    static const Logger log("polish-bench");
    return log;
}

// A user-perceived character counts by its first code point, so an accented letter written
// with a combining mark stays one letter.
bool isLetterOrNumber(std::string_view cluster) {
    const icu::UnicodeString unit = text::toUnicode(cluster);
    if (unit.isEmpty())
        return false;
    // Reads a whole code point, so a letter stored as a surrogate pair is not judged by its first
    // half.
    const UChar32 c = unit.char32At(0);
    // The numeric type covers more than decimal digits: "½" and "²" count as numbers too.
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Both sides are keys with a space at either end, so only whole words match: "um" becomes " um ",
// which is not inside " umbrella ". A phrase of several words must appear as neighbours in the
// same order.
bool found(const std::string& textKey, const std::string& phrase) {
    return textKey.find(matchKey(phrase)) != std::string::npos;
}

// Exactly `width` characters: cut, or padded with spaces on the right.
std::string fitted(std::string_view text, std::size_t width) {
    std::string out = text::truncatedToGraphemeCount(text, width);
    // The subtraction is unsigned; std::min keeps it from wrapping round if the cut text ever
    // counts more than `width`.
    out.append(width - std::min(width, text::graphemeCount(out)), ' ');
    return out;
}

// Integer mean with the fraction dropped, so 3 and 4 give 3. The empty case must return early,
// because the division below would otherwise be by zero.
template <class T> std::int64_t meanOf(const std::vector<T>& values) {
    if (values.empty())
        return 0;
    std::int64_t sum = 0;
    for (const T value : values)
        sum += value;
    return sum / static_cast<std::int64_t>(values.size());
}

// Gives the tail of a run's bullet, such as " — kept: um, uh · gate: rejected", or nothing for a
// run that passes. It follows the "ms" of the bullet, where the replay has already stopped reading
// the time.
std::string flagsOf(const Run& run) {
    std::vector<std::string> parts;
    if (!run.missedRemovals.empty())
        parts.push_back("kept: " + detail::joined(run.missedRemovals, ", "));
    if (!run.lostKeeps.empty())
        parts.push_back("lost: " + detail::joined(run.lostKeeps, ", "));
    if (run.gateRejection)
        parts.push_back("gate: " + *run.gateRejection);
    return parts.empty() ? std::string() : " — " + detail::joined(parts, " · ");
}

std::string header(const std::string& modelID, std::int64_t count) {
    return "# Polish bench\n\nModel: `" + modelID + "` · " + std::to_string(count) +
           " run(s) per cloud level\n";
}

// The transcript is quoted from the first column, while outputs are quoted after two spaces; that
// difference keeps the replay from taking the transcript's quoted line for an output.
std::string sampleBlock(const Sample& sample) {
    return "\n---\n\n## " + sample.name + "\n\n**Spoken**\n\n> " + sample.transcript + "\n";
}

std::string failedLine(std::string_view levelName, const std::string& message) {
    return "\n**" + std::string(levelName) + "** — FAILED: " + message + "\n";
}

// The "provider error:" prefix is a marker: summaryLine() looks for it to count the run as
// NO-RESPONSE and not as a gate rejection. Setting gateRejection is also what makes passes()
// false, since both phrase lists stay empty.
Run failedRun(std::int64_t milliseconds, const std::string& message) {
    Run run;
    run.milliseconds = milliseconds;
    run.gateRejection = "provider error: " + message;
    return run;
}

// judge() sees only the text, so the usage figures, server timings and model name are copied over
// afterwards. They stay absent where the provider gave none.
Run successfulRun(const Sample& sample, const CleanupResult& result, std::int64_t milliseconds,
                  std::string_view source, CleanupLevel level) {
    Run run = judge(sample, result.text, milliseconds, source, level);
    run.inputTokens = result.inputTokens;
    run.outputTokens = result.outputTokens;
    run.serverEdgeMilliseconds = result.serverEdgeMilliseconds;
    run.serverUpstreamMilliseconds = result.serverUpstreamMilliseconds;
    run.resolvedModel = result.resolvedModel;
    return run;
}

void writeReport(const std::string& path, const std::string& report) {
    QSaveFile file(QString::fromStdString(path));
    const QByteArray bytes = QByteArray::fromStdString(report);
    // The chain stops at the first step that fails, and a short write counts as a failure. Only
    // commit() puts the new file in place, so stopping earlier leaves a previous report at this
    // path as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        logger().error("The bench report could not be written to " + path + ": " +
                       file.errorString().toStdString());
}

} // namespace

// run() and the replay both walk this list, so its order is also the order of the levels in their
// scoreboards.
const std::vector<CleanupLevel>& cloudLevels() {
    static const std::vector<CleanupLevel> levels{CleanupLevel::high, CleanupLevel::ultra};
    return levels;
}

std::string matchKey(std::string_view text) {
    std::string key = " ";
    bool inWord = false;
    text::forEachGrapheme(text::lowercased(text), [&](std::string_view cluster) {
        if (!isLetterOrNumber(cluster)) {
            inWord = false;
            return true;
        }
        // The separator is added when the next word starts, not when one ends, so a run of
        // punctuation adds one space at most. The size test skips it for the first word, which
        // already has the leading space.
        if (!inWord && key.size() > 1)
            key += ' ';
        inWord = true;
        key += cluster;
        return true;
    });
    key += ' ';
    return key;
}

// Each step works on what the step before it left, so their order is part of the result. The
// second trim removes white space that the steps leave at the ends.
std::string prePass(std::string_view transcript) {
    std::string text = text::trimmed(transcript);
    text = DeterministicCleanupEngine::applySpokenCommands(text);
    text = DeterministicCleanupEngine::removeSpeechFillers(text);
    text = DeterministicCleanupEngine::repairPunctuationSpacing(text);
    text = text::trimmed(text);
    return DeterministicCleanupEngine::applyExactReplacements(text, {}, {});
}

Run judge(const Sample& sample, std::string text, std::int64_t milliseconds, std::string_view source,
          CleanupLevel level) {
    Run run;
    const std::string key = matchKey(text);
    for (const std::string& phrase : sample.mustRemove)
        if (found(key, phrase))
            run.missedRemovals.push_back(phrase);
    for (const std::string& phrase : sample.mustKeep)
        if (!found(key, phrase))
            run.lostKeeps.push_back(phrase);
    const ValidationOutcome outcome = OutputValidator::validateCleanup(source, text, level);
    // Prefers the detail, then the reason, then a fixed word, so a rejected outcome always sets
    // gateRejection and can never count as a pass.
    if (!outcome.accepted)
        run.gateRejection = outcome.detail ? *outcome.detail : outcome.reason ? *outcome.reason : "rejected";
    // Moved only now, because the validator above still reads `text`.
    run.text = std::move(text);
    run.milliseconds = milliseconds;
    return run;
}

std::string levelSection(std::string_view levelName, const std::vector<Run>& runs) {
    const auto passing = std::count_if(runs.begin(), runs.end(), [](const Run& r) { return r.passes(); });
    // A set, so a model that answered several runs is named once, in sorted order.
    std::set<std::string> models;
    for (const Run& run : runs)
        if (run.resolvedModel)
            models.insert(*run.resolvedModel);
    std::string out = "\n**" + std::string(levelName) + "** — " + std::to_string(passing) + "/" +
                      std::to_string(runs.size()) + " pass";
    if (!models.empty())
        out += " · " + detail::joined(std::vector<std::string>(models.begin(), models.end()), ", ");
    out += "\n";
    for (const Run& run : runs) {
        out += "\n- " + std::to_string(run.milliseconds) + "ms" + flagsOf(run) + "\n\n";
        // Every line of the output gets its own "  > " prefix, blank ones included, so the replay
        // can rebuild the text exactly: "a\n\nb" becomes three quoted lines. An empty text still
        // gives one quoted line.
        std::size_t start = 0;
        while (true) {
            const std::size_t end = run.text.find('\n', start);
            out += "  > " +
                   run.text.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    return out;
}

std::string summaryLine(std::string_view sampleName, std::string_view levelName,
                        const std::vector<Run>& runs) {
    const auto passing = std::count_if(runs.begin(), runs.end(), [](const Run& r) { return r.passes(); });
    std::string line = std::to_string(passing) + "/" + std::to_string(runs.size()) + "  " +
                       fitted(sampleName, 26) + " " + fitted(levelName, 7);

    std::vector<std::int64_t> times;
    std::vector<int> edge, upstream, input, output;
    std::int64_t gateRejects = 0, noResponses = 0;
    std::set<std::string> flags;
    for (const Run& run : runs) {
        times.push_back(run.milliseconds);
        // Optional figures are gathered only where present, so the means cover the runs that
        // reported them and failed calls do not pull them towards 0.
        if (run.serverEdgeMilliseconds)
            edge.push_back(*run.serverEdgeMilliseconds);
        if (run.serverUpstreamMilliseconds)
            upstream.push_back(*run.serverUpstreamMilliseconds);
        if (run.inputTokens)
            input.push_back(*run.inputTokens);
        if (run.outputTokens)
            output.push_back(*run.outputTokens);
        // The conditional picks which of the two counters to increment; each rejected run lands in
        // exactly one.
        if (run.gateRejection)
            ++(run.gateRejection->starts_with("provider error:") ? noResponses : gateRejects);
        for (const std::string& phrase : run.missedRemovals)
            flags.insert("kept:" + phrase);
        for (const std::string& phrase : run.lostKeeps)
            flags.insert("lost:" + phrase);
    }
    std::sort(times.begin(), times.end());
    // For an even number of runs this is the upper of the two middle values: 100, 200, 300 and 400
    // give 300. Failed calls count here as well.
    const std::int64_t median = times.empty() ? 0 : times[times.size() / 2];
    const std::int64_t worst = times.empty() ? 0 : times.back();
    // Clean runs are recorded with 0 ms, so their line shows no times.
    if (median != 0 || worst != 0)
        line += "  " + std::to_string(median) + "ms med / " + std::to_string(worst) + "ms worst";
    if (!edge.empty())
        line +=
            "  srv:" + std::to_string(meanOf(edge)) + "ms model:" + std::to_string(meanOf(upstream)) + "ms";
    if (!input.empty() || !output.empty())
        line += "  " + std::to_string(meanOf(input)) + "in/" + std::to_string(meanOf(output)) + "out";
    if (gateRejects != 0)
        line += "  gate-reject:" + std::to_string(gateRejects);
    if (noResponses != 0)
        line += "  NO-RESPONSE:" + std::to_string(noResponses);
    if (!flags.empty())
        line += "  " + detail::joined(std::vector<std::string>(flags.begin(), flags.end()), ", ");
    return line;
}

QCoro::Task<std::string> run(std::int64_t count, std::string modelID, Environment environment) {
    // Parameters are taken by value because the coroutine suspends: references could outlive what
    // they point to.
    count = std::max<std::int64_t>(count, 0);
    std::string report = header(modelID, count);
    std::vector<std::string> lines;
    for (const Sample& sample : samples()) {
        report += sampleBlock(sample);
        const std::string cleaned = prePass(sample.transcript);
        std::vector<Run> cleanRuns;
        // The pre-pass is judged from the raw transcript at the light level. Its 0 ms means it was
        // not timed.
        cleanRuns.push_back(judge(sample, cleaned, 0, sample.transcript, CleanupLevel::light));
        report += levelSection("Clean", cleanRuns);
        lines.push_back(summaryLine(sample.name, "Clean", cleanRuns));

        for (const CleanupLevel level : cloudLevels()) {
            const std::unique_ptr<CleanupProvider> provider = detail::providerFor(modelID, environment);
            // A model the catalogue does not know leaves only the Clean sections and lines.
            if (!provider)
                continue;
            const std::string levelName(displayName(level));
            std::vector<Run> runs;
            for (std::int64_t i = 0; i < count; ++i) {
                // Each call is awaited before the next one starts, so calls never overlap. The
                // provider is passed as a raw pointer and stays owned by this loop body until the
                // level is done.
                detail::CallOutcome outcome = co_await detail::pacedCall(
                    provider.get(), detail::polishRequest(cleaned, level, std::nullopt), environment.sleeps,
                    environment.clock);
                if (outcome.result) {
                    runs.push_back(
                        successfulRun(sample, *outcome.result, outcome.milliseconds, cleaned, level));
                } else {
                    // Written as soon as the call fails, so failure lines stand above the section
                    // of their level.
                    report += failedLine(levelName, outcome.error);
                    runs.push_back(failedRun(outcome.milliseconds, outcome.error));
                }
            }
            // With a count of 0 there is nothing to show, and summaryLine() must not be given an
            // empty list.
            if (runs.empty())
                continue;
            report += levelSection(levelName, runs);
            lines.push_back(summaryLine(sample.name, levelName, runs));
        }
    }
    // The report is written once, after the last sample; the scoreboard is returned whether or not
    // that worked.
    writeReport(environment.reportPath, report);
    lines.emplace_back();
    lines.push_back("Full report: " + environment.reportPath);
    std::string scoreboard = detail::joined(lines, "\n");
    co_return scoreboard;
}

} // namespace tolvane::PolishBench
