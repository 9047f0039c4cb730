/*
 * Turns a recogniser's best path into text, either bare lower-case words or written sentences with
 * capitals and end marks. Both outputs start from the same filtered word list, so they hold the
 * same words in the same order and differ only in case and marks. The written form is made in
 * passes: pauses split the words into sentences, the user's phrases claim their words, then each
 * word gets its case and each sentence its mark. The name lexicon is filled when it is built and
 * only looked up afterwards; the formatter borrows it through a pointer that may be null, in which
 * case names stay lower case.
 */
#include "platform/linux/pocketsphinx/SpokenTextFormatter.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <unordered_set>

namespace tolvane {

namespace {

// Plain range checks do not depend on the locale and accept negative char values, which
// std::isupper does not.
bool isAsciiUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool isAsciiLower(char c) {
    return c >= 'a' && c <= 'z';
}
char asciiLower(char c) {
    return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
char asciiUpper(char c) {
    return isAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

// Bytes outside A-Z pass through unchanged, so multi-byte UTF-8 letters stay intact but are not
// lowered.
std::string asciiLowered(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), asciiLower);
    return lowered;
}

// The empty test must come first because front() needs at least one character. It also means no
// empty word gets past this point.
bool isFiller(std::string_view word) {
    return word.empty() || word.front() == '<' || word.front() == '[' || word.starts_with("++");
}

// "to(2)" is the second pronunciation of "to".
std::string_view baseWord(std::string_view word) {
    // Only the last bracketed part is cut, and only when something stands before it: "to(2)" gives
    // "to", while "(2)" stays whole. The result is therefore never empty for a non-empty word. It
    // is a view into the argument, which has to outlive it.
    if (!word.empty() && word.back() == ')') {
        const auto open = word.rfind('(');
        if (open != std::string_view::npos && open > 0)
            return word.substr(0, open);
    }
    return word;
}

// Frames are those of the original entry and are inclusive at both ends.
struct Word {
    std::string lower;
    int firstFrame;
    int lastFrame;
};

// Fillers are dropped without touching the frames of their neighbours, so a silence or an "++UH++"
// survives as a gap between two words. The sentence split relies on that gap.
std::vector<Word> spokenWords(const std::vector<RecognizedWord>& path) {
    std::vector<Word> words;
    words.reserve(path.size());
    for (const auto& entry : path) {
        if (isFiller(entry.word))
            continue;
        words.push_back({asciiLowered(baseWord(entry.word)), entry.firstFrame, entry.lastFrame});
    }
    return words;
}

// Matches whole words exactly, so callers pass text that is already lower case.
template <std::size_t N> bool isOneOf(std::string_view word, const std::string_view (&list)[N]) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

constexpr std::string_view questionWords[] = {"what",  "when", "where", "who",  "whom",
                                              "whose", "why",  "how",   "which"};

// Used both for a sentence's first word and for the word after a question word. The "'s" forms at
// the end count as a question on their own when they open a sentence.
constexpr std::string_view auxiliaries[] = {
    "am",      "is",       "are",    "was",    "were",     "do",      "does",     "did",       "have",
    "has",     "had",      "can",    "could",  "will",     "would",   "shall",    "should",    "may",
    "might",   "must",     "isn't",  "aren't", "wasn't",   "weren't", "don't",    "doesn't",   "didn't",
    "haven't", "hasn't",   "hadn't", "can't",  "couldn't", "won't",   "wouldn't", "shouldn't", "mustn't",
    "shan't",  "mightn't", "ain't",  "what's", "where's",  "who's",   "how's",    "when's",    "why's"};

// Each of these must also be in the auxiliaries list, because isQuestion returns before it looks
// here if the opening word is missing there.
constexpr std::string_view askingAuxiliaries[] = {"am",     "is",  "are",   "was",  "were",  "does",
                                                  "did",    "can", "could", "will", "would", "shall",
                                                  "should", "may", "might", "must"};

constexpr std::string_view subjects[] = {
    "i",        "you",       "we",       "they",       "he",        "she",     "it",      "there",
    "this",     "that",      "these",    "those",      "anyone",    "anybody", "someone", "somebody",
    "everyone", "everybody", "anything", "everything", "something", "y'all"};

constexpr std::string_view determiners[] = {"the",   "a",   "an",  "my",  "your", "our",
                                            "their", "his", "her", "its", "any",  "some"};

// Words a speaker leads into a sentence with before its real opening.
constexpr std::string_view leadIns[] = {"so",  "and",  "but",  "okay", "ok",  "well",
                                        "now", "also", "then", "oh",   "hey", "alright"};

constexpr std::string_view weekdays[] = {"monday", "tuesday",  "wednesday", "thursday",
                                         "friday", "saturday", "sunday"};

constexpr std::string_view plainMonths[] = {"january", "february",  "april",   "june",     "july",
                                            "august",  "september", "october", "november", "december"};

// "may" and "march" are months only where a date is meant: "in May", "March the third".
constexpr std::string_view monthLeads[] = {"in",     "of",    "since",   "until", "till", "by",
                                           "from",   "early", "late",    "mid",   "next", "last",
                                           "before", "after", "through", "during"};

constexpr std::string_view ordinals[] = {
    "first",     "second",    "third",       "fourth",     "fifth",      "sixth",      "seventh",
    "eighth",    "ninth",     "tenth",       "eleventh",   "twelfth",    "thirteenth", "fourteenth",
    "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth", "twentieth",  "twenty",
    "thirtieth", "thirty",    "1st",         "2nd",        "3rd",        "4th",        "5th",
    "6th",       "7th",       "8th"};

// The word list holds these only capitalised, yet speech means the lower-case word or a
// syllable of another language far more often than the name.
constexpr std::string_view unnamed[] = {"com", "dat", "che", "han", "rom", "mon", "sen", "der", "den", "von"};

// A known name counts as a subject, so "has sarah called" is asked. With no lexicon only the fixed
// list applies.
bool isSubject(std::string_view word, const ProperNameLexicon* names) {
    return isOneOf(word, subjects) || (names && names->writtenForm(word));
}

// The parameter is a view taken by value, so trimming the ending leaves the caller's word whole
// and the plural or possessive is still written out in full.
bool isWeekday(std::string_view word) {
    // "mondays", "friday's"
    if (word.ends_with("'s"))
        word.remove_suffix(2);
    else if (word.ends_with('s') && !isOneOf(word, weekdays))
        word.remove_suffix(1);
    return isOneOf(word, weekdays);
}

bool isMonth(const std::vector<Word>& words, std::size_t index) {
    const std::string_view word = words[index].lower;
    if (isOneOf(word, plainMonths))
        return true;
    if (word != "may" && word != "march")
        return false;
    // One neighbour is enough: "in may" matches through the word before, "may third" through the
    // word after, and "you may go" through neither. Both bounds checks are needed at the ends of
    // the word list.
    const bool ledIn = index > 0 && isOneOf(std::string_view(words[index - 1].lower), monthLeads);
    const bool dated =
        index + 1 < words.size() && isOneOf(std::string_view(words[index + 1].lower), ordinals);
    return ledIn || dated;
}

// A sentence is asked when it opens, after any lead-in words, with a question word that does
// not start a clause ("what time…", "how long…", but not "what we need…"), with a modal or a
// form of "be" or "does", or with another auxiliary before its subject ("do you…", "don't we…").
bool isQuestion(const std::vector<Word>& words, std::size_t first, std::size_t end,
                const ProperNameLexicon* names) {
    while (first < end && isOneOf(std::string_view(words[first].lower), leadIns))
        ++first;
    // A sentence made of lead-in words alone, such as "okay so", ends with a full stop.
    if (first == end)
        return false;
    const std::string_view opening = words[first].lower;
    // An empty view stands for "no next word"; it cannot be confused with a real one, since spoken
    // words are never empty.
    const std::string_view next =
        first + 1 < end ? std::string_view(words[first + 1].lower) : std::string_view();
    if (isOneOf(opening, questionWords)) {
        // "why" alone and "where are the keys" are settled here. Otherwise "what time" asks, while
        // "what we need" and "which the" read as clauses because a subject or determiner follows.
        if (next.empty() || isOneOf(next, auxiliaries))
            return true;
        return !isOneOf(next, subjects) && !isOneOf(next, determiners);
    }
    if (opening.ends_with("'s") && isOneOf(opening, auxiliaries))
        return true; // "what's", "where's"
    if (!isOneOf(opening, auxiliaries) || next.empty())
        return false;
    // A statement hardly ever opens with a modal or a form of "be", so these ask whatever the
    // recogniser made of the next word ("will vary part be ready" for "will the report…").
    if (isOneOf(opening, askingAuxiliaries))
        return true;
    if (isSubject(next, names))
        return true;
    // "have a look", "do a check" are requests; "do the numbers add up" asks.
    const bool requestVerb = opening == "have" || opening == "do" || opening == "had";
    // What is left here are forms such as "do", "have", "has" and the negatives. "do the numbers"
    // and "has the" ask, "have a" and "do some" do not, and "don't touch" falls through to false.
    if (isOneOf(next, determiners))
        return !(requestVerb && (next == "a" || next == "an" || next == "some" || next == "any"));
    return false;
}

std::string capitalizedFirst(std::string_view word) {
    std::string written(word);
    if (!written.empty())
        written.front() = asciiUpper(written.front());
    return written;
}

bool hasInnerCapital(std::string_view written) {
    // The first letter is skipped because it says nothing about unusual spelling: "Boston" gives
    // false, "iPhone" and "CEO" give true. The offset is 0 for an empty string so that the range
    // never starts past its end.
    return std::any_of(written.begin() + (written.empty() ? 0 : 1), written.end(), isAsciiUpper);
}

// The two lists run in parallel, one entry per word of the phrase, with the same index in both.
struct UserForm {
    std::vector<std::string> lower;
    std::vector<std::string> written;
};

// Splits each phrase on whitespace, so "  New  York " becomes "New" and "York". The sort is
// stable, so among phrases with the same number of words the one listed first wins.
std::vector<UserForm> userFormsOf(const std::vector<std::string>& phrases) {
    std::vector<UserForm> forms;
    for (const auto& phrase : phrases) {
        UserForm form;
        std::size_t at = 0;
        while (at < phrase.size()) {
            const auto start = phrase.find_first_not_of(" \t\r\n", at);
            if (start == std::string::npos)
                break;
            auto stop = phrase.find_first_of(" \t\r\n", start);
            if (stop == std::string::npos)
                stop = phrase.size();
            form.written.push_back(phrase.substr(start, stop - start));
            form.lower.push_back(asciiLowered(form.written.back()));
            at = stop;
        }
        // A blank phrase would yield a form of zero words, which matches at any position, so it is
        // left out.
        if (!form.lower.empty())
            forms.push_back(std::move(form));
    }
    // Longer phrases first, so "New York" claims "new" before a one-word form could.
    std::stable_sort(forms.begin(), forms.end(),
                     [](const UserForm& a, const UserForm& b) { return a.lower.size() > b.lower.size(); });
    return forms;
}

} // namespace

std::filesystem::path ProperNameLexicon::defaultWordList() {
    return "/usr/share/dict/american-english";
}

std::shared_ptr<const ProperNameLexicon> ProperNameLexicon::installed() {
    // The first call builds the lexicon while concurrent callers wait; later calls just share the
    // pointer, and changes to the list on disk are not picked up.
    static const std::shared_ptr<const ProperNameLexicon> lexicon =
        std::make_shared<const ProperNameLexicon>(fromWordList(defaultWordList()));
    return lexicon;
}

ProperNameLexicon ProperNameLexicon::fromWordList(const std::filesystem::path& path) {
    std::vector<std::string> words;
    std::ifstream file(path);
    std::string line;
    // A file that did not open skips the loop, which yields an empty lexicon. Moving from the line
    // is fine because getline clears it before the next read.
    while (file && std::getline(file, line))
        if (!line.empty())
            words.push_back(std::move(line));
    return fromWords(words);
}

ProperNameLexicon ProperNameLexicon::fromWords(const std::vector<std::string>& words) {
    // The lower-case words are gathered in a pass of their own because the list may have "Bill"
    // before "bill". With both present, "bill" is ambiguous and gets no capital.
    std::unordered_set<std::string> lowerCase;
    for (const auto& word : words)
        if (!word.empty() && !isAsciiUpper(word.front()))
            lowerCase.insert(word);
    ProperNameLexicon lexicon;
    for (const auto& word : words) {
        if (word.empty() || !isAsciiUpper(word.front()))
            continue;
        // The cast matters where char is signed: without it, bytes from 0x80 up would be negative
        // and pass as ASCII.
        const bool ascii = std::all_of(word.begin(), word.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!ascii)
            continue;
        std::string lower = asciiLowered(word);
        if (lowerCase.contains(lower) || isOneOf(std::string_view(lower), unnamed))
            continue;
        // Two letters are names only as initials ("TV", "OK"); "Er" and "Se" are elements.
        if (lower.size() <= 2 && !std::all_of(word.begin(), word.end(), isAsciiUpper))
            continue;
        // emplace keeps the first entry, so if two spellings share a lower-case form, the one
        // earlier in the list is used.
        lexicon.forms_.emplace(std::move(lower), word);
    }
    return lexicon;
}

// The argument must already be lower case. The returned view points into the lexicon, not into the
// argument, so a temporary may be passed in, but the lexicon must outlive the result.
std::optional<std::string_view> ProperNameLexicon::writtenForm(std::string_view lowerCaseWord) const {
    const auto found = forms_.find(std::string(lowerCaseWord));
    if (found != forms_.end())
        return std::string_view(found->second);
    return std::nullopt;
}

// For the path "<s>", "to(2)", "boston", "</s>" this gives "to boston".
std::string plainSpokenText(const std::vector<RecognizedWord>& path) {
    std::string text;
    for (const auto& word : spokenWords(path)) {
        if (!text.empty())
            text += ' ';
        text += word.lower;
    }
    return text;
}

std::string formatSpokenText(const std::vector<RecognizedWord>& path, const SpokenTextOptions& options) {
    const std::vector<Word> words = spokenWords(path);
    // A path of nothing but silences and fillers gives empty text, without a lone full stop.
    if (words.empty())
        return {};
    const ProperNameLexicon* names = options.names;

    // Where each sentence ends (one past its last word).
    std::vector<std::size_t> ends;
    // Frames are inclusive, hence the extra 1: a word ending at frame 100 and the next starting at
    // 131 leave 30 silent frames, which just reaches the default limit. Starting at 1 keeps every
    // sentence at one word or more.
    for (std::size_t i = 1; i < words.size(); ++i)
        if (words[i].firstFrame - words[i - 1].lastFrame - 1 >= options.sentencePauseFrames)
            ends.push_back(i);
    ends.push_back(words.size());

    // The user's own spelling wins over every capital rule but the sentence start's.
    std::vector<std::optional<std::string>> userWritten(words.size());
    const auto forms = userFormsOf(options.userForms);
    // Matches run from left to right and do not overlap. Words are claimed in unbroken runs, so if
    // word i is free, all after it are free too and a new match cannot overwrite an earlier one.
    // Sentence ends are not considered here, so a phrase may match across a pause.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (userWritten[i])
            continue;
        for (const auto& form : forms) {
            // Too long for the words that remain; a shorter form further on may still fit.
            if (i + form.lower.size() > words.size())
                continue;
            bool matches = true;
            for (std::size_t k = 0; matches && k < form.lower.size(); ++k)
                matches = words[i + k].lower == form.lower[k];
            if (!matches)
                continue;
            // The words matched in lower case, so copying the user's spelling changes nothing but
            // their case.
            for (std::size_t k = 0; k < form.lower.size(); ++k)
                userWritten[i + k] = form.written[k];
            break;
        }
    }

