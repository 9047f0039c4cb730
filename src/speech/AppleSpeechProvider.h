#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"
#include "model/SpeechProvider.h"
#include "platform/OnDeviceRecognizer.h"

namespace tolvane {

// Joins two transcript pieces with one space unless either side already has one or the
// addition starts with closing punctuation.
std::string joinTranscriptSegments(std::string_view existing, std::string_view addition);

// The text recognised so far in one session: every final result, then the latest volatile one.
struct AppleSpeechTranscriptAccumulator {
    std::string finalizedText;
    std::string volatileText;

    void apply(std::string_view text, bool isFinal);
    std::string fullText() const { return joinTranscriptSegments(finalizedText, volatileText); }
    bool operator==(const AppleSpeechTranscriptAccumulator&) const = default;
};

// The default speech engine, "apple.speech-transcriber": the on-device recogniser, English only,
// without network or credential. On Linux the recogniser is PocketSphinx.
class AppleSpeechProvider final : public SpeechProvider, public std::enable_shared_from_this<AppleSpeechProvider> {
public:
    static constexpr std::string_view modelID = "apple.speech-transcriber";

    explicit AppleSpeechProvider(std::shared_ptr<OnDeviceRecognizer> recognizer,
                                 std::shared_ptr<SleepSource> sleeper = SleepSource::system());
    ~AppleSpeechProvider() override;

    const SpeechModelDescriptor& model() const override { return model_; }
    QCoro::Task<std::shared_ptr<AsyncStream<SpeechPartial>>> partialResults() override;
    QCoro::Task<ProviderAvailability> availability() override;
    QCoro::Task<void> start(DictationRequest request, std::vector<std::string> keyterms) override;
    QCoro::Task<void> send(CapturedAudioFrame frame) override;
    QCoro::Task<std::string> finish() override;
    QCoro::Task<void> cancel() override;
    QCoro::Task<void> close() override;
    std::optional<DecodingBacklog> decodingBacklog() const override;

    // Installs the recogniser's English assets and reserves them.
    QCoro::Task<void> installLanguageAssets();
    // Whether an analysis could be prepared; never fails.
    QCoro::Task<bool> prewarmAnalyzer();
    // Tries up to `attempts` times with fresh providers, pausing 2 s, 4 s, 8 s… between them.
    static QCoro::Task<bool> prewarm(std::shared_ptr<OnDeviceRecognizer> recognizer, int attempts,
                                     std::shared_ptr<SleepSource> sleeper = SleepSource::system());

    // Trimmed, 1 to 80 characters, without case- or accent-insensitive repeats, at most 100.
    static std::vector<std::string> sanitizedContextualStrings(const std::vector<std::string>& strings);
    // The bytes handed to the recogniser for a frame; throws audioCaptureFailed when the frame
    // cannot describe any audio.
    static QByteArray makeAnalyzerInput(const CapturedAudioFrame& frame);

    const AppleSpeechTranscriptAccumulator& transcript() const { return transcript_; }
    const std::vector<std::string>& lastContextualStrings() const { return lastContextualStrings_; }

private:
    std::optional<std::string> resolveLocale();
    void reserveLocaleIfNeeded(const std::string& locale);
    void resetSession();
    void ensureStream();
    static QCoro::Task<void> readResults(std::weak_ptr<AppleSpeechProvider> weak,
                                         AsyncStream<RecognizerResult>::Reader results,
                                         std::shared_ptr<AsyncStream<SpeechPartial>> continuation,
                                         std::stop_token token);
    // Ends the input and waits for the session's own reader, never a later session's.
    static QCoro::Task<void> drain(std::shared_ptr<RecognitionSession> session,
                                   std::optional<TaskHandle> results);

    std::shared_ptr<OnDeviceRecognizer> recognizer_;
    std::shared_ptr<SleepSource> sleeper_;
    SpeechModelDescriptor model_;
    std::vector<std::string> lastContextualStrings_;
    std::shared_ptr<RecognitionSession> session_;
    bool inputOpen_ = false;
    std::optional<TaskHandle> resultsTask_;
    AppleSpeechTranscriptAccumulator transcript_;
    bool needsLeadingSilence_ = true;
    std::shared_ptr<AsyncStream<SpeechPartial>> resultStream_;
};

} // namespace tolvane
