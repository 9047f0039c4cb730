#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>

#include "platform/linux/pocketsphinx/PocketSphinxRecognizer.h"
#include "speech/LocalRuntimeProtocol.h"

namespace tolvane {

// What `tolvane-speech-runtime` does with each command line: the local speech runtime's side
// of the protocol, on PocketSphinx. Every reply goes out through the emitter, one event per line.
class SpeechRuntimeBridge {
public:
    using Emit = std::function<void(const runtime::Event&)>;

    SpeechRuntimeBridge(PocketSphinxRecognizer& recognizer, Emit emitter);

    void booted();
    void handleLine(const QByteArray& line);

private:
    void handle(const runtime::Command& command);
    void processChunk(qsizetype bytes, const std::string& reason);
    void error(std::string message);
    // Stamps the current session on a reply that belongs to it.
    void emitForSession(runtime::Event event);

    PocketSphinxRecognizer& recognizer_;
    Emit emit_;
    std::unique_ptr<PocketSphinxStream> stream_;
    QByteArray pending_;
    std::int64_t chunkSamples_ = 16000;
    std::string lastPartial_;
    std::optional<std::string> sessionID_;
    std::string committed_; // the segments the decoder closed at pauses, joined
};

} // namespace tolvane
