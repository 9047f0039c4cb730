// Reading a bench report back and judging its recorded outputs again under the current gate,
// so a changed validator limit can be weighed without calling any model.
#include "polish/PolishBench.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <QFile>
#include <QString>

#include <unicode/uchar.h>

#include "base/Text.h"
#include "polish/OutputValidator.h"
#include "polish/PolishBenchCalls.h"

namespace tolvane::PolishBench {

namespace {

// The level heading the reader is under; `none` lasts from a sample's heading to its first level
// heading.
enum class Section { none, clean, refine, ultra };

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Takes the report line by line, remembering the current sample, level and time while it gathers
// quoted lines. A text is filed only when the next heading, level or bullet arrives, or at
// finish(). So flush() must run before any of the remembered values changes; otherwise the text
// would be filed under the sample, level or time that follows it.
class ReportReader {
public:
    void line(std::string_view line) {
        // The tests look at the start of the line, so an output line such as "## Notes", written
        // as "  > ## Notes", is not taken for a heading.
        if (line.starts_with("## ")) {
            flush();
            sample_ = std::string(trimmedSpacesAndTabs(line.substr(3)));
            section_ = Section::none;
        } else if (line.starts_with("**Clean**")) {
            enter(Section::clean);
        } else if (line.starts_with("**Refine**")) {
            enter(Section::refine);
        } else if (line.starts_with("**Ultra**")) {
            enter(Section::ultra);
        } else if (line.starts_with("- ")) {
            flush();
            milliseconds_ = leadingMilliseconds(line);
        } else if (line.starts_with("  > ")) {
            // Only the four characters of the prefix are cut, so the output's own indentation
            // survives.
            quoted_.emplace_back(line.substr(4));
        } else if (line == "  >") {
            // An empty output line that has lost its trailing space still counts as an empty line.
            quoted_.emplace_back();
        }
    }

    ParsedReport finish() {
        // No heading or bullet follows the last text, so it is filed here. The report is then
        // moved out, which leaves the reader spent.
        flush();
        return std::move(report_);
    }

private:
    void enter(Section section) {
        flush();
        section_ = section;
    }

    void flush() {
        // This tests for quoted lines, not for text: a bullet with one empty quote still gives an
        // output with an empty text, while a bullet without quotes gives none.
        if (quoted_.empty())
            return;
        std::string text;
        for (std::size_t i = 0; i < quoted_.size(); ++i) {
            if (i)
                text += '\n';
            text += quoted_[i];
        }
        quoted_.clear();
        switch (section_) {
        case Section::clean:
            // try_emplace keeps an entry that already exists, which makes the first Clean text of
            // a sample win.
            report_.cleanTexts.try_emplace(sample_, std::move(text));
            break;
        case Section::refine:
        case Section::ultra: {
            ReplayOutput output;
            output.sample = sample_;
            // The heading "Refine" stands for the level `high`.
            output.level = section_ == Section::refine ? CleanupLevel::high : CleanupLevel::ultra;
            output.milliseconds = milliseconds_;
            output.text = std::move(text);
            report_.outputs.push_back(std::move(output));
            break;
        }
        // Quoted lines above the first level heading belong to no output and are dropped.
        case Section::none:
            break;
        }
    }

