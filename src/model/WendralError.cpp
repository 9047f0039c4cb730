/*
 * Turns an error case and its text into the sentence the user reads, once, while the error object
 * is being built. The sentence goes to the Error base; case and text stay in the object as data,
 * and equality rests on those two alone. An engine's own message takes a longer path: it is
 * cleaned, shortened and punctuated first, then handed on as a finished sentence.
 */
#include "model/WendralError.h"

#include <QString>

namespace tolvane {

namespace {

// The payload is joined as given: no trimming, so what the caller names is what the user reads.
std::string describe(WendralError::Case kind, const std::string& p) {
    using C = WendralError::Case;
    switch (kind) {
    case C::permissionDenied:
        return p + " permission is required.";
    case C::dictationExcluded:
        return "Dictation is disabled for " + p + ".";
    case C::providerUnavailable:
        return p.empty() ? "The selected model is unavailable." : p + " is unavailable.";
    case C::providerTimeout:
        return p.empty() ? "The selected model took too long to respond." : p + " took too long to respond.";
    case C::invalidConfiguration:
        return p;
    case C::invalidCleanup:
        return "Cleanup was rejected: " + p;
    case C::audioCaptureFailed:
        return "Microphone capture failed: " + p;
    case C::secureInput:
        return "Unavailable while secure input is active.";
    case C::secureField:
        return "Dictation is unavailable in secure text fields.";
    case C::noFocusedElement:
        return "No editable text field is focused.";
    case C::focusChanged:
        return "Focus changed. Your text is saved in History.";
    case C::emptyTranscript:
        return "No speech was detected.";
    case C::insertionFailed:
        return "Couldn’t insert. Your text is saved in History.";
    case C::sessionTooLong:
        return "The 20-minute dictation limit was reached.";
    case C::canceled:
        return "Dictation canceled.";
    }
    return {};
}

} // namespace

// The base is initialised before the members, so describe reads the payload before it is moved
// away.
WendralError::WendralError(Case kind, std::string payload)
    : Error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

WendralError::WendralError(Case kind, std::string payload, const std::string& message)
    : Error(message), kind_(kind), payload_(std::move(payload)) {}

namespace {

std::string engineReport(const std::string& engineName, const std::string& detail) {
    QString said = QString::fromStdString(detail);
    for (QChar& c : said)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    said = said.simplified();
    if (said.size() > EngineReportedError::longestDetail) {
        qsizetype cut = EngineReportedError::longestDetail;
        // A cut after the first half of a surrogate pair would leave a broken character, so the
        // cut moves from 200 to 199.
        if (said.at(cut - 1).isHighSurrogate())
            --cut;
        said = said.left(cut).trimmed() + QStringLiteral("…");
    }
    if (said.isEmpty())
        return engineName + " reported an error.";
    // A shortened message already ends in "…" and gets no full stop; "quota exceeded" becomes
    // "quota exceeded."
    const QChar last = said.back();
    if (last != u'.' && last != u'!' && last != u'?' && last != u'…')
        said += u'.';
    return engineName + " reported an error: " + said.toStdString();
}

} // namespace

// The payload is the engine's name alone, so two reports from one engine compare equal whatever
// their detail says.
EngineReportedError::EngineReportedError(std::string engineName, const std::string& detail)
    : WendralError(Case::providerUnavailable, engineName, engineReport(engineName, detail)) {}

// The pointer must not be null, as rethrow_exception requires. Types derived from WendralError are
// matched as well.
bool isEmptyTranscript(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const WendralError& e) {
        return e.kind() == WendralError::Case::emptyTranscript;
    } catch (...) {
        return false;
    }
}

} // namespace tolvane
