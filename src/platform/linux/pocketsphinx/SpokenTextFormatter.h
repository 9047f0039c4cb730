#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane {

// One entry of a recogniser's best path: a word as its pronunciation dictionary spells it
// (lower case, maybe with an alternate-pronunciation mark such as "to(2)"), or a silence or
// filler ("<s>", "<sil>", "</s>", "[NOISE]", "++UH++"), with its first and last frame.
struct RecognizedWord {
    std::string word;
    int firstFrame = 0;
    int lastFrame = 0;

    bool operator==(const RecognizedWord&) const = default;
};

// Words that an English word list holds only with a capital ("Sarah", "Boston", "CEO"), by
// their lower-case form. The list is Debian's American English word list; a missing or
// unreadable list leaves the lexicon empty.
class ProperNameLexicon {
public:
    static std::filesystem::path defaultWordList();
    // Read once per process, on the first call's thread; never fails.
    static std::shared_ptr<const ProperNameLexicon> installed();
    static ProperNameLexicon fromWordList(const std::filesystem::path& path);
    static ProperNameLexicon fromWords(const std::vector<std::string>& words);

    // The written form of a lower-case word that the list holds only capitalised.
    std::optional<std::string_view> writtenForm(std::string_view lowerCaseWord) const;
    std::size_t size() const { return forms_.size(); }

private:
    std::unordered_map<std::string, std::string> forms_;
};

struct SpokenTextOptions {
    // A silence between two words at least this long ends a sentence; PocketSphinx counts 100
    // frames a second, and gives the edges of a pause to the words around it, so the silence it
    // reports is about a quarter second shorter than the pause (0.7 s between two sentences comes
    // back as 0.46 s). Measured: the longest silence it reports inside a sentence of the LibriVox
    // reader in its test data is 0.15 s; people leave 0.5 to 1 s at a full stop.
    int sentencePauseFrames = 30;
    const ProperNameLexicon* names = nullptr;
    // How the user writes words and phrases (dictionary replacements, learned corrections):
    // a run of heard words matching one of them, ignoring case, takes its case.
    std::vector<std::string> userForms;
    // A piece of a longer run of speech, cut between two words rather than at a pause: the
    // sentence it begins may have begun before it (no capital for its first word), and the
    // one it ends may go on after it (no mark after its last).
    bool opensSentence = true;
    bool closesSentence = true;
};

// The words of a best path as the recogniser's own hypothesis joins them: no silences or
// fillers, no pronunciation marks, lower case.
std::string plainSpokenText(const std::vector<RecognizedWord>& path);

// The same words as written text: sentences ended at long pauses and at the end, each with
// "?" when it opens as a question and "." otherwise; capitals on sentence starts, "I" and its
// contractions, weekdays, months and names. No word is added, dropped or changed beyond its
// case; no commas.
std::string formatSpokenText(const std::vector<RecognizedWord>& path, const SpokenTextOptions& options);

} // namespace tolvane
