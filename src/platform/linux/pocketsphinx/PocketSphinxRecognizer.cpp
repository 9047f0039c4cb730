#include "platform/linux/pocketsphinx/PocketSphinxRecognizer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <thread>

#include "base/Error.h"
#include "base/Log.h"
#include "base/async/Resolution.h"
#include "platform/linux/pocketsphinx/PocketSphinxDecoders.h"

namespace tolvane {

namespace {

const Logger& log() {
    static const Logger logger("PocketSphinx");
    return logger;
}

constexpr std::string_view englishLocale = "en-US";
// A hypothesis costs a search backtrace, so partials are asked for every 200 ms of audio.
constexpr std::size_t partialEverySamples = 3200;

// Runs `work` on a thread of its own and completes with its value on the caller's loop.
template <class T, class Work> QCoro::Task<T> offThread(Work work) {
    Resolution<T> done;
    std::thread([done, work = std::move(work)]() mutable {
        try {
            done.resolve(work());
        } catch (...) {
            done.reject(std::current_exception());
        }
    }).detach();
    co_return co_await done.value();
}

// Loads the first decoder on a thread of its own. Not a coroutine: GCC 12 mishandles lambda
// temporaries in co_await expressions.
QCoro::Task<bool> loadOffThread(std::shared_ptr<PocketSphinxDecoderPool> decoders) {
    return offThread<bool>([decoders] {
        decoders->load();
        return true;
    });
}

} // namespace

namespace {

class PocketSphinxSession final : public RecognitionSession {
public:
    PocketSphinxSession(std::shared_ptr<PocketSphinxDecoderPool> decoders,
                        std::shared_ptr<DecodePaceMeter> pace, std::vector<std::string> hints)
        : shared_(std::make_shared<Shared>()), pace_(std::move(pace)) {
        shared_->results = AsyncStream<RecognizerResult>::make();
        // The worker owns what it uses and is never joined: ending an utterance of many
        // minutes takes seconds, which no caller (the main thread least of all) may wait for.
        std::thread([shared = shared_, decoders = std::move(decoders), pace = pace_,
                     hints = std::move(hints)] {
            decode(*shared, *decoders, *pace, hints);
        }).detach();
    }

    ~PocketSphinxSession() override { cancelNow(); }

    void accept(QByteArray pcm16) override {
        std::lock_guard lock(shared_->mutex);
        if (shared_->ended || shared_->cancelled)
            return;
        shared_->queuedBytes += pcm16.size();
        shared_->queue.push_back(std::move(pcm16));
        shared_->wake.notify_one();
    }

    std::chrono::milliseconds unprocessedAudio() const override {
        std::lock_guard lock(shared_->mutex);
        return std::chrono::milliseconds(shared_->queuedBytes / 2 * 1000 / 16000);
    }

    std::chrono::milliseconds decodedAudio() const override {
        std::lock_guard lock(shared_->mutex);
        return std::chrono::milliseconds(shared_->decodedBytes / 2 * 1000 / 16000);
    }

    std::optional<double> measuredPace() const override { return pace_->pace(); }

    std::chrono::milliseconds openUtterance() const override {
        std::lock_guard lock(shared_->mutex);
        return std::chrono::milliseconds(shared_->openBytes / 2 * 1000 / 16000);
    }

    std::chrono::milliseconds decodedAgainAtEnd() const override {
        std::lock_guard lock(shared_->mutex);
        return std::chrono::milliseconds(shared_->againBytes / 2 * 1000 / 16000);
    }

    std::shared_ptr<AsyncStream<RecognizerResult>> results() override { return shared_->results; }

    QCoro::Task<void> finalizeThroughEndOfInput() override {
        auto done = shared_->done;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->ended = true;
            shared_->wake.notify_one();
        }
        co_await done.value();
    }