    std::string sample_;
    Section section_ = Section::none;
    std::int64_t milliseconds_ = 0;
    std::vector<std::string> quoted_;
    ParsedReport report_;
};

// Wider than 0 to 9: "²" passes here, and leadingMilliseconds() then refuses the whole run because
// of it.
bool isNumberCharacter(std::string_view cluster) {
    const icu::UnicodeString unit = text::toUnicode(cluster);
    return unit.length() > 0 && u_getIntPropertyValue(unit.char32At(0), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string readFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw ReportReadError("could not read " + path + ": " + file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    // readAll() has no failure result of its own, so the error state must be checked afterwards;
    // otherwise a broken read would be judged as a complete report.
    if (file.error() != QFileDevice::NoError)
        throw ReportReadError("could not read " + path + ": " + file.errorString().toStdString());
    std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The bench writes UTF-8; anything else is not one of its reports, and guessing at it would
    // judge texts nobody recorded.
    if (!text::isValidUtf8(text))
        throw ReportReadError("could not read " + path + ": the file is not UTF-8 text");
    return text;
}

} // namespace

ReplayError ReplayError::unknownSample(std::string sample) {
    // Built before `sample` is moved into the error, since the message needs its text.
    const std::string message = "report contains unknown sample \"" + sample + "\"";
    return ReplayError(Case::unknownSample, std::move(sample), message);
}

ReplayError ReplayError::missingClean(std::string sample) {
    const std::string message = "report has recorded output for \"" + sample + "\" but no Clean input";
    return ReplayError(Case::missingClean, std::move(sample), message);
}

// Splits at line feeds and hands over the last piece even without one. A report ending in a line
// feed gives a final empty line, which the reader ignores.
ParsedReport parseReport(std::string_view report) {
    ReportReader reader;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = report.find('\n', start);
        reader.line(
            report.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return reader.finish();
}

// "- 812ms" skips the dash and the space, collects "812", stops at "m" and gives 812. The two
// skipped characters are not checked; the reader passes only lines that start with "- ".
std::int64_t leadingMilliseconds(std::string_view line) {
    std::size_t skipped = 0;
    std::size_t offset = 0;
    std::string digits;
    bool onlyAsciiDigits = true;
    text::forEachGrapheme(line, [&](std::string_view cluster) {
        if (skipped < 2) {
            ++skipped;
            offset += cluster.size();
            return true;
        }
        if (!isNumberCharacter(cluster))
            return false;
        // The size test also refuses an ASCII digit that carries a combining mark.
        onlyAsciiDigits = onlyAsciiDigits && cluster.size() == 1 && cluster[0] >= '0' && cluster[0] <= '9';
        digits += cluster;
        return true;
    });
    // Other number characters (superscripts, fractions, other scripts' digits) end the run but
    // do not read as a decimal number, so such a run gives 0 as a whole.
    if (digits.empty() || !onlyAsciiDigits)
        return 0;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for 64 bits, such as 9223372036854775808, sets an error and gives 0.
    return error == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

std::string replay(const std::string& path) {
    return replayReport(readFile(path), path);
}

// Judges every recorded output first and renders afterwards, so an unknown sample or a missing
// Clean text throws before any line is built. Token counts and server timings are not read back,
// so the scoreboard lines lack them.
std::string replayReport(std::string_view report, const std::string& path) {
    const ParsedReport parsed = parseReport(report);
    std::map<std::string, const Sample*> byName;
    for (const Sample& sample : samples())
        byName.emplace(sample.name, &sample);

    // Keyed by sample and level, so repeated runs of one cell share a scoreboard line.
    std::map<std::pair<std::string, CleanupLevel>, std::vector<Run>> runs;
    std::map<std::string, std::int64_t> tally;
    for (const ReplayOutput& output : parsed.outputs) {
        const auto sample = byName.find(output.sample);
        if (sample == byName.end())
            throw ReplayError::unknownSample(output.sample);
        const auto clean = parsed.cleanTexts.find(output.sample);
        if (clean == parsed.cleanTexts.end())
            throw ReplayError::missingClean(output.sample);
        // The recorded Clean text is the source, just as it was when the bench judged this output,
        // so differing verdicts come from the rules or the sample's phrases and not from the
        // input.
        Run run = judge(*sample->second, output.text, output.milliseconds, clean->second, output.level);
        // Counted before the run is moved into the map below.
        if (run.gateRejection)
            ++tally[*run.gateRejection];
        runs[{output.sample, output.level}].push_back(std::move(run));
    }

    std::vector<std::string> lines;
    std::map<CleanupLevel, std::int64_t> wouldPass;
    // Walks the samples and not the map, which gives the bench's own order instead of an
    // alphabetical one. Cells without outputs get no line.
    for (const Sample& sample : samples())
        for (const CleanupLevel level : cloudLevels()) {
            const auto found = runs.find({sample.name, level});
            if (found == runs.end())
                continue;
            lines.push_back(summaryLine(sample.name, displayName(level), found->second));
            wouldPass[level] += std::count_if(found->second.begin(), found->second.end(),
                                              [](const Run& run) { return run.passes(); });
        }
    lines.emplace_back();
    // operator[] supplies 0 for a level that had no outputs.
    lines.push_back("Cloud would-pass totals: Refine " + std::to_string(wouldPass[CleanupLevel::high]) +
                    ", Ultra " + std::to_string(wouldPass[CleanupLevel::ultra]));
    lines.emplace_back();
    lines.emplace_back("Rejection tally under this gate:");
    std::vector<std::pair<std::string, std::int64_t>> ordered(tally.begin(), tally.end());
    // The pairs come out of the map sorted by text, and the stable sort keeps that order among
    // equal counts: a with 2, b with 5 and c with 2 are listed as b, a, c.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [text, count] : ordered)
        lines.push_back("  ×" + std::to_string(count) + "  " + text);
    lines.emplace_back();
    lines.push_back("Replayed " + std::to_string(parsed.outputs.size()) + " cloud outputs from " + path);

    return detail::joined(lines, "\n");
}

} // namespace tolvane::PolishBench
