// Voice A/B: does a writing profile reach the model? One fixed transcript is polished without a
// profile and with two opposite voices; if the voices come back identical, or equal to the
// unprofiled text, the brief is being lost on the way.
#include "polish/PolishBench.h"

#include <algorithm>
#include <chrono>

#include "base/Enum.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "polish/PolishBenchCalls.h"

namespace tolvane::PolishBench {

namespace {

// Runs the same polish request through a grid of cleanup levels and voices, and writes a Markdown
// report. For each level, runVoiceAB walks the cells, makes a provider for each, awaits its calls
// one after another and stores each successful text under a level-and-label key. Once the grid is
// done, levelVerdict reads those lists back by key and compares them by average length and exact
// equality. The counting helpers serve both the per-run bullets and the verdict.
constexpr std::string_view spoken =
    "Okay so, um, I wanted to let you know the client meeting moved to Thursday at two, and I think we "
    "should probably bring the revised deck because they asked about pricing last time and we did not "
    "have a good answer. Also the invoice went out this morning.";

// Builds a profile whose numeric dials and metadata are the same for both voices, so two probes
// differ only in what the caller passes in, apart from their random ids. A setting added here
// stays neutral to the comparison as long as it does not depend on the arguments.
WritingProfile probe(std::string name, WritingCraftPlaybook playbook, std::string instructions,
                     std::string preferred, std::string avoided) {
    WritingProfile profile;
    profile.id = Uuid::random();
    profile.legacyTemplateInferenceCompleted = true;
    profile.name = std::move(name);
    profile.purpose = "Voice A/B probe";
    profile.category = WritingStyle::work;
    profile.scope = LibraryScope::personal;
    profile.mode = WritingProfileMode::faithful;
    profile.craftPlaybook = playbook;
    profile.instructions = std::move(instructions);
    profile.preferredLanguage = std::move(preferred);
    profile.avoidedLanguage = std::move(avoided);
    profile.formality = profile.warmth = profile.concision = profile.vividness = profile.rhythm = 3;
    profile.revision = 1;
    profile.createdAt = profile.updatedAt = Date{};
    return profile;
}

// One voice to try. The pointer does not own its profile, and null means the request carries no
// profile at all.
struct Cell {
    std::string label;
    const WritingProfile* profile = nullptr;
};

// The profile pointers stay valid because both probes are function-local statics. The labels are
// also lookup keys: runVoiceAB repeats them as literals when it builds the verdict, so a label
// changed only here would leave that voice with an empty list and the verdict "no usable
// responses".
std::vector<Cell> cells() {
    return {Cell{"No profile", nullptr}, Cell{"Terse", &terseProbe()}, Cell{"Warm", &warmProbe()}};
}

std::string cellKey(CleanupLevel level, const std::string& label) {
    return std::string(rawString(level)) + "|" + label;
}

// The transcript literal holds no line break, so a single "> " quotes all of it.
std::string header(const std::string& modelID, std::int64_t count) {
    return "# Voice A/B\n\nModel: `" + modelID + "` · " + std::to_string(count) +
           " run(s) per cell\n\n**Spoken**\n\n> " + std::string(spoken) + "\n";
}

std::string outputBullet(const std::string& text) {
    // Integer division rounds the average down: 25 words in 2 sentences show as ~12. With no
    // sentences it shows 0 instead of dividing by zero.
    const std::int64_t words = wordCount(text);
    const std::int64_t sentences = sentenceCount(text);
    const std::int64_t perSentence = sentences == 0 ? 0 : words / sentences;
    return "\n- " + std::to_string(words) + " words · " + std::to_string(sentences) + " sentences · ~" +
           std::to_string(perSentence) + " words/sentence\n\n  > " + text + "\n";
}

// Exact string equality between any two runs, whatever their order: {A, B} and {B, C} share B. If
// either list is empty the answer is false.
bool anyShared(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(),
                       [&](const std::string& x) { return std::find(b.begin(), b.end(), x) != b.end(); });
}

const std::vector<std::string>& outputsOf(const std::map<std::string, std::vector<std::string>>& outputs,
                                          const std::string& key) {
    // The result is a reference, so a missing key needs an empty list that outlives the call.
    // Using find also keeps the lookup from inserting an entry.
    static const std::vector<std::string> none;
    const auto found = outputs.find(key);
    return found == outputs.end() ? none : found->second;
}

} // namespace

const WritingProfile& terseProbe() {
    static const WritingProfile profile = probe(
        "Terse", WritingCraftPlaybook::conciseEmail,
        "Write in short, blunt, declarative sentences. Never exceed twelve words in a sentence. Strip "
        "every adjective and adverb that is not carrying a fact. No warmth, no softening, no "
        "pleasantries. Read like a telegram.",
        "short sentences, plain verbs, full stops", "adjectives, adverbs, hedging, pleasantries, semicolons");
    return profile;
}

const WritingProfile& warmProbe() {
    static const WritingProfile profile =
        probe("Warm", WritingCraftPlaybook::warmPersuasive,
              "Write in long, flowing, generous sentences that connect their clauses rather than stopping "
              "short. Be warm and personable throughout. Use vivid, textured word choice. The reader should "
              "feel spoken to by a person who likes them.",
              "connective clauses, vivid word choice, an open personal register",
              "clipped sentences, terse phrasing, bureaucratic distance");
    return profile;
}