    void cancelNow() override {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->cancelled = true;
            shared_->wake.notify_one();
        }
        shared_->results->finish();
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<QByteArray> queue;
        std::int64_t queuedBytes = 0; // including the chunk being decoded
        std::int64_t decodedBytes = 0;
        std::int64_t openBytes = 0;
        std::int64_t againBytes = 0;
        bool ended = false;
        bool cancelled = false;
        std::shared_ptr<AsyncStream<RecognizerResult>> results;
        Resolution<void> done;
    };

    static void decode(Shared& shared, PocketSphinxDecoderPool& decoders, DecodePaceMeter& pace,
                       const std::vector<std::string>& hints) {
        std::shared_ptr<PocketSphinxDecoder> decoder;
        try {
            decoder = decoders.borrow([&shared] {
                std::lock_guard lock(shared.mutex);
                return shared.cancelled;
            });
        } catch (...) {
            shared.results->finishWithError(std::current_exception());
            shared.done.resolve();
            return;
        }
        if (!decoder) { // cancelled before a decoder was free
            shared.results->finish();
            shared.done.resolve();
            return;
        }
        PocketSphinxStream stream(std::move(decoder), hints);
        std::string published;
        std::size_t sinceHypothesis = 0;
        bool cancelled = false;
        for (;;) {
            QByteArray chunk;
            {
                std::unique_lock lock(shared.mutex);
                shared.wake.wait(lock, [&] { return shared.cancelled || shared.ended || !shared.queue.empty(); });
                if (shared.cancelled) {
                    cancelled = true;
                    break;
                }
                if (shared.queue.empty())
                    break; // ended and drained
                chunk = std::move(shared.queue.front());
                shared.queue.pop_front();
            }
            const auto started = std::chrono::steady_clock::now();
            stream.process(chunk);
            sinceHypothesis += static_cast<std::size_t>(chunk.size() / 2);
            if (stream.endsSegment()) {
                // Each pause (or a gap between words in a long run of speech) closes a
                // segment, so the work left at the end of the take is that of its last
                // segment, however long the take.
                sinceHypothesis = 0;
                published.clear();
                auto text = stream.closeSegment();
                if (!text.empty())
                    shared.results->yield({std::move(text), true});
            } else if (sinceHypothesis >= partialEverySamples) {
                sinceHypothesis = 0;
                auto text = stream.hypothesis();
                if (!text.empty() && text != published) {
                    published = text;
                    shared.results->yield({std::move(text), false});
                }
            }
            pace.add(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                     static_cast<double>(chunk.size()) / 2.0 / 16000.0);
            {
                std::lock_guard lock(shared.mutex);
                shared.queuedBytes -= chunk.size();
                shared.decodedBytes += chunk.size();
                shared.openBytes = stream.openUtteranceBytes();
                shared.againBytes = stream.bytesToDecodeAgain();
            }
        }
        if (!cancelled) {
            auto text = stream.finish();
            if (!text.empty())
                shared.results->yield({std::move(text), true});
        }
        shared.results->finish();
        shared.done.resolve();
    }

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<DecodePaceMeter> pace_;
};

} // namespace

std::filesystem::path PocketSphinxRecognizer::defaultModelFolder() {
    return "/usr/share/pocketsphinx/model/en-us";
}

PocketSphinxRecognizer::PocketSphinxRecognizer(std::filesystem::path modelFolder)
    : folder_(std::move(modelFolder)), decoders_(std::make_shared<PocketSphinxDecoderPool>(folder_)),
      pace_(std::make_shared<DecodePaceMeter>()) {}

PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

bool PocketSphinxRecognizer::modelInstalled() const {
    std::error_code error;
    return std::filesystem::is_directory(folder_ / "en-us", error) &&
           std::filesystem::is_regular_file(folder_ / "en-us.lm.bin", error) &&
           std::filesystem::is_regular_file(folder_ / "cmudict-en-us.dict", error);
}

// The library is linked in, so the engine is there whenever this program runs.
bool PocketSphinxRecognizer::isAvailable() { return true; }

