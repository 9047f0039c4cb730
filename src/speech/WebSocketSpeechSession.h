#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/async/AsyncStream.h"
#include "model/CapturedAudio.h"
#include "model/ModelDescriptors.h"
#include "model/SpeechPartial.h"
#include "model/TemporaryProviderCredential.h"
#include "speech/SpeechWireFormat.h"

class QWebSocket;

namespace tolvane {

// One realtime transcription socket to a cloud speech vendor and the transcript the vendor
// builds on it. All dialect knowledge is in SpeechWireFormat. Main thread only; the socket's
// messages arrive as signals in order and are applied as they come.
class WebSocketSpeechSession final : public QObject {
    Q_OBJECT

public:
    // Bigger messages, and transcripts, fail the session: nothing a vendor sends for one
    // dictation comes near it, and Qt would otherwise accept 2 GiB.
    static constexpr qsizetype maximumMessageBytes = 1 << 20;

    explicit WebSocketSpeechSession(QObject* parent = nullptr);
    ~WebSocketSpeechSession() override;

    std::shared_ptr<AsyncStream<SpeechPartial>> partialResults();
    // Opens the socket from the credential's address and headers and, for the handshake
    // dialects, waits for the vendor's greeting. An address that is not wss:// is refused
    // unless it is on this machine.
    QCoro::Task<void> connect(TemporaryProviderCredential credential, SpeechWireFormat format,
                              SpeechModelDescriptor model);
    QCoro::Task<void> send(CapturedAudioFrame frame, SpeechWireFormat format);
    // Sends the end-of-audio messages and waits up to `timeoutMilliseconds` for the vendor to
    // mark the transcript complete. Without that mark the finish fails as cut short, carrying
    // what the vendor had sent. Only the vendor's answer to these messages is that mark: a
    // segment it commits on its own at a pause is part of the take, and an error before the
    // answer fails the take. A commit whose stated times end before speech we sent after them
    // is such a pause's commit, however soon after our end it comes.
    QCoro::Task<std::string> finish(SpeechWireFormat format, int timeoutMilliseconds);
    void cancel();
    void close();

    std::string transcript() const;
    std::optional<double> providerAudioDurationSeconds() const { return providerAudioDurationSeconds_; }
    std::optional<double> providerSessionDurationSeconds() const { return providerSessionDurationSeconds_; }

private:
    void shutSocket(int closeCode);
    void reset();
    void handleMessage(const QByteArray& bytes, SpeechWireFormat format);
    void fail(std::exception_ptr error);
    // False when the text only repeats the segment just committed. `keepPartial` keeps the
    // words shown so far when they belong to a later segment than the one committed.
    bool applyTranscript(const std::string& text, bool isFinal, const std::optional<std::string>& segmentID,
                         bool keepPartial = false);
    // Whether the words shown so far begin otherwise than `committed`: the next segment's.
    bool partialGoesBeyond(const std::string& committed) const;
    void reserveSegment(const std::optional<std::string>& segmentID);
    void markEndIfAnswered();
    // Whether the audio sent after `seconds` (from its first sample) holds speech.
    bool speechSentAfter(double seconds) const;
    void appendDelta(const std::string& text);
    void publish(bool isFinal);
    QCoro::Task<void> waitForSessionReady(std::string name, int limitMilliseconds);
    QCoro::Task<void> waitForOpen(std::string name, int limitMilliseconds);
    void sendMessage(const SpeechWireMessage& message);

    QWebSocket* socket_ = nullptr;
    bool socketOpen_ = false;
    std::shared_ptr<AsyncStream<SpeechPartial>> stream_;
    std::string latestPartial_;
    std::vector<std::string> committedSegments_;
    // Beside each committed segment. A vendor that announces its segments before their text
    // gets an empty entry at the announcement, so the text keeps its place in the order.
    std::vector<std::optional<std::string>> committedSegmentIDs_;
    std::string engineName_;
    std::string vendorName_;
    bool endOfAudioSent_ = false;
    // Set by a vendor that announces its segments: the end then needs the answer to our
    // end-of-audio message and the text of every segment announced.
    bool announcesSegments_ = false;
    bool endOfAudioAnswered_ = false;
    // Segments announced by the vendor's voice detection: their commits are its own.
    std::vector<std::string> detectedSegmentIDs_;
    int unnamedDetections_ = 0;
    // Set by a commit after our end-of-audio that left words of a later segment showing, or
    // whose times end before speech we sent.
    std::optional<ContinuousInstant> laterWordsDeadline_;
    // Set by a commit after our end-of-audio from a vendor that sends a timed copy of each
    // commit just after it: the copy tells whether the commit covers the audio up to our end.
    std::optional<ContinuousInstant> timedCopyDeadline_;
    // The audio sent, to tell whether speech follows the stretch a commit took.
    QByteArray sentAudio_;
    int sentSampleRate_ = 16000;
    bool receivedFinalizeMarker_ = false;
    bool receivedSessionReady_ = false;
    std::exception_ptr sessionError_;
    std::optional<double> providerAudioDurationSeconds_;
    std::optional<double> providerSessionDurationSeconds_;
};

} // namespace tolvane