// Counts the changes from white space to non-space, so repeated, leading and trailing spaces add
// nothing: " a  b " gives 2. Punctuation standing alone between spaces counts as a word.
std::int64_t wordCount(std::string_view input) {
    const icu::UnicodeString value = text::toUnicode(input);
    std::int64_t words = 0;
    bool inWord = false;
    // Stepping by code point keeps a surrogate pair from being read as two characters.
    for (int32_t i = 0; i < value.length(); i = value.moveIndex32(i, 1)) {
        const bool space = text::isWhitespace(static_cast<char32_t>(value.char32At(i)));
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    return words;
}

// Cuts at every ".", "!" and "?" and counts the pieces that hold something besides spaces and
// tabs. "Wait... what?" gives 2, because the pieces between the dots and after the question mark
// are empty. Text after the last mark counts even without closing punctuation.
std::int64_t sentenceCount(std::string_view text) {
    std::int64_t sentences = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find_first_of(".!?", start);
        const std::string_view piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.find_first_not_of(" \t") != std::string_view::npos)
            ++sentences;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return sentences;
}

std::int64_t averageWords(const std::vector<std::string>& texts) {
    // Avoids a division by zero. Otherwise the mean is rounded down: texts of 10 and 13 words give
    // 11.
    if (texts.empty())
        return 0;
    std::int64_t total = 0;
    for (const std::string& text : texts)
        total += wordCount(text);
    return total / static_cast<std::int64_t>(texts.size());
}

std::string levelVerdict(CleanupLevel level, const std::vector<std::string>& noProfile,
                         const std::vector<std::string>& terse, const std::vector<std::string>& warm) {
    const std::string name(displayName(level));
    // Both opposed voices need at least one successful run. Without this check, an empty list
    // would be reported as two voices that never matched.
    if (terse.empty() || warm.empty())
        return "- **" + name + "**: no usable responses.\n";
    std::string out = "- **" + name + "**: terse averages " + std::to_string(averageWords(terse)) +
                      " words, warm averages " + std::to_string(averageWords(warm)) + " words, no-profile " +
                      std::to_string(averageWords(noProfile)) + ".\n";
    if (!anyShared(terse, warm))
        out += "  - The two opposed profiles never produced the same text.\n";
    else
        out += "  - ⚠️ The two opposed profiles produced identical text at least once. The brief is not "
               "reaching the model.\n";
    // An empty no-profile list does not stop the verdict: its average reads 0 above and this
    // comparison is skipped.
    if (!noProfile.empty() && (anyShared(terse, noProfile) || anyShared(warm, noProfile)))
        out += "  - ⚠️ A profiled run matched a no-profile run exactly.\n";
    return out;
}

// The arguments are taken by value because the coroutine suspends at each call, and its own copies
// stay alive until it finishes.
QCoro::Task<std::string> runVoiceAB(std::int64_t count, std::string modelID, Environment environment) {
    // A negative count becomes 0, which still yields a report, but with no calls made.
    count = std::max<std::int64_t>(count, 0);
    // Prepared once, so every cell sends the same text; the report header quotes the raw
    // transcript.
    const std::string cleaned = prePass(spoken);
    std::string report = header(modelID, count);
    std::map<std::string, std::vector<std::string>> outputs;
    for (const CleanupLevel level : cloudLevels()) {
        report += "\n---\n\n## " + std::string(displayName(level)) + "\n";
        const std::vector<Cell> levelCells = cells();
        for (const Cell& cell : levelCells) {
            // The provider is owned by this scope, which outlasts every awaited call that uses the
            // raw pointer. Without a provider the cell leaves no heading and no outputs.
            const std::unique_ptr<CleanupProvider> provider = detail::providerFor(modelID, environment);
            if (!provider)
                continue;
            report += "\n**" + cell.label + "**\n";
            std::optional<WritingProfile> profile;
            if (cell.profile)
                profile = *cell.profile;
            for (std::int64_t i = 0; i < count; ++i) {
                detail::CallOutcome outcome =
                    co_await detail::pacedCall(provider.get(), detail::polishRequest(cleaned, level, profile),
                                               environment.sleeps, environment.clock);
                if (outcome.result) {
                    report += outputBullet(outcome.result->text);
                    // Only successes are stored, so failed runs appear in the report but do not
                    // affect averages or comparisons.
                    outputs[cellKey(level, cell.label)].push_back(outcome.result->text);
                } else {
                    report += "\n- FAILED: " + outcome.error + "\n";
                }
            }
        }
    }
    report += "\n---\n\n## Verdict\n\n";
    // Must use the same levels and cellKey as the loop above, or the lookups come back empty.
    for (const CleanupLevel level : cloudLevels())
        report += levelVerdict(level, outputsOf(outputs, cellKey(level, "No profile")),
                               outputsOf(outputs, cellKey(level, "Terse")),
                               outputsOf(outputs, cellKey(level, "Warm")));
    co_return report;
}

} // namespace tolvane::PolishBench