std::optional<std::string> PocketSphinxRecognizer::supportedLocale(std::string_view locale) {
    if (locale == englishLocale || locale == "en_US" || locale == "en")
        return std::string(englishLocale);
    return std::nullopt;
}

RecognizerAssetStatus PocketSphinxRecognizer::assetStatus(const std::string& locale) {
    if (locale != englishLocale)
        return RecognizerAssetStatus::unsupported;
    return modelInstalled() ? RecognizerAssetStatus::installed : RecognizerAssetStatus::supported;
}

QCoro::Task<void> PocketSphinxRecognizer::installAssets(std::string locale) {
    if (locale != englishLocale)
        throw Error("Only US English can be recognized on this computer.");
    if (!modelInstalled())
        throw Error("The PocketSphinx US English model is not installed. Run: scripts/install-deps");
    co_return;
}

std::vector<std::string> PocketSphinxRecognizer::reservedLocales() {
    std::lock_guard lock(reservedMutex_);
    return {reserved_.begin(), reserved_.end()};
}

// Installed packages are never reclaimed, so a reservation is only remembered.
void PocketSphinxRecognizer::reserve(const std::string& locale) {
    std::lock_guard lock(reservedMutex_);
    reserved_.insert(locale);
}

QCoro::Task<bool> PocketSphinxRecognizer::prepare(std::string locale) {
    if (assetStatus(locale) != RecognizerAssetStatus::installed)
        co_return false;
    try {
        QCoro::Task<bool> loading = loadOffThread(decoders_);
        co_await std::move(loading);
        co_return true;
    } catch (const std::exception& error) {
        log().error(error.what());
        co_return false;
    }
}

QCoro::Task<std::unique_ptr<RecognitionSession>>
PocketSphinxRecognizer::startSession(std::string locale, std::vector<std::string> contextualStrings) {
    if (assetStatus(locale) != RecognizerAssetStatus::installed)
        throw Error("The PocketSphinx US English model is not installed. Run: scripts/install-deps");
    // Loaded already (by the start's prewarm or an earlier take), the model needs no trip to a
    // worker thread: on a busy machine the wait for one alone could outlast the engine's short
    // start limit, and the take would fall back for nothing.
    if (decoders_->loadedCount() == 0) {
        QCoro::Task<bool> loading = loadOffThread(decoders_);
        co_await std::move(loading);
    }
    co_return std::make_unique<PocketSphinxSession>(decoders_, pace_, std::move(contextualStrings));
}

std::string PocketSphinxRecognizer::transcribe(const QByteArray& pcm16, std::vector<std::string> hints) {
    PocketSphinxStream stream(decoders_->borrow(), std::move(hints));
    stream.process(pcm16);
    return stream.finish();
}

std::size_t PocketSphinxRecognizer::loadedDecoders() const {
    return decoders_->loadedCount();
}

std::unique_ptr<PocketSphinxStream> PocketSphinxRecognizer::openStream(std::vector<std::string> hints) {
    return std::make_unique<PocketSphinxStream>(decoders_->borrow(), std::move(hints));
}

PocketSphinxStream::PocketSphinxStream(std::shared_ptr<PocketSphinxDecoder> decoder,
                                       std::vector<std::string> hints)
    : decoder_(std::move(decoder)), turn_(decoder_->turn), keepsAudio_(!decoder_->calibrated) {
    decoder_->raiseWords(hints);
    writing_.names = decoder_->names();
    writing_.userForms = std::move(hints);
    ps_start_utt(decoder_->get());
}

PocketSphinxStream::~PocketSphinxStream() {
    if (!ended_)
        ps_end_utt(decoder_->get());
}