    std::string text;
    text.reserve(words.size() * 8);
    std::size_t start = 0;
    for (const std::size_t end : ends) {
        // The branches go from the most to the least specific source of spelling, and the first
        // that applies wins. Weekdays and months come before the lexicon, so they get their
        // capital even without one.
        for (std::size_t i = start; i < end; ++i) {
            const std::string& lower = words[i].lower;
            std::string written;
            if (userWritten[i]) {
                written = *userWritten[i];
            } else if (lower == "i" || lower.starts_with("i'")) {
                written = capitalizedFirst(lower);
            } else if (isWeekday(lower) || isMonth(words, i)) {
                written = capitalizedFirst(lower);
            } else if (const auto name = names ? names->writtenForm(lower) : std::nullopt) {
                written = std::string(*name);
            } else if (names && lower.ends_with("'s") &&
                       names->writtenForm(lower.substr(0, lower.size() - 2))) {
                // Possessives are looked up without their ending, so "sarah's" is found as "sarah"
                // and written "Sarah's".
                written = std::string(*names->writtenForm(lower.substr(0, lower.size() - 2))) + "'s";
            } else {
                written = lower;
            }
            // Runs after the spelling is chosen, so it also applies to the user's forms. A word
            // with a later capital or a dot keeps its case, so "iPhone" does not become "IPhone".
            // The first sentence follows opensSentence; later ones start after a pause and get a
            // capital regardless.
            if (i == start && (start > 0 || options.opensSentence) && !hasInnerCapital(written) &&
                written.find('.') == std::string::npos)
                written = capitalizedFirst(written);
            if (!text.empty())
                text += ' ';
            text += written;
        }
        // Sentences that end at a pause always get a mark; closesSentence decides only for the
        // last one.
        if (end < words.size() || options.closesSentence)
            text += isQuestion(words, start, end, names) ? '?' : '.';
        start = end;
    }
    return text;
}

} // namespace tolvane
