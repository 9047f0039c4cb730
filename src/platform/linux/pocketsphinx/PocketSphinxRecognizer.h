#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "base/audio/SpeechPresence.h"
#include "platform/OnDeviceRecognizer.h"
#include "platform/linux/pocketsphinx/SpokenTextFormatter.h"

namespace tolvane {

class PocketSphinxDecoder;
class PocketSphinxDecoderPool;
class DecodePaceMeter;

// One utterance decoded as its audio arrives, on the caller's thread. It holds the decoder it
// was lent for its whole life. Its texts are written: sentences
// with their capitals and final marks. The hints' words that the model can hear are raised in
// its language model, and the hints' spelling is kept.
class PocketSphinxStream {
public:
    explicit PocketSphinxStream(std::shared_ptr<PocketSphinxDecoder> decoder,
                                std::vector<std::string> hints = {});
    ~PocketSphinxStream();
    PocketSphinxStream(const PocketSphinxStream&) = delete;
    PocketSphinxStream& operator=(const PocketSphinxStream&) = delete;

    // 16 kHz mono signed 16-bit little-endian samples; an odd last byte is ignored.
    void process(const QByteArray& pcm16);
    // Empty until the audio holds speech: the decoder makes words ("Oh") out of a silent
    // microphone or a room's noise, and those must never reach a field.
    std::string hypothesis() const;
    // Whether speech has been heard and the audio processed last ends in a pause.
    bool reachedPause() const;
    // Whether the segment should end here: at a pause, or, in speech that runs on without
    // one, at the next gap between words once the segment is long, and wherever it is once
    // it is too long. Ending a segment decodes it once more, whole (about a tenth of its
    // length on two idle cores, several times that on a busy computer), so a take's end
    // waits for its last segment only, never for a minute of unbroken speech.
    bool endsSegment() const;
    static constexpr std::int64_t longSegmentBytes = 8 * 16000 * 2;
    static constexpr std::int64_t longestSegmentBytes = 16 * 16000 * 2;
    // A gap between words: this much audio in a row that the measure of speech hears no voice in.
    static constexpr std::int64_t wordGapBytes = 16000 * 2 / 20;
    // Ends the current segment, returns its text and opens the next one.
    std::string closeSegment();
    // Ends the utterance and returns its text, empty for audio without speech; the stream is
    // then spent. A decoder's first utterance is decoded a second time with the speaker
    // measured, so the first take after loading reads as every later one does.
    std::string finish();
    // The audio processed since the utterance opened (at the start or the last pause), whose
    // end is still owed, and the audio a finish would decode once more.
    std::int64_t openUtteranceBytes() const { return ended_ ? 0 : utteranceBytes_; }
    std::int64_t bytesToDecodeAgain() const { return ended_ || !keepsAudio_ ? 0 : audio_.size(); }
    // What the recogniser heard, word by word with its silences: so far, or once finished.
    std::vector<RecognizedWord> bestPath() const;

private:
    friend class PocketSphinxRecognizer;
    void decodeAgain();

    std::shared_ptr<PocketSphinxDecoder> decoder_;
    std::unique_lock<std::mutex> turn_;
    bool keepsAudio_ = false;
    bool heardSpeech_ = false;
    std::int64_t utteranceBytes_ = 0;
    std::int64_t quietRunBytes_ = 0;
    // The last segment was cut inside a run of speech: the next one continues its sentence.
    bool continuesSentence_ = false;
    SpokenTextOptions writingFor(bool closesSentence) const;
    QByteArray audio_; // the first segment, while the decoder has not measured a speaker yet
    bool ended_ = false;
    SpeechPresence speech_;
    SpokenTextOptions writing_;
};

// The on-device recogniser on PocketSphinx with Debian's US English model. The model loads
// once and stays for the life of the process; each session decodes on a thread of its own.
// A session that starts while an earlier one still ends its utterance (a long take just
// cancelled, a take still finishing) takes whichever comes first: that decoder, or a second
// one loaded beside it for the time they are both needed. PocketSphinx takes no hint phrases: the words of
// the contextual strings that its dictionary holds are made likelier for the session, and the strings' own
// spelling is kept. Nothing is ever downloaded: the assets are the installed model.
class PocketSphinxRecognizer final : public OnDeviceRecognizer {
public:
    // The folder holding "en-us/", "en-us.lm.bin" and "cmudict-en-us.dict".
    static std::filesystem::path defaultModelFolder();

    explicit PocketSphinxRecognizer(std::filesystem::path modelFolder = defaultModelFolder());
    ~PocketSphinxRecognizer() override;

    bool isAvailable() override;
    std::optional<std::string> supportedLocale(std::string_view locale) override;
    RecognizerAssetStatus assetStatus(const std::string& locale) override;
    QCoro::Task<void> installAssets(std::string locale) override;
    std::vector<std::string> reservedLocales() override;
    void reserve(const std::string& locale) override;
    QCoro::Task<bool> prepare(std::string locale) override;
    QCoro::Task<std::unique_ptr<RecognitionSession>>
    startSession(std::string locale, std::vector<std::string> contextualStrings) override;

    // Decodes a whole recording at once, for measurements and tests.
    std::string transcribe(const QByteArray& pcm16, std::vector<std::string> hints = {});
    // Loads the model if needed and opens an utterance; throws Error when it cannot load.
    std::unique_ptr<PocketSphinxStream> openStream(std::vector<std::string> hints = {});
    // How many decoders are loaded: one, and a second only while two takes need one.
    std::size_t loadedDecoders() const;

private:
    bool modelInstalled() const;

    std::filesystem::path folder_;
    std::shared_ptr<PocketSphinxDecoderPool> decoders_;
    // How fast the decoders run on this machine lately, shared by every session.
    std::shared_ptr<DecodePaceMeter> pace_;
    // Reservations have a lock of their own, never held long: the main thread asks about them
    // while a model loads.
    std::mutex reservedMutex_;
    std::set<std::string> reserved_;
};

} // namespace tolvane
