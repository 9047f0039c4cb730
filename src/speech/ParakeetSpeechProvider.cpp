/*
 * Carries one dictation through the shared runtime. Starting sets up a fresh stop source and hands
 * the runtime the stream made with this object; sending and finishing then wait under that
 * source's token, so the start has to come first. Partials travel through that single stream,
 * which is ended by a returned final transcript, a cancel or a close.
 */
#include "speech/ParakeetSpeechProvider.h"

#include "base/Text.h"
#include "model/WendralError.h"

namespace tolvane {

std::optional<std::string> ParakeetSpeechProvider::repositoryFor(const std::string& modelID) {
    if (modelID == "local.parakeet-mlx-0.6b-v2")
        return ParakeetRuntime::whisperModel;
    if (modelID == "local.parakeet-mlx-0.6b-v3")
        return "mlx-community/parakeet-tdt-0.6b-v3";
    return std::nullopt;
}

ParakeetSpeechProvider::ParakeetSpeechProvider(SpeechModelDescriptor model, std::shared_ptr<ParakeetRuntime> runtime)
    : model_(std::move(model)), runtime_(std::move(runtime)) {}

QCoro::Task<std::shared_ptr<AsyncStream<SpeechPartial>>> ParakeetSpeechProvider::partialResults() {
    auto stream = stream_;
    co_return stream;
}

QCoro::Task<ProviderAvailability> ParakeetSpeechProvider::availability() {
    const auto repository = repositoryFor(model_.id);
    if (!repository)
        co_return ProviderAvailability::unavailable("Unknown local model");
    ProviderAvailability answer = runtime_->downloadRequirementMessage(*repository);
    // Whisper's environment is made by the installer, not by the user in the program: where it
    // is missing, gone since the start or refused, Whisper cannot serve, and says why.
    if (answer.kind() == ProviderAvailability::Case::requiresConfiguration &&
        *repository == ParakeetRuntime::whisperModel) {
        std::string reason = runtime_->unavailableReason();
        // The reason becomes a fragment without its full stop: "Folder missing." gives "Folder
        // missing", and a reason that is empty or only full stops falls back to
        // whisperNotInstalled.
        while (!reason.empty() && reason.back() == '.')
            reason.pop_back();
        answer = ProviderAvailability::unavailable(reason.empty() ? std::string(whisperNotInstalled) : reason);
    }
    co_return answer;
}

QCoro::Task<void> ParakeetSpeechProvider::start(DictationRequest request, std::vector<std::string>) {
    const auto repository = repositoryFor(model_.id);
    if (!repository)
        throw WendralError::providerUnavailable(model_.displayName);
    // A stopped source stays stopped, so without a new one the token of an earlier cancel would
    // end this start's waits.
    stop_ = std::stop_source();
    co_await runtime_->start(*repository, std::move(request), stream_, stop_.get_token());
}

QCoro::Task<void> ParakeetSpeechProvider::send(CapturedAudioFrame frame) {
    co_await runtime_->sendAudio(std::move(frame), stop_.get_token());
}

QCoro::Task<std::string> ParakeetSpeechProvider::finish() {
    std::string text = co_await runtime_->finalize(stop_.get_token());
    // Ended before the check below, so readers of the partials are released even when an empty
    // transcript throws. Whitespace alone counts as empty, but other text is returned untrimmed.
    stream_->finish();
    if (text::trimmed(text).empty())
        throw WendralError::emptyTranscript();
    co_return text;
}

QCoro::Task<void> ParakeetSpeechProvider::cancel() {
    stop_.request_stop();
    runtime_->cancel();
    stream_->finishWithError(std::make_exception_ptr(WendralError::canceled()));
    co_return;
}

QCoro::Task<void> ParakeetSpeechProvider::close() {
    stream_->finish();
    co_return;
}

} // namespace tolvane
