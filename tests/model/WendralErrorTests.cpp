/*
 * Pins the sentence shown for each error, the rules by which two errors are equal, and what
 * survives when an error is caught through its base type. A table pairs error values with their
 * wording and also proves that no case was left out. The last test covers the error that wraps an
 * engine's own message, whose free text is tidied and shortened before it is shown.
 */
#include "model/WendralError.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/Enum.h"

namespace tolvane {
namespace {

// One error value with the full text that both userMessage() and what() must give for it.
struct Sentence {
    WendralError error;
    std::string text;
};

TEST(WendralErrorTest, EverySentenceIsExact) {
    // For the two provider errors an empty name turns into "The selected model". A single space is
    // not empty, so it is kept and the sentence begins with two spaces. An invalid configuration
    // shows its payload as the whole sentence, even when that is empty.
    const std::vector<Sentence> table{
        {WendralError::permissionDenied("Input Monitoring"), "Input Monitoring permission is required."},
        {WendralError::dictationExcluded("Notes"), "Dictation is disabled for Notes."},
        {WendralError::providerUnavailable(""), "The selected model is unavailable."},
        {WendralError::providerUnavailable("Speech provider"), "Speech provider is unavailable."},
        {WendralError::providerUnavailable(" "), "  is unavailable."},
        {WendralError::providerTimeout(""), "The selected model took too long to respond."},
        {WendralError::providerTimeout("Transcription"), "Transcription took too long to respond."},
        {WendralError::invalidConfiguration(
             "Choose an AI polish model in Models to preview a writing profile."),
         "Choose an AI polish model in Models to preview a writing profile."},
        {WendralError::invalidConfiguration(""), ""},
        {WendralError::invalidCleanup("numbers changed"), "Cleanup was rejected: numbers changed"},
        {WendralError::audioCaptureFailed("No active input route"),
         "Microphone capture failed: No active input route"},
        {WendralError::secureInput(), "Unavailable while secure input is active."},
        {WendralError::secureField(), "Dictation is unavailable in secure text fields."},
        {WendralError::noFocusedElement(), "No editable text field is focused."},
        {WendralError::focusChanged(), "Focus changed. Your text is saved in History."},
        {WendralError::emptyTranscript(), "No speech was detected."},
        {WendralError::insertionFailed(), "Couldn’t insert. Your text is saved in History."},
        {WendralError::sessionTooLong(), "The 20-minute dictation limit was reached."},
        {WendralError::canceled(), "Dictation canceled."},
    };
    // Collects the distinct cases seen. Several rows for one case count once, so the size check
    // after the loop fails when a new case is added without a row.
    std::set<WendralError::Case> covered;
    for (const auto& [error, text] : table) {
        EXPECT_EQ(error.userMessage(), text) << caseName(error.kind());
        // Wrapped in a string so that the characters are compared and not two pointers.
        EXPECT_EQ(std::string(error.what()), text);
        covered.insert(error.kind());
    }
    EXPECT_EQ(covered.size(), allCases<WendralError::Case>().size());
}

TEST(WendralErrorTest, EqualWhenCaseAndPayloadAgree) {
    EXPECT_EQ(WendralError::permissionDenied("Input Monitoring"),
              WendralError::permissionDenied("Input Monitoring"));
    EXPECT_NE(WendralError::permissionDenied("Input Monitoring"),
              WendralError::permissionDenied("Accessibility"));
    EXPECT_NE(WendralError::permissionDenied("Input Monitoring"), WendralError::secureField());
    // Equal payloads do not make errors equal; the case has to match as well.
    EXPECT_NE(WendralError::providerUnavailable("X"), WendralError::providerTimeout("X"));
    EXPECT_EQ(WendralError::canceled(), WendralError::canceled());
}

TEST(WendralErrorTest, CaughtAsTheCommonBaseItKeepsItsCase) {
    try {
        throw WendralError::providerUnavailable("Provider broker is not configured");
    } catch (const Error& error) {
        EXPECT_EQ(error.userMessage(), "Provider broker is not configured is unavailable.");
        const auto* wendral = dynamic_cast<const WendralError*>(&error);
        // Ends the test here if the cast failed, before the pointer is used.
        ASSERT_NE(wendral, nullptr);
        EXPECT_EQ(wendral->kind(), WendralError::Case::providerUnavailable);
        EXPECT_EQ(wendral->payload(), "Provider broker is not configured");
    }
}

// An engine's own words come from outside: they read as a sentence naming the engine, whatever
// they hold, and the error is still handled as the engine being unavailable.
TEST(WendralErrorTest, AnEngineReportReadsAsASentence) {
    // Longer than the 200 characters that are kept, so the expected text ends in an ellipsis and
    // takes no full stop.
    const std::string longReason(300, 'x');
    // A full stop is added unless the detail already ends its sentence, as "Quota exceeded!" does.
    // With no detail the colon goes too. Runs of white space, line breaks included, shrink to one
    // space and the ends are trimmed, so a report cannot spread over several lines.
    const struct {
        std::string detail;
        std::string expected;
    } cases[] = {
        {"The server had an error", "Nova reported an error: The server had an error."},
        {"Quota exceeded!", "Nova reported an error: Quota exceeded!"},
        {"", "Nova reported an error."},
        {"  bad\r\nInjected: line\t ", "Nova reported an error: bad Injected: line."},
        {longReason, "Nova reported an error: " + std::string(200, 'x') + "…"},
    };
    for (const auto& c : cases) {
        const EngineReportedError error("Nova", c.detail);
        EXPECT_EQ(error.userMessage(), c.expected);
        EXPECT_EQ(std::string(error.what()), c.expected);
        EXPECT_EQ(error.kind(), WendralError::Case::providerUnavailable);
        // The payload is the engine's name alone. The detail appears in the message but not here,
        // so code that reads the payload gets the same kind of value as for any other unavailable
        // provider.
        EXPECT_EQ(error.payload(), "Nova");
    }
}

} // namespace
} // namespace tolvane
