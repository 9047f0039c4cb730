/*
 * Turns command lines into calls on a speech stream and answers with events. A line is decoded and
 * handed to `handle`, whose exceptions come back as error events, so a bad command does not end
 * the process. Audio gathers in `pending_` until a chunk is full, and `processChunk` feeds it to
 * the stream. The text reported is `committed_`, the segments closed so far, followed by the
 * stream's current hypothesis. A start must come before audio, flush or finalize, which throw when
 * no stream is open.
 */
#include "speech/runtime/SpeechRuntimeBridge.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace tolvane {

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

runtime::Event named(std::string name) {
    runtime::Event event;
    event.event = std::move(name);
    return event;
}

// Puts one space between the parts only when both have text: "one" and "two" give "one two", while
// an empty side returns the other unchanged.
std::string joined(const std::string& committed, const std::string& tail) {
    if (committed.empty())
        return tail;
    if (tail.empty())
        return committed;
    return committed + " " + tail;
}

} // namespace

SpeechRuntimeBridge::SpeechRuntimeBridge(PocketSphinxRecognizer& recognizer, Emit emitter)
    : recognizer_(recognizer), emit_(std::move(emitter)) {}

void SpeechRuntimeBridge::booted() { emit_(named("booted")); }

void SpeechRuntimeBridge::error(std::string message) {
    runtime::Event event = named("error");
    event.message = std::move(message);
    emitForSession(std::move(event));
}

// Overwrites any session ID already on the event; before the first start and after a release or
// cancel it is empty.
void SpeechRuntimeBridge::emitForSession(runtime::Event event) {
    event.sessionID = sessionID_;
    emit_(event);
}

void SpeechRuntimeBridge::handleLine(const QByteArray& line) {
    const auto command = runtime::decodeCommand(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    if (!command) {
        error("Unreadable command");
        return;
    }
    // A failed command is reported and the next line is read as usual; the state it had reached is
    // kept.
    try {
        handle(*command);
    } catch (const std::exception& failure) {
        error(failure.what());
    }
}

// Expects an even `bytes` no larger than `pending_`. With 0 it feeds nothing but still reports, so
// a flush is answered even when no audio waits.
void SpeechRuntimeBridge::processChunk(qsizetype bytes, const std::string& reason) {
    const auto started = std::chrono::steady_clock::now();
    const QByteArray chunk = pending_.left(bytes);
    // Removed before decoding, so `pendingSampleCount` below tells what remains after this chunk.
    pending_.remove(0, bytes);
    // Each pause closes a segment, so finalizing ends only the last one however long the take.
    // The decoder is asked after every 100 ms, as a pause is a state of the last audio heard.
    constexpr qsizetype pieceBytes = 3200;
    // A chunk of 16000 samples is 32000 bytes, so the decoder gets ten pieces; `mid` shortens the
    // last piece when the size does not divide evenly.
    for (qsizetype offset = 0; offset < chunk.size(); offset += pieceBytes) {
        stream_->process(chunk.mid(offset, pieceBytes));
        if (stream_->endsSegment())
            committed_ = joined(committed_, stream_->closeSegment());
    }
    runtime::Event processed = named("audio_processed");
    processed.sampleCount = chunk.size() / 2;
    processed.pendingSampleCount = pending_.size() / 2;
    processed.processingMilliseconds = millisecondsSince(started);
    processed.reason = reason;
    emitForSession(std::move(processed));
    // A partial carries the whole text so far, not the new words, and goes out only when it
    // differs from the last one sent.
    std::string text = joined(committed_, stream_->hypothesis());
    if (!text.empty() && text != lastPartial_) {
        lastPartial_ = text;
        runtime::Event partial = named("partial");
        partial.text = std::move(text);
        emitForSession(std::move(partial));
    }
}

void SpeechRuntimeBridge::handle(const runtime::Command& command) {
    const std::string& name = command.command;
    if (name == "load") {
        // Checked before the reset, so a missing model leaves a running stream in place.
        if (recognizer_.assetStatus("en-US") != RecognizerAssetStatus::installed)
            throw std::runtime_error("The US English speech model (package pocketsphinx-en-us) is not installed.");
        stream_.reset();
        recognizer_.openStream(); // loads the model once; the utterance is dropped at once
        emit_(named("ready"));
    } else if (name == "start") {
        // Lets go of the old stream first; assignment alone would keep it alive until the new one
        // had been opened.
        stream_.reset();
        stream_ = recognizer_.openStream();
        pending_.clear();
        lastPartial_.clear();
        committed_.clear();
        sessionID_ = command.sessionID;
        // The lower bound also keeps the loop under "audio" finite: with a chunk of 0 samples its
        // condition would hold for an empty buffer too.
        chunkSamples_ = std::clamp<std::int64_t>(command.processingChunkSamples.value_or(16000), 160, 160000);
        emitForSession(named("started"));
    } else if (name == "audio") {
        if (!stream_)
            throw std::runtime_error("Audio arrived outside a session");
        // Malformed base64 fails as a whole, so nothing of it reaches `pending_`. A missing
        // `pcm16` counts as empty audio.
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(command.pcm16.value_or("")),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw std::runtime_error("Unreadable audio");
        pending_.append(*decoded);
        const qsizetype chunkBytes = static_cast<qsizetype>(chunkSamples_ * 2);
        while (pending_.size() >= chunkBytes)
            processChunk(chunkBytes, "chunk");
    } else if (name == "flush") {
        if (!stream_)
            throw std::runtime_error("Flush arrived outside a session");
        // A sample is two bytes, so an odd last byte stays behind for the next audio to complete:
        // of 3201 bytes, 3200 are processed and 1 waits.
        processChunk(pending_.size() - pending_.size() % 2, command.reason.value_or("flush"));
    } else if (name == "finalize") {
        if (!stream_)
            throw std::runtime_error("Finalize arrived outside a session");
        const auto started = std::chrono::steady_clock::now();
        // Takes what is left, less than a full chunk after normal audio handling, and empties
        // `pending_` in the same step.
        const QByteArray tail = std::exchange(pending_, QByteArray());
        stream_->process(tail);
        if (stream_->endsSegment())
            committed_ = joined(committed_, stream_->closeSegment());
        runtime::Event final = named("final");
        final.text = joined(committed_, stream_->finish());
        final.tailSampleCount = tail.size() / 2;
        final.finalizationMilliseconds = millisecondsSince(started);
        // Closed before the reply, so later audio is refused until another start. `sessionID_`
        // stays, and errors that follow still carry it.
        stream_.reset();
        emitForSession(std::move(final));
        committed_.clear();
    } else if (name == "release" || name == "cancel") {
        // Drops the take without a final event or any other reply.
        stream_.reset();
        pending_.clear();
        committed_.clear();
        sessionID_.reset();
    } else {
        throw std::runtime_error("Unknown command");
    }
}

} // namespace tolvane
