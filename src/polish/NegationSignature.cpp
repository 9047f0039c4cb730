/*
 * Reduces each negation to a key of the words it governs and counts equal keys, so comparing two
 * texts' maps shows a "not" that moved.
 */
#include "polish/NegationSignature.h"

#include "polish/SharedReadings.h"

namespace tolvane::validator {

CountMap negationScopeSignature(const icu::UnicodeString& text, int scopeLimit) {
    // The self-correcting "no," needs its "no" and comma.
    static const Regex noWithComma("(?i)no\\s*,");
    icu::UnicodeString prepared =
        probeFinds(noWithComma, text, {u"no"})
            ? correctionNoPattern().replaceAllStartingAt(text, startsAfterMarks(text, u",;:.!?\u2014\u2013-"),
                                                         icu::UnicodeString(u" "))
            : text;
    // Marker ranges and word tokens are both positions in this final text, so any further
    // rewriting must come before the split into words.
    prepared = replaceTechnicalTokens(*sharedWithoutSpeechFraming(prepared)).text;
    const auto shared = sharedWordTokens(prepared);
    const std::vector<WordToken>& tokens = *shared;

    CountMap signature;
    ContentWordIndex contentWords(prepared, tokens);
    const PhraseList& markers = negationMarkers();
    for (const MarkerMatch& marker : markerMatches(std::span<const PhraseList>(&markers, 1), prepared)) {
        std::vector<std::string> governed = contentWords.after(marker.range, scopeLimit);
        if (governed.empty())
            governed = contentWords.before(marker.range.location, 1);
        // Word order is part of the key: "deploy" then "friday" gives "deploy|friday", not
        // "friday|deploy".
        std::string key;
        for (const std::string& word : governed)
            key += (key.empty() ? "" : "|") + word;
        // Two negations of the same words count 2, so losing one still shows; an empty key is
        // counted too.
        ++signature[key];
    }
    return signature;
}

} // namespace tolvane::validator
