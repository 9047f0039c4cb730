#include "polish/Prewarm.h"

#include <string>
#include <vector>

#include "base/Enum.h"
#include "model/CleanupLevel.h"
#include "polish/DeterministicCleanupEngine.h"
#include "polish/OutputValidator.h"
#include "polish/PersonalizationEngine.h"
#include "polish/TextNormalization.h"
#include "polish/ValidatorTables.h"

namespace tolvane::polish {

namespace {

// Every table and pattern is built on first use under a one-time guard, so touching them is all
// a prewarm does. The validator's patterns are touched by name; the patterns that sit inside the
// passes are reached by running the passes over a dictation and an edit that hold what their
// probes look for (a filler, a dash restart, a hedge, a number, a name, a relationship…).
void buildValidatorTables() {
    using namespace validator;
    for (const Regex* pattern :
         {&correctionRestartPattern(), &uncertaintyPhrasePattern(), &correctionNoPattern(), &politeWishPattern(),
          &politeRequestPattern(), &toSayFramingPattern(), &tryingToSayFramingPattern(), &notSurePattern(),
          &probablyShouldPattern(), &retractedProbablyPattern(), &notProbablyPattern(), &uncertaintyPattern(),
          &quantityPattern(), &quotedTextPattern(), &dottedNamePattern(), &dottedNumberPattern(),
          &spokenDottedPattern(), &spokenNumberPattern(), &spokenVersionPattern(), &properNamePattern(),
          &wordPattern()})
        static_cast<void>(pattern->isValid());
    static_cast<void>(identifierPatterns());
    static_cast<void>(cachedPhrasePattern("may"));
    static_cast<void>(TextNormalization::contractionExpansions());
    for (const auto* words : {&functionWords(), &wordingStopWords(), &sentenceInitialCommonWords(), &numberWords(),
                              &countNouns(), &calendarWords(), &emphasisFillers(), &discourseOpeners(),
                              &relationshipMarkerWords()})
        static_cast<void>(words->size());
    for (const auto* map : {&numberWordValues(), &ordinalWordValues(), &communicationVerbClasses(),
                            &irregularVerbForms()})
        static_cast<void>(map->size());
}

} // namespace

void prewarm() {
    buildValidatorTables();
    const std::string spoken =
        "Um, so I was gonna say, we like really started the review because the tests failed period "
        "I went to the \u2014 I went to the store comma you know, it was, like, a mess new line "
        "Lena said we probably shouldn't ship version two point one at 7 a.m. for $30 question mark";
    const std::string edited =
        "So we really started the review because the tests failed. I went to the store, it was a mess.\n"
        "Lena said we probably should not ship version 2.1 at 7 a.m. for $30?";
    for (const CleanupLevel level : allCases<CleanupLevel>()) {
        const std::string prePassed = DeterministicCleanupEngine::rulePrePass(spoken, level, {}, {});
        static_cast<void>(OutputValidator::validateCleanup(spoken, prePassed, level));
        static_cast<void>(OutputValidator::validateCleanup(spoken, edited, level));
        // An edit that changes nothing passes every check, so it reaches the patterns that the
        // later checks build on first use.
        static_cast<void>(OutputValidator::validateCleanup(edited, edited, level));
    }
    for (const VoiceEditIntent intent : allCases<VoiceEditIntent>()) {
        static_cast<void>(OutputValidator::validateVoiceEdit(spoken, edited, intent));
        static_cast<void>(OutputValidator::validateVoiceEdit(edited, edited, intent));
    }
    LearnedCorrectionRule rule;
    rule.source = "the review";
    rule.replacement = "the Review";
    rule.isEnabled = true;
    static_cast<void>(PersonalizationEngine::applyLearnedCorrections(edited, {rule}, std::nullopt));
}

} // namespace tolvane::polish