void PocketSphinxStream::process(const QByteArray& pcm16) {
    if (ended_ || pcm16.size() < 2)
        return;
    ps_process_raw(decoder_->get(), reinterpret_cast<const int16*>(pcm16.constData()),
                   static_cast<std::size_t>(pcm16.size() / 2), FALSE, FALSE);
    speech_.addBytes(std::span(reinterpret_cast<const std::uint8_t*>(pcm16.constData()),
                               static_cast<std::size_t>(pcm16.size())));
    utteranceBytes_ += pcm16.size() - pcm16.size() % 2;
    // A gap between words is quiet by the program's measure of speech, against the room's level.
    quietRunBytes_ = std::min<std::int64_t>(static_cast<std::int64_t>(speech_.trailingQuietMilliseconds()) * 32,
                                            utteranceBytes_);
    if (keepsAudio_)
        audio_.append(pcm16.constData(), pcm16.size() - pcm16.size() % 2);
    if (ps_get_in_speech(decoder_->get()))
        heardSpeech_ = true;
}

bool PocketSphinxStream::reachedPause() const {
    return !ended_ && heardSpeech_ && !ps_get_in_speech(decoder_->get());
}

bool PocketSphinxStream::endsSegment() const {
    if (ended_)
        return false;
    if (reachedPause())
        return true;
    return heardSpeech_ && (utteranceBytes_ >= longestSegmentBytes ||
                            (utteranceBytes_ >= longSegmentBytes && quietRunBytes_ >= wordGapBytes));
}

SpokenTextOptions PocketSphinxStream::writingFor(bool closesSentence) const {
    SpokenTextOptions options = writing_;
    options.opensSentence = !continuesSentence_;
    options.closesSentence = closesSentence;
    return options;
}

std::string PocketSphinxStream::closeSegment() {
    if (ended_)
        return {};
    const bool atPause = reachedPause();
    ps_decoder_t* ps = decoder_->get();
    ps_end_utt(ps);
    // A pause is the place to hear the first segment again with the measured speaker: the
    // take goes on meanwhile, and its end never waits for this.
    if (keepsAudio_ && !audio_.isEmpty())
        decodeAgain();
    keepsAudio_ = false;
    audio_.clear();
    std::string text = speech_.holdsSpeech()
                           ? formatSpokenText(PocketSphinxDecoder::bestPath(ps), writingFor(atPause))
                           : std::string();
    // A segment of no words leaves the sentence where it was.
    if (!text.empty())
        continuesSentence_ = !atPause;
    ps_start_utt(ps);
    heardSpeech_ = false;
    utteranceBytes_ = 0;
    quietRunBytes_ = 0;
    return text;
}

void PocketSphinxStream::decodeAgain() {
    ps_decoder_t* ps = decoder_->get();
    decoder_->calibrated = true;
    ps_start_utt(ps);
    ps_process_raw(ps, reinterpret_cast<const int16*>(audio_.constData()), static_cast<std::size_t>(audio_.size() / 2),
                   FALSE, FALSE);
    ps_end_utt(ps);
}

std::string PocketSphinxStream::hypothesis() const {
    return speech_.holdsSpeech()
               ? formatSpokenText(PocketSphinxDecoder::bestPath(decoder_->get()), writingFor(true))
               : std::string();
}

std::vector<RecognizedWord> PocketSphinxStream::bestPath() const {
    return PocketSphinxDecoder::bestPath(decoder_->get());
}

std::string PocketSphinxStream::finish() {
    if (ended_)
        return {};
    ended_ = true;
    ps_decoder_t* ps = decoder_->get();
    ps_end_utt(ps);
    // A decoder that has not ended an utterance yet mishears quiet speech (measured: "that brown
    // fox jumped over the lazy dog in the children…" where every later take hears "the quick
    // brown fox jumped over the lazy dog and the children…"). Hearing the take again costs its
    // decode once in a decoder's life, and gives the text a warm decoder gives. Warming the
    // decoder at load instead would need speech of this microphone and this voice, which only
    // the take has: warmed on faint noise it still heard "the lazy eye again the children".
    if (keepsAudio_ && !audio_.isEmpty())
        decodeAgain();
    keepsAudio_ = false;
    audio_.clear();
    return speech_.holdsSpeech() ? formatSpokenText(PocketSphinxDecoder::bestPath(ps), writingFor(true))
                                 : std::string();
}

} // namespace tolvane
