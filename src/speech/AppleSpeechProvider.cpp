/*
 * Runs one dictation at a time through an on-device recogniser and keeps the text it has heard.
 * start() opens a session and a background reader, send() feeds it audio, and the reader folds
 * each result into the transcript and publishes the whole text so far on the partial stream.
 * finish() closes the input, waits under a deadline that can be extended for the backlog to be
 * decoded, then returns the transcript. Session, reader, transcript and stream belong together:
 * resetSession() replaces them as a set, so work left over from an earlier session cannot write to
 * a later one's stream.
 */
#include "speech/AppleSpeechProvider.h"

#include <algorithm>
#include <set>

#include "base/Log.h"
#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"
#include "speech/FinishAllowance.h"
#include "speech/PartialStream.h"
#include "speech/SpeechOperationDeadline.h"

namespace tolvane {

namespace {

const Logger& log() {
    static const Logger logger("OnDeviceSpeech");
    return logger;
}

constexpr const char* englishLocale = "en-US";
constexpr const char* sessionName = "On-device speech session";
constexpr std::size_t maximumContextualStrings = 100;
// Counted in graphemes, not bytes, so accented letters count once.
constexpr std::size_t maximumContextualCharacters = 80;
constexpr std::int64_t leadingSilenceMilliseconds = 120;
// Used by finish() only when the catalog has no connection policy for the model.
constexpr std::chrono::milliseconds defaultFinishDeadline{3000};

// Compares whole byte sequences, so the curly quotes match on all their UTF-8 bytes. Text shorter
// than a closer, or empty, does not match it.
bool startsWithClosingPunctuation(std::string_view text) {
    static const std::vector<std::string_view> closers{".", ",", "!", "?", ";", ":", "%", ")", "]", "}",
                                                       "\u201D", "\u2019", "\""};
    return std::any_of(closers.begin(), closers.end(),
                       [text](std::string_view closer) { return text.substr(0, closer.size()) == closer; });
}

bool endsWithWhitespace(std::string_view text) {
    const auto characters = text::graphemes(text);
    return !characters.empty() && text::trimmed(characters.back()).empty();
}

// Only the first grapheme matters. Empty text never runs the callback and so counts as not
// starting with whitespace.
bool startsWithWhitespace(std::string_view text) {
    bool whitespace = false;
    text::forEachGrapheme(text, [&](std::string_view first) {
        whitespace = text::trimmed(first).empty();
        return false;
    });
    return whitespace;
}

// Stands in when no recogniser was given, so the engine reports itself unavailable instead of
// failing on first use.
class NoRecognizer final : public OnDeviceRecognizer {
public:
    bool isAvailable() override { return false; }
    std::optional<std::string> supportedLocale(std::string_view) override { return std::nullopt; }
    RecognizerAssetStatus assetStatus(const std::string&) override { return RecognizerAssetStatus::unsupported; }
    // The co_return after the throw is unreachable but makes this a coroutine: the exception is
    // then stored in the task and surfaces at the caller's co_await, not at the call itself.
    // startSession() relies on the same.
    QCoro::Task<void> installAssets(std::string) override {
        throw WendralError::providerUnavailable("On-device speech English");
        co_return;
    }
    std::vector<std::string> reservedLocales() override { return {}; }
    void reserve(const std::string&) override {}
    QCoro::Task<bool> prepare(std::string) override { co_return false; }
    QCoro::Task<std::unique_ptr<RecognitionSession>> startSession(std::string, std::vector<std::string>) override {
        throw WendralError::providerUnavailable("On-device speech English");
        co_return std::unique_ptr<RecognitionSession>();
    }
};

DecodingBacklog backlogOf(const RecognitionSession& session) {
    return DecodingBacklog{session.unprocessedAudio(), session.decodedAudio(), session.measuredPace(),
                           session.openUtterance(), session.decodedAgainAtEnd()};
}

// Built outside the coroutine, as GCC 12 mishandles lambda temporaries there.
std::shared_ptr<FinishAllowance> allowanceFor(std::chrono::milliseconds finalizeTimeout,
                                              std::shared_ptr<RecognitionSession> session) {
    // The lambda owns a reference to the session, so the backlog can still be measured if the
    // provider drops its own pointer while finish() is waiting.
    return std::make_shared<FinishAllowance>(finalizeTimeout, [session] { return backlogOf(*session); });
}

} // namespace

// "turn" and "left" give "turn left", while "turn" and ", left" give "turn, left". An empty side
// returns the other unchanged, so no stray space appears at either end.
std::string joinTranscriptSegments(std::string_view existing, std::string_view addition) {
    if (existing.empty())
        return std::string(addition);
    if (addition.empty())
        return std::string(existing);
    if (endsWithWhitespace(existing) || startsWithWhitespace(addition) || startsWithClosingPunctuation(addition))
        return std::string(existing) + std::string(addition);
    return std::string(existing) + " " + std::string(addition);
}

// A volatile result replaces the previous guess; a final one is appended and clears the guess it
// supersedes, which would otherwise show twice. Volatile "turn", volatile "turn left", final "Turn
// left." and volatile "then" read as "Turn left. then". Trimming first leaves the choice of
// separator to joinTranscriptSegments().
void AppleSpeechTranscriptAccumulator::apply(std::string_view text, bool isFinal) {
    const std::string trimmed = text::trimmed(text);
    if (isFinal) {
        finalizedText = joinTranscriptSegments(finalizedText, trimmed);
        volatileText.clear();
    } else {
        volatileText = trimmed;
    }
}

// The catalog entry is dereferenced without a check, so the catalog must list modelID. Instances
// must be owned by a shared_ptr: start() hands weak_from_this() to the reader, and without an
// owner no result would reach transcript_.
AppleSpeechProvider::AppleSpeechProvider(std::shared_ptr<OnDeviceRecognizer> recognizer,
                                         std::shared_ptr<SleepSource> sleeper)
    : recognizer_(recognizer ? std::move(recognizer) : std::make_shared<NoRecognizer>()), sleeper_(std::move(sleeper)),
      model_(*catalog::speechModel(modelID)) {}

// The reader holds only a weak reference to the provider, so it neither keeps it alive nor blocks
// this destructor; it is told to stop here.
AppleSpeechProvider::~AppleSpeechProvider() {
    if (resultsTask_)
        resultsTask_->cancel();
    if (session_)
        session_->cancelNow();
}

// Keeps the input order and the first spelling of each term: "Café" followed by "cafe" keeps only
// "Café". The limit counts terms kept, so rejected ones use up no place.
std::vector<std::string> AppleSpeechProvider::sanitizedContextualStrings(const std::vector<std::string>& strings) {
    std::vector<std::string> kept;
    std::set<std::string> folded;
    for (const auto& string : strings) {
        if (kept.size() == maximumContextualStrings)
            break;
        std::string trimmed = text::trimmed(string);
        // Overlong terms are dropped whole, not shortened: 80 graphemes pass, 81 do not. This
        // comes before the duplicate check, so a dropped term is never recorded as seen.
        if (trimmed.empty() || text::graphemeCount(trimmed) > maximumContextualCharacters)
            continue;
        if (!folded.insert(text::diacriticFolded(text::caseFolded(trimmed))).second)
            continue;
        kept.push_back(std::move(trimmed));
    }
    return kept;
}

// sampleCount is per channel and each sample takes two bytes. A frame claiming 160 mono samples
// always yields 320 bytes: a 300-byte payload is followed by 20 zero bytes, and a 400-byte one is
// cut at 320.
QByteArray AppleSpeechProvider::makeAnalyzerInput(const CapturedAudioFrame& frame) {
    if (frame.sampleCount <= 0 || frame.channelCount <= 0 || frame.sampleRate <= 0 ||
        frame.sampleCount > std::numeric_limits<std::uint32_t>::max() ||
        frame.channelCount > std::numeric_limits<std::uint32_t>::max())
        throw WendralError::audioCaptureFailed("Could not rebuild an on-device speech frame");
    // Never more than the frame claims to hold, never more than it has.
    const qsizetype capacity = static_cast<qsizetype>(std::min<std::int64_t>(
        frame.sampleCount * frame.channelCount * 2, std::numeric_limits<qsizetype>::max() / 2));
    QByteArray input(capacity, '\0');
    const qsizetype copied = std::min(capacity, frame.pcm16LittleEndian.size());
    std::copy_n(frame.pcm16LittleEndian.constData(), copied, input.data());
    return input;
}

std::optional<std::string> AppleSpeechProvider::resolveLocale() { return recognizer_->supportedLocale(englishLocale); }

void AppleSpeechProvider::reserveLocaleIfNeeded(const std::string& locale) {
    const auto reserved = recognizer_->reservedLocales();
    if (std::find(reserved.begin(), reserved.end(), locale) == reserved.end())
        recognizer_->reserve(locale);
}

void AppleSpeechProvider::ensureStream() {
    if (!resultStream_)
        resultStream_ = AsyncStream<SpeechPartial>::make();
}

// Ask for the stream after start(), which replaces it: one fetched earlier receives nothing from
// the new session.
QCoro::Task<std::shared_ptr<AsyncStream<SpeechPartial>>> AppleSpeechProvider::partialResults() {
    ensureStream();
    auto stream = resultStream_; // co_return of a member would move it out
    co_return stream;
}

// The checks run from general to specific, since the asset status can only be asked for a resolved
// locale. The first failing check supplies the reason shown.
QCoro::Task<ProviderAvailability> AppleSpeechProvider::availability() {
    if (!recognizer_->isAvailable())
        co_return ProviderAvailability::unavailable("Unavailable on this computer");
    const auto locale = resolveLocale();
    if (!locale)
        co_return ProviderAvailability::unavailable("English is not supported");
    switch (recognizer_->assetStatus(*locale)) {
    case RecognizerAssetStatus::unsupported:
        co_return ProviderAvailability::unavailable("Language model is unsupported");
    case RecognizerAssetStatus::supported:
        co_return ProviderAvailability::unavailable("Language model needs download");
    case RecognizerAssetStatus::downloading:
        co_return ProviderAvailability::unavailable("Downloading language model");
    case RecognizerAssetStatus::installed:
        co_return ProviderAvailability::available();
    }
    // Reached only if the status holds a value outside the four enumerators.
    co_return ProviderAvailability::unavailable("Language model status is unknown");
}

// Returns the provider to its state before any session. Whoever wants the old stream's readers to
// see an end must finish that stream first, as cancel() does, because the pointer to it is lost
// here.
void AppleSpeechProvider::resetSession() {
    if (session_)
        session_->cancelNow();
    if (resultsTask_)
        resultsTask_->cancel();
    session_.reset();
    inputOpen_ = false;
    resultsTask_.reset();
    transcript_ = {};
    needsLeadingSilence_ = true;
    lastContextualStrings_.clear();
    // The old producer is dropped without ending: its reader belongs to an abandoned session.
    resultStream_.reset();
    ensureStream();
}

QCoro::Task<void> AppleSpeechProvider::start(DictationRequest, std::vector<std::string> keyterms) {
    // Resetting comes before the checks, so a start that fails leaves no session behind and send()
    // and finish() then refuse.
    resetSession();
    const auto locale = resolveLocale();
    if (!locale)
        throw WendralError::providerUnavailable("On-device speech English");
    if (recognizer_->assetStatus(*locale) != RecognizerAssetStatus::installed)
        throw WendralError::providerUnavailable("On-device speech assets");
    reserveLocaleIfNeeded(*locale);
    auto contextual = sanitizedContextualStrings(keyterms);
    // Held as a shared_ptr because finish() lends the session to the drain task and the allowance.
    // The members are set only once this await succeeds; contextual is passed as a copy because it
    // is stored afterwards.
    std::shared_ptr<RecognitionSession> session = co_await recognizer_->startSession(*locale, contextual);
    session_ = session;
    inputOpen_ = true;
    lastContextualStrings_ = std::move(contextual);
    // The reader gets this session's own stream, not the member, so a late result cannot land in a
    // later session's stream. readResults() takes its arguments by value, so its coroutine does
    // not depend on the lambda's captures staying alive.
    resultsTask_ = TaskHandle::start(
        [weak = weak_from_this(), results = session->results()->reader(), continuation = resultStream_](
            std::stop_token stop) { return readResults(weak, results, continuation, stop); });
}

// Runs until the session's results end or the token stops it. A normal end leaves the partial
// stream open, since finish() closes it after reading the transcript; a failure is passed to the
// stream's readers.
QCoro::Task<void> AppleSpeechProvider::readResults(std::weak_ptr<AppleSpeechProvider> weak,
                                                   AsyncStream<RecognizerResult>::Reader results,
                                                   std::shared_ptr<AsyncStream<SpeechPartial>> continuation,
                                                   std::stop_token token) {
    try {
        while (auto result = co_await results.next(token)) {
            std::string text = result->text;
            // The strong reference lasts only for this block, so the provider is not kept alive
            // while the loop waits for the next result. What is published is the full transcript,
            // not just the new piece.
            if (auto self = weak.lock()) {
                self->transcript_.apply(text, result->isFinal);
                text = self->transcript_.fullText();
            }
            if (continuation)
                publishPartial(*continuation, SpeechPartial{std::move(text), result->isFinal, ContinuousClock::now()});
        }
    } catch (const CancellationError&) {
        // The session was reset, cancelled or timed out; its stream is ended elsewhere.
    } catch (...) {
        if (continuation)
            continuation->finishWithError(std::current_exception());
    }
}

QCoro::Task<void> AppleSpeechProvider::send(CapturedAudioFrame frame) {
    if (!inputOpen_ || !session_)
        throw WendralError::providerUnavailable(sessionName);
    // The first frame of a session is preceded by 120 ms of silence in the frame's own format. At
    // 16000 Hz that is 16000 * 120 / 1000 = 1920 samples, or 3840 bytes in mono. The minimum of 1
    // covers rates so low that the division gives 0.
    if (needsLeadingSilence_) {
        CapturedAudioFrame silence;
        silence.sampleRate = frame.sampleRate;
        silence.channelCount = frame.channelCount;
        silence.capturedAt = frame.capturedAt;
        silence.sampleCount = std::max<std::int64_t>(frame.sampleRate * leadingSilenceMilliseconds / 1000, 1);
        silence.pcm16LittleEndian = QByteArray(
            static_cast<qsizetype>(std::clamp<std::int64_t>(silence.sampleCount * frame.channelCount * 2, 0, 1 << 24)),
            '\0');
        session_->accept(makeAnalyzerInput(silence));
        // Cleared only after the silence was accepted: if the frame's format is rejected, the next
        // good frame still gets its silence.
        needsLeadingSilence_ = false;
    }
    session_->accept(makeAnalyzerInput(frame));
    co_return;
}

// The order matters: ending the input can still produce final results, and the transcript is
// complete only when the reader has applied them.
QCoro::Task<void> AppleSpeechProvider::drain(std::shared_ptr<RecognitionSession> session,
                                             std::optional<TaskHandle> results) {
    co_await session->finalizeThroughEndOfInput();
    if (results)
        co_await results->wait();
}

QCoro::Task<std::string> AppleSpeechProvider::finish() {
    if (!session_)
        throw WendralError::providerUnavailable(sessionName);
    // Closed before the first wait, so a send() arriving while the queue drains is refused.
    inputOpen_ = false;
    // A local reference, since cancel(), close() or a new start() may clear session_ during the
    // wait below.
    auto session = session_;
    auto drainTask = TaskHandle::start(
        [session, results = resultsTask_](std::stop_token) { return drain(session, results); });
    const auto* policy = catalog::connectionPolicy(model_.id);
    // Audio fed faster than real time (a recovery pass, a fallback replaying the take) is still
    // queued when the input ends, and a busy machine decodes slower than real time: the engine
    // is owed the time to hear what it holds at the pace it runs now, and more while it keeps
    // working through it.
    std::shared_ptr<FinishAllowance> allowance = allowanceFor(
        policy ? std::chrono::milliseconds(policy->finalizeTimeoutMilliseconds) : defaultFinishDeadline,
        session);
    const auto deadline = allowance->first();
    SpeechOperationDeadline::Extension extension = FinishAllowance::extensionOf(allowance);
    const bool drained = co_await finishesBeforeDeadline(drainTask, deadline, sleeper_, extension);
    // Stops the drain, the reader and the session, so that none of them goes on working for a take
    // already given up.
    if (!drained) {
        drainTask.cancel();
        if (resultsTask_)
            resultsTask_->cancel();
        session->cancelNow();
    }
    std::string text = transcript_.fullText();
    // Ended on both outcomes, before either throw, so readers of the partials are not left
    // waiting.
    if (resultStream_)
        resultStream_->finish();
    if (!drained) {
        // What the recogniser had by the deadline is not its transcript of the take: the
        // dictation must keep its audio.
        log().info("The recogniser missed its finish deadline; the take is reported as cut short");
        // The partial text travels in the error, so the caller can tell it from a complete
        // transcript.
        throw TranscriptCutShortError(model_.displayName, text::trimmed(text));
    }
    // Only the test trims; the text is returned as accumulated.
    if (text::trimmed(text).empty())
        throw WendralError::emptyTranscript();
    co_return text;
}

// Still answers after finish(), which leaves session_ in place; close() and cancel() make it
// empty.
std::optional<DecodingBacklog> AppleSpeechProvider::decodingBacklog() const {
    if (!session_)
        return std::nullopt;
    return backlogOf(*session_);
}

QCoro::Task<void> AppleSpeechProvider::cancel() {
    if (session_)
        session_->cancelNow();
    if (resultsTask_)
        resultsTask_->cancel();
    // Must come before resetSession(), which drops this stream and makes a fresh one. The session,
    // by contrast, gets cancelNow() twice, here and in the reset.
    if (resultStream_)
        resultStream_->finishWithError(std::make_exception_ptr(WendralError::canceled()));
    resetSession();
    co_return;
}

// Unlike cancel(), this leaves the transcript and the last contextual strings readable.
QCoro::Task<void> AppleSpeechProvider::close() {
    inputOpen_ = false;
    if (session_)
        session_->cancelNow();
    if (resultsTask_)
        resultsTask_->cancel();
    session_.reset();
    co_return;
}

// Reserving comes last because it also applies when the assets were already installed and the
// download is skipped.
QCoro::Task<void> AppleSpeechProvider::installLanguageAssets() {
    const auto locale = resolveLocale();
    if (!locale)
        throw WendralError::providerUnavailable("On-device speech English");
    if (recognizer_->assetStatus(*locale) != RecognizerAssetStatus::installed)
        co_await recognizer_->installAssets(*locale);
    reserveLocaleIfNeeded(*locale);
}

// Never downloads: missing assets simply give false, and installLanguageAssets() has to be called
// for them.
QCoro::Task<bool> AppleSpeechProvider::prewarmAnalyzer() {
    if (!recognizer_->isAvailable())
        co_return false;
    const auto locale = resolveLocale();
    if (!locale || recognizer_->assetStatus(*locale) != RecognizerAssetStatus::installed)
        co_return false;
    reserveLocaleIfNeeded(*locale);
    co_return co_await recognizer_->prepare(*locale);
}

// Stops at the first success. With three attempts the pauses are 2 s and 4 s, with none after the
// last; zero or fewer attempts return false without trying.
QCoro::Task<bool> AppleSpeechProvider::prewarm(std::shared_ptr<OnDeviceRecognizer> recognizer, int attempts,
                                               std::shared_ptr<SleepSource> sleeper) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        auto provider = std::make_shared<AppleSpeechProvider>(recognizer, sleeper);
        if (co_await provider->prewarmAnalyzer())
            co_return true;
        if (attempt < attempts - 1) {
            try {
                // The pause is 2 shifted left by the attempt number: 2, 4, 8 seconds. Capping the
                // shift at 20 keeps it within range however many attempts are asked for.
                co_await sleeper->sleepFor(std::chrono::seconds(2LL << std::min(attempt, 20)), {});
            } catch (...) {
                // A pause cut short only means the next attempt comes sooner.
            }
        }
    }
    co_return false;
}

} // namespace tolvane
