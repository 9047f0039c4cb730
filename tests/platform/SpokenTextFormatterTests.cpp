// The on-device transcriber's written text, from word paths as PocketSphinx reports them.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>

#include "platform/linux/pocketsphinx/SpokenTextFormatter.h"

namespace tolvane {
namespace {

// "please send it | did you" : words ten frames long, "|" a silence of 40 frames, "_" one of 20.
std::vector<RecognizedWord> pathOf(const std::string& spoken) {
    // Frame numbers are inclusive at both ends, and the start marker takes 0 to 9. For "a | b" the
    // word a gets 10 to 19, the silence 20 to 59, b 60 to 69 and the end marker 70 to 90.
    std::vector<RecognizedWord> path{{"<s>", 0, 9}};
    int frame = 10;
    std::istringstream words(spoken);
    std::string word;
    while (words >> word) {
        if (word == "|" || word == "_") {
            // The two lengths lie on either side of the formatter's limit: the table expects 40
            // frames to end a sentence and 20 not to.
            const int pause = word == "|" ? 40 : 20;
            path.push_back({"<sil>", frame, frame + pause - 1});
            frame += pause;
            continue;
        }
        path.push_back({word, frame, frame + 9});
        frame += 10;
    }
    path.push_back({"</s>", frame, frame + 20});
    return path;
}

// Built once and kept until the program ends, since the options hold a pointer to it and not a
// copy.
const ProperNameLexicon& names() {
    // Some entries are here to be ignored: mark and bill also appear in lower case, so their
    // capitals prove nothing, and Er and Com would turn ordinary short sounds into names. TV is
    // written wholly in capitals and does count.
    static const ProperNameLexicon lexicon = ProperNameLexicon::fromWords(
        {"Sarah", "Sarah's", "Boston", "Michael", "CEO", "Er", "mark", "Mark", "bill", "Bill", "TV", "Com"});
    return lexicon;
}

struct Case {
    const char* name;
    const char* spoken;
    const char* written;
};

TEST(SpokenTextFormatter, WritesSentencesCapitalsAndMarks) {
    // Question marks depend on how a sentence opens. "do" asks when a subject follows, so "do not
    // forget" is a request, while a modal such as "will" asks whatever comes next. "may" and
    // "march" become months by their neighbours: "in may" and "march third" do, "it may" and "we
    // march" do not. A number in brackets, as in "to(2)", marks another pronunciation of the same
    // word and is not text.
    const Case cases[] = {
        {"statement", "thanks for sending the report this morning",
         "Thanks for sending the report this morning."},
        {"a pause ends a sentence", "the office is closed on monday | please plan ahead",
         "The office is closed on Monday. Please plan ahead."},
        {"a short pause does not", "i think we should _ push the meeting",
         "I think we should push the meeting."},
        {"question word", "what time does the train leave", "What time does the train leave?"},
        {"inverted auxiliary", "can we move the meeting to thursday", "Can we move the meeting to Thursday?"},
        {"auxiliary before a name", "is sarah coming", "Is Sarah coming?"},
        {"a modal asks whatever follows", "will vary part be ready", "Will vary part be ready?"},
        {"do asks only before its subject", "do not forget the keys | don't you think so",
         "Do not forget the keys. Don't you think so?"},
        {"lead-in before the question", "okay do you have the numbers", "Okay do you have the numbers?"},
        {"question then statement", "did you read it | i think there is a mistake",
         "Did you read it? I think there is a mistake."},
        {"clause after a question word", "what we need is more time", "What we need is more time."},
        {"request, not a question", "have a look at the draft", "Have a look at the draft."},
        {"contractions of I", "i'll call and i'm sure i've got it and i'd say so",
         "I'll call and I'm sure I've got it and I'd say so."},
        {"names and possessives", "send sarah's notes to michael in boston",
         "Send Sarah's notes to Michael in Boston."},
        {"the list's own spelling", "ask the ceo", "Ask the CEO."},
        {"names also spelt lower case stay lower", "mark the bill as paid", "Mark the bill as paid."},
        {"two letters only as initials", "er watch tv", "Er watch TV."},
        {"weekdays and months", "on fridays in january and on saturday's game in october",
         "On Fridays in January and on Saturday's game in October."},
        {"may and march as dates", "it may rain in may and we march on march third",
         "It may rain in May and we march on March third."},
        {"this may is no date", "this may help", "This may help."},
        {"pronunciation marks and fillers dropped", "to(2) [NOISE] the(2) ++UH++ office", "To the office."},
        {"one word", "yes", "Yes."},
        {"a lone question word", "why", "Why?"},
    };
    SpokenTextOptions options;
    options.names = &names();
    for (const auto& c : cases)
        EXPECT_EQ(formatSpokenText(pathOf(c.spoken), options), c.written) << c.name;
}

TEST(SpokenTextFormatter, TheUsersSpellingWins) {
    SpokenTextOptions options;
    options.names = &names();
    // A form may span several words: "new york" gets its capitals, while the "New" of "new plans"
    // comes from starting a sentence. "mark" in lower case is kept as the user wrote it, and the
    // blank entry must match nothing.
    options.userForms = {"iPhone", "New York", "mark", "  "};
    EXPECT_EQ(formatSpokenText(pathOf("iphone sales in new york | new plans for mark"), options),
              "iPhone sales in New York. New plans for mark.");
}

TEST(SpokenTextFormatter, ChangesNothingButCaseAndMarks) {
    SpokenTextOptions options;
    options.names = &names();
    // Takes in a question, a name, both pause lengths, a pronunciation mark and a noise, so each
    // kind of change meets the comparison below.
    const auto path = pathOf("can we move it | sarah said yes _ on monday(2) [NOISE] i think");
    const std::string written = formatSpokenText(path, options);
    std::string stripped;
    // Removes just the two marks the formatter may add. An added comma or a changed word would
    // remain and fail the comparison. The cast to unsigned char is needed because tolower is
    // undefined for negative values.
    for (char c : written)
        if (c != '.' && c != '?')
            stripped += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(stripped, plainSpokenText(path));
    EXPECT_EQ(plainSpokenText(path), "can we move it sarah said yes on monday i think");
}

TEST(SpokenTextFormatter, NothingHeardIsNoText) {
    EXPECT_EQ(formatSpokenText({}, {}), "");
    // Markers and silence hold no words, so the result is empty and not a lone full stop.
    EXPECT_EQ(formatSpokenText({{"<s>", 0, 5}, {"<sil>", 6, 90}, {"</s>", 91, 99}}, {}), "");
}

TEST(ProperNameLexicon, AMissingListMeansNoNameCapitals) {
    const auto lexicon = ProperNameLexicon::fromWordList("/nonexistent/word-list");
    // A file that can't be read gives an empty lexicon, not an error, so text is still written
    // where no word list is installed.
    EXPECT_EQ(lexicon.size(), 0U);
    SpokenTextOptions options;
    options.names = &lexicon;
    // Monday keeps its capital because weekdays do not come from the lexicon; sarah, which does,
    // stays in lower case.
    EXPECT_EQ(formatSpokenText(pathOf("call sarah on monday"), options), "Call sarah on Monday.");
}

TEST(ProperNameLexicon, ReadsDebiansAmericanEnglishList) {
    if (!std::filesystem::exists(ProperNameLexicon::defaultWordList()))
        GTEST_SKIP() << "The American English word list is not installed (scripts/install-deps)";
    const auto lexicon = ProperNameLexicon::installed();
    EXPECT_EQ(lexicon->writtenForm("sarah").value_or(""), "Sarah");
    EXPECT_EQ(lexicon->writtenForm("boston").value_or(""), "Boston");
    // The list has mark in lower case too, so the lexicon gives no written form and the formatter
    // leaves the word alone.
    EXPECT_FALSE(lexicon->writtenForm("mark"));
    EXPECT_FALSE(lexicon->writtenForm("report"));
}

} // namespace
} // namespace tolvane
