/*
 * Supplies the fixed English vocabulary the validator works with: phrase lists, word sets,
 * word-to-word maps and a small quote-character test. The table functions hand out a const
 * reference to a function-local static, so a table is built on its first call and the reference
 * stays good until static destruction at exit. Some tables are computed from others: the
 * relationship rows feed the phrase lists and the one-word marker set, and the number values feed
 * the number word set and the regex alternation. An edit to a source table therefore reaches its
 * dependants, while words that are simply spelled out in two tables must be kept in step by hand.
 */
#include "polish/ValidatorTables.h"

#include <algorithm>

namespace tolvane::validator {

namespace {

// Copies the C strings into owned std::string keys and values, so the result does not depend on
// the argument's lifetime. Because emplace leaves an existing key alone, the first of two pairs
// with the same key wins and the later one is dropped silently. Null pointers are not allowed in
// the pairs.
WordMap pairsMap(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    WordMap map;
    for (const auto& [key, value] : pairs)
        map.emplace(key, value);
    return map;
}

} // namespace

// --- Marker lists ---------------------------------------------------------------------------

const PhraseList& negationPhrases() {
    // The contractions appear with both the straight and the curly apostrophe because the two are
    // different bytes, and a match on one does not cover the other. The first twelve entries
    // repeat negationMarkers, so a negation word added to one list has to be added to the other by
    // hand.
    static const PhraseList list{
        "not",      "no",       "never",    "without",  "cannot",  "nobody",    "no one",
        "none",     "nothing",  "neither",  "nor",      "nowhere", "can't",     "can’t",
        "won't",    "won’t",    "don't",    "don’t",    "isn't",   "isn’t",     "aren't",
        "aren’t",   "wasn't",   "wasn’t",   "weren't",  "weren’t", "shouldn't", "shouldn’t",
        "wouldn't", "wouldn’t", "couldn't", "couldn’t", "mustn't", "mustn’t",
    };
    return list;
}

const PhraseList& negationMarkers() {
    // Has no contractions: "don't" is found through negationPhrases but not through this list.
    static const PhraseList list{"not",    "no",   "never",   "without", "cannot", "nobody",
                                 "no one", "none", "nothing", "neither", "nor",    "nowhere"};
    return list;
}

const PhraseList& hedgeMarkers() {
    // Overlaps the last modality families without being equal to them: "may" and "probably" are in
    // both, while "maybe" and "i think" are only here. Phrases such as "i guess" are written in
    // lower case, pronoun included.
    static const PhraseList list{"may",    "might",     "could",       "possibly", "perhaps",
                                 "maybe",  "likely",    "probably",    "i think",  "i believe",
                                 "i feel", "i suspect", "i would say", "i guess"};
    return list;
}

const PhraseList& evaluativeMarkers() {
    static const PhraseList list{"unfortunately", "fortunately", "obviously", "clearly", "regrettably"};
    return list;
}

const std::vector<PhraseList>& qualifierFamilies() {
    // Phrases in one row count as the same strength, and phrases in different rows do not.
    // "should" and "ought to" share a row, whereas "must" and "need to" sit in separate ones.
    // Since the first phrase names the family, reordering inside a row changes that name, and
    // moving a row changes its index.
    static const std::vector<PhraseList> families{
        {"must", "required", "have to", "has to"},
        {"need to", "needs to"},
        {"should", "ought to"},
        {"recommend", "recommended"},
        {"will", "going to"},
        {"definitely", "certainly"},
        {"may", "might", "could", "possibly", "perhaps"},
        {"likely", "probably"},
        {"expect", "expects", "expected"},
    };
    return families;
}

const std::vector<PhraseList>& attributionFamilies() {
    // Neutral reporting verbs and verbs of contention are kept in separate rows, so "said" and
    // "claimed" belong to different families, as do "reportedly" and "allegedly". The inflected
    // forms are spelled out because phrases match as whole words: "report" would not match
    // "reported".
    static const std::vector<PhraseList> families{
        {"say", "says", "said", "saying", "tell", "tells", "told", "telling", "report", "reports", "reported",
         "reporting"},
        {"claim", "claims", "claimed", "claiming", "argue", "argues", "argued", "arguing"},
        {"according to", "reportedly"},
        {"allegedly"},
        {"in their view", "in his view", "in her view"},
    };
    return families;
}

// Orientation lets differently ordered sentences yield the same source side. In "it rained,
// therefore we left" (0) the source is the clause before the marker, "it rained"; in "we left
// because it rained" (1) it is the clause after, again "it rained". In the same way "A before B"
// and "B after A" both have A as their source.
const std::vector<RelationshipMarkerSet>& relationshipMarkerSets() {
    using enum RelationshipKind;
    // The position of a row is its identity for marker matches, so inserting or moving one shifts
    // the index of those behind it. Some phrases contain others: "only if" holds "if", and "even
    // though" holds "though". A hit on the shorter phrase alone therefore does not settle which
    // row applies.
    static const std::vector<RelationshipMarkerSet> rows{
        {{"because", "due to", "the reason", "since"}, causal, 1, false},
        {{"therefore", "thus", "as a result", "consequently", "which is why"}, causal, 0, false},
        {{"so"}, causal, 0, true},
        {{"leads to", "led to"}, causal, 0, false},
        {{"if", "provided that", "as long as", "on condition that"}, conditional, 1, false},
        {{"only if"}, onlyIf, 1, false},
        {{"unless"}, unless, 1, false},
        {{"but", "however", "although", "though", "yet", "despite", "in contrast", "on the other hand",
          "whereas", "even though", "nevertheless", "nonetheless"},
         contrast,
         2,
         false},
        {{"before", "previously"}, temporalOrder, 0, false},
        {{"after", "once", "subsequently", "afterward", "afterwards"}, temporalOrder, 1, false},
        {{"meanwhile"}, simultaneous, 2, false},
        {{"then"}, temporalOrder, 0, true},
    };
    return rows;
}

const std::vector<PhraseList>& relationshipPhraseLists() {
    // Copies the phrases row by row, so entry i here belongs to row i of relationshipMarkerSets
    // and an index found in one can be used in the other. Skipping or sorting rows in this loop
    // would break that link.
    static const std::vector<PhraseList> lists = [] {
        std::vector<PhraseList> result;
        for (const RelationshipMarkerSet& row : relationshipMarkerSets())
            result.push_back(row.phrases);
        return result;
    }();
    return lists;
}

// --- Word sets and maps ---------------------------------------------------------------------

const WordSet& functionWords() {
    // Shares no word with wordingStopWords, so a caller that wants to pass over both kinds must
    // look in both sets. Negations and modals such as "not", "never" and "must" are included, so
    // dropping these words from a text also drops its polarity and strength.
    static const WordSet set{
        "a",     "an",       "the",       "this",  "that",    "these", "those", "i",      "we",   "you",
        "he",    "she",      "they",      "it",    "me",      "us",    "him",   "her",    "them", "my",
        "our",   "your",     "their",     "its",   "and",     "or",    "but",   "for",    "to",   "of",
        "in",    "on",       "at",        "by",    "with",    "from",  "as",    "is",     "are",  "was",
        "were",  "be",       "been",      "being", "am",      "do",    "does",  "did",    "have", "has",
        "had",   "having",   "can",       "could", "will",    "would", "shall", "should", "may",  "might",
        "must",  "not",      "no",        "never", "without", "only",  "also",  "just",   "very", "really",
        "today", "tomorrow", "yesterday", "now",   "then",    "here",  "there", "please",
    };
    return set;
}

const WordSet& wordingStopWords() {
    // Contains "communicate", the class word that communicationVerbClasses gives for "told". A
    // word looked up after that mapping is found here, although "told" itself is not listed. The
    // negation words are absent, but hedges such as "probably" and "maybe" are present.
    static const WordSet set{
        "um",        "uh",        "er",          "ah",         "mm",         "hmm",       "like",
        "basically", "literally", "actually",    "honestly",   "frankly",    "seriously", "kind",
        "kinda",     "sort",      "sorta",       "thing",      "things",     "stuff",     "okay",
        "ok",        "yeah",      "yep",         "yup",        "well",       "right",     "alright",
        "mean",      "means",     "meant",       "know",       "knows",      "knew",      "known",
        "guess",     "guessing",  "gonna",       "wanna",      "gotta",      "anyway",    "anyways",
        "say",       "saying",    "communicate", "think",      "thinks",     "thinking",  "thought",
        "feel",      "feels",     "feeling",     "felt",       "so",         "what",      "when",
        "where",     "why",       "how",         "who",        "whom",       "whose",     "which",
        "too",       "down",      "up",          "out",        "over",       "back",      "away",
        "still",     "until",     "while",       "again",      "about",      "than",      "more",
        "most",      "much",      "many",        "some",       "any",        "all",       "both",
        "each",      "every",     "other",       "another",    "going",      "get",       "gets",
        "got",       "getting",   "gone",        "one",        "sure",       "certain",   "convinced",
        "confident", "totally",   "entirely",    "completely", "fully",      "quite",     "exactly",
        "probably",  "maybe",     "perhaps",     "possibly",   "definitely", "certainly", "likely",
        "unsure",    "uncertain",
    };
    return set;
}

const WordSet& sentenceInitialCommonWords() {
    // clang-format off
    static const WordSet set{
        "which", "who", "whom", "whose", "whether", "nobody", "none", "nothing", "neither", "nowhere",
        "never", "not", "most", "everything", "everybody", "while", "when", "where", "what", "why", "how",
        "next", "last", "then", "still", "also", "instead", "second", "third", "another", "both", "each",
        "every", "some", "many", "a", "an", "the", "this", "that", "these", "those", "i", "we", "you", "he",
        "she", "they", "it", "my", "your", "our", "their", "please", "thanks", "thank", "people", "readers",
        "customers", "clients", "users", "someone", "everyone", "send", "call", "tell", "ask", "make", "let",
        "order", "raise", "run", "give", "finish", "ship", "meet", "transfer", "email", "write", "read",
        "open", "close", "check", "move", "place", "could", "would", "can", "will", "do", "did", "does", "is",
        "are", "was", "were", "if", "after", "before", "because", "although", "but", "and", "so", "finally",
        "first", "however", "generally", "honestly", "actually", "essentially", "currently", "today",
        "tomorrow", "yesterday", "simply", "well", "yes", "no", "okay", "yeah", "yep", "yup", "oh", "wow",
        "hey", "hello", "sorry", "like", "dude", "boy", "babe", "gosh", "right", "alright", "man", "look",
        "wait", "here", "there", "meanwhile", "overall", "now", "given", "otherwise", "similarly",
        "conversely", "consequently", "additionally", "ultimately", "unfortunately", "fortunately",
        "importantly", "crucially", "clearly", "frankly", "even", "beside", "um", "uh", "er", "ah", "once",
        "since", "unless", "until", "though", "whereas", "whenever", "wherever", "as", "for", "with",
        "without", "during", "despite", "basically", "seriously", "literally", "technically", "personally",
        "obviously", "apparently", "presumably", "probably", "possibly", "perhaps", "maybe", "definitely",
        "certainly", "surely", "truly", "usually", "typically", "normally", "occasionally", "sometimes",
        "often", "rarely", "eventually", "hopefully", "ideally", "realistically", "supposedly", "admittedly",
        "arguably", "thankfully", "sadly", "regardless", "anyway", "anyways", "again", "plus", "lately",
        "recently",
    };
    // clang-format on
    return set;
}

const WordMap& numberWordValues() {
    // The values are digit strings, not integers, and keys are single words: "twenty" gives "20",
    // but "twenty-one" has no entry. Both numberWords and numberWordAlternation are computed from
    // these keys, so a word added here also enters that set and that pattern.
    static const WordMap map = pairsMap({
        {"zero", "0"},     {"one", "1"},      {"two", "2"},        {"three", "3"},     {"four", "4"},
        {"five", "5"},     {"six", "6"},      {"seven", "7"},      {"eight", "8"},     {"nine", "9"},
        {"ten", "10"},     {"eleven", "11"},  {"twelve", "12"},    {"thirteen", "13"}, {"fourteen", "14"},
        {"fifteen", "15"}, {"sixteen", "16"}, {"seventeen", "17"}, {"eighteen", "18"}, {"nineteen", "19"},
        {"twenty", "20"},  {"thirty", "30"},  {"forty", "40"},     {"fifty", "50"},    {"sixty", "60"},
        {"seventy", "70"}, {"eighty", "80"},  {"ninety", "90"},
    });
    return map;
}

const WordSet& numberWords() {
    static const WordSet set = [] {
        // The scale words start the set because they have no entry in numberWordValues. Membership
        // here does not promise a value: "hundred" is found in this set, yet a lookup in the map
        // must be ready to miss.
        WordSet words{"hundred", "thousand", "million", "billion"};
        for (const auto& [word, digits] : numberWordValues())
            words.insert(word);
        return words;
    }();
    return set;
}

const WordMap& ordinalWordValues() {
    // Uses the same digit strings as the cardinals, so "third" and "three" both come out as "3"
    // and can be compared directly. Ordinals past "tenth" have no entry.
    static const WordMap map = pairsMap({{"first", "1"},
                                         {"second", "2"},
                                         {"third", "3"},
                                         {"fourth", "4"},
                                         {"fifth", "5"},
                                         {"sixth", "6"},
                                         {"seventh", "7"},
                                         {"eighth", "8"},
                                         {"ninth", "9"},
                                         {"tenth", "10"}});
    return map;
}

const WordSet& countNouns() {
    // Singular and plural are listed separately because lookups are exact and do no stemming.
    // "one" is also in numberWords, so both tests hold for it.
    static const WordSet set{"thing", "things", "point",   "points",   "issue",  "issues",
                             "item",  "items",  "problem", "problems", "reason", "reasons",
                             "step",  "steps",  "part",    "parts",    "one"};
    return set;
}

const WordSet& calendarWords() {
    // "may" and "march" are ordinary words too, and "may" is also a hedge marker. Folded text has
    // lost the capital that could tell the month from the verb, so membership alone does not prove
    // a date.
    static const WordSet set{"monday",  "tuesday",   "wednesday", "thursday", "friday",  "saturday", "sunday",
                             "january", "february",  "march",     "april",    "may",     "june",     "july",
                             "august",  "september", "october",   "november", "december"};
    return set;
}

const WordSet& emphasisFillers() {
    // All four words are also in wordingStopWords and sentenceInitialCommonWords; the narrower
    // choice leaves out neighbours such as "frankly" and "seriously".
    static const WordSet set{"actually", "basically", "honestly", "literally"};
    return set;
}

const WordSet& discourseOpeners() {
    // These are the openers that matter to the relationship rows with requiresClause set: in "okay
    // so we ship" the word before "so" is an opener, while in "it failed so we left" it is not.
    // "all" and "right" are separate entries, which covers "all right" word by word.
    static const WordSet set{"hey", "hi",  "hello", "ok", "okay", "alright", "all", "right", "well",  "yeah",
                             "yep", "yup", "oh",    "um", "uh",   "er",      "ah",  "look",  "listen"};
    return set;
}

const WordSet& relationshipMarkerWords() {
    static const WordSet set = [] {
        // Every marker of the relationship table that is a single word.
        WordSet words;
        for (const RelationshipMarkerSet& row : relationshipMarkerSets())
            for (const std::string& phrase : row.phrases)
                if (phrase.find(' ') == std::string::npos)
                    words.insert(phrase);
        return words;
    }();
    return set;
}

const WordMap& communicationVerbClasses() {
    static const WordMap map = [] {
        // Written as class to forms for easy editing, then inverted below into form to class. Base
        // forms must be listed as well, since a word without an entry has no class. A form should
        // stand under one class only: emplace would keep the first and ignore the second.
        const std::vector<std::pair<const char*, std::vector<const char*>>> classes{
            {"communicate",
             {"say", "says", "said", "saying", "tell", "tells", "told", "telling", "report", "reports",
              "reported", "reporting", "quote", "quotes", "quoted", "quoting"}},
            {"assert", {"claim", "claims", "claimed", "claiming", "argue", "argues", "argued", "arguing"}},
            {"arrive", {"come", "comes", "came", "coming", "arrive", "arrives", "arrived", "arriving"}},
            {"deliver",
             {"ship", "ships", "shipped", "shipping", "deliver", "delivers", "delivered", "delivering"}},
            {"inform",
             {"notify", "notifies", "notified", "notifying", "inform", "informs", "informed", "informing"}},
            {"review", {"review", "reviews", "reviewed", "reviewing"}},
            {"email", {"email", "emails", "emailed", "emailing"}},
            {"walk", {"walk", "walks", "walked", "walking"}},
        };
        WordMap result;
        // Gives, for example, "shipped" → "deliver" and "came" → "arrive". Forms that are also in
        // irregularVerbForms reach the same class by either route: "came" → "come" there, and
        // "come" → "arrive" here.
        for (const auto& [word, forms] : classes)
            for (const char* form : forms)
                result.emplace(form, word);
        return result;
    }();
    return map;
}

const WordMap& irregularVerbForms() {
    // clang-format off
    static const WordMap map = pairsMap({
        {"went", "go"}, {"goes", "go"}, {"bought", "buy"}, {"saw", "see"}, {"seen", "see"}, {"said", "say"},
        {"told", "tell"}, {"came", "come"}, {"took", "take"}, {"taken", "take"}, {"gave", "give"},
        {"given", "give"}, {"made", "make"}, {"found", "find"}, {"left", "leave"}, {"kept", "keep"},
        {"began", "begin"}, {"begun", "begin"}, {"brought", "bring"}, {"built", "build"}, {"sent", "send"},
        {"spent", "spend"}, {"ran", "run"}, {"wrote", "write"}, {"written", "write"}, {"spoke", "speak"},
        {"spoken", "speak"}, {"broke", "break"}, {"broken", "break"}, {"chose", "choose"},
        {"chosen", "choose"}, {"drove", "drive"}, {"driven", "drive"}, {"ate", "eat"}, {"eaten", "eat"},
        {"fell", "fall"}, {"fallen", "fall"}, {"grew", "grow"}, {"grown", "grow"}, {"held", "hold"},
        {"heard", "hear"}, {"lost", "lose"}, {"met", "meet"}, {"paid", "pay"}, {"sold", "sell"},
        {"stood", "stand"}, {"understood", "understand"}, {"wore", "wear"}, {"won", "win"}, {"woke", "wake"},
    });
    // clang-format on
    return map;
}

// Takes a whole code point, so UTF-8 bytes must be decoded before the call.
bool isQuoteCharacter(char32_t c) {
    switch (c) {
    case U'"':
    // The straight and the right curly single quote also serve as apostrophes, so the answer is
    // true for the mark inside "don't" as well; the caller has to judge by position.
    case U'\'':
    case U'\u201C':
    case U'\u201D':
    case U'\u2018':
    case U'\u2019':
    case U'\u00AB':
    case U'\u00BB':
        return true;
    default:
        return false;
    }
}

// The result has no parentheses of its own, so a pattern that embeds it must put it in a group, or
// the "|" would split the whole pattern. The keys are plain letters and need no escaping.
const std::string& numberWordAlternation() {
    static const std::string alternation = [] {
        std::vector<std::string> keys;
        for (const auto& [word, digits] : numberWordValues())
            keys.push_back(word);
        // An unordered_map has no fixed iteration order, so sorting is what makes the pattern text
        // the same everywhere. It also puts a word before its longer relatives, as in
        // "eight|eighteen|eighty". A regex tries alternatives from left to right, so without a
        // word boundary after the group "eighteen" would match only as "eight".
        std::sort(keys.begin(), keys.end());
        std::string joined;
        for (const std::string& key : keys)
            joined += (joined.empty() ? "" : "|") + key;
        return joined;
    }();
    return alternation;
}

} // namespace tolvane::validator
