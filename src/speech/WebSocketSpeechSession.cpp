#include "speech/WebSocketSpeechSession.h"

#include <chrono>

#include <QHostAddress>
#include <QNetworkRequest>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/audio/SpeechPresence.h"
#include "base/async/Sleep.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"
#include "speech/PartialStream.h"

namespace tolvane {

namespace {

const Logger& log() {
    static const Logger logger("RealtimeSpeech");
    return logger;
}

constexpr auto handshakePoll = std::chrono::milliseconds(20);
constexpr auto finishPoll = std::chrono::milliseconds(25);
constexpr int defaultOpenLimitMilliseconds = 1500;
// How long a commit that left later words showing waits for the commit that takes them in. A
// vendor that only revised the first word of the segment it committed sends nothing more, and
// its commit stands after this wait, as it would have at once.
constexpr auto laterWordsGrace = std::chrono::milliseconds(1000);
// How long a commit after our end-of-audio waits for its timed copy, which a vendor sends right
// behind it when it sends one at all.
constexpr auto timedCopyGrace = std::chrono::milliseconds(60);
// How long a pause's commit after our end-of-audio waits for the commit of the speech after it.
// Bounded, as our own judgement of speech may hear a cough the vendor rightly left out: then the
// pause's commit stands, as it would have at once.
constexpr auto speechBeyondGrace = std::chrono::milliseconds(2000);
// A word's end as a vendor stamps it may fall a little before the sound dies away.
constexpr double wordEndSlackSeconds = 0.3;
// Enough for the longest take; the judgement only needs the audio after a commit's stretch.
constexpr qsizetype keptAudioBytes = 16000 * 2 * 600;

bool isLoopback(const QUrl& url) {
    const QString host = url.host();
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Qt writes a header value into the handshake as it is, so a line break in one would let a
// credential add lines of its own.
bool hasControlCharacter(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

QStringList subprotocolsOf(const std::string& value) {
    QStringList pieces;
    for (const auto& piece : QString::fromStdString(value).split(',')) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            pieces.push_back(trimmed);
    }
    return pieces;
}

} // namespace

WebSocketSpeechSession::WebSocketSpeechSession(QObject* parent) : QObject(parent) {}

WebSocketSpeechSession::~WebSocketSpeechSession() {
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        delete socket_;
    }
    if (stream_)
        stream_->finish();
}

std::shared_ptr<AsyncStream<SpeechPartial>> WebSocketSpeechSession::partialResults() {
    if (!stream_)
        stream_ = AsyncStream<SpeechPartial>::make();
    return stream_;
}

std::string WebSocketSpeechSession::transcript() const {
    std::string joined;
    for (const auto& segment : committedSegments_)
        if (!segment.empty())
            joined += (joined.empty() ? "" : " ") + segment;
    joined = text::trimmed(joined);
    const std::string partial = text::trimmed(latestPartial_);
    if (joined.empty())
        return partial;
    if (latestPartial_.empty())
        return joined;
    if (joined.size() >= latestPartial_.size() &&
        joined.compare(joined.size() - latestPartial_.size(), latestPartial_.size(), latestPartial_) == 0)
        return joined;
    return text::trimmed(joined + " " + latestPartial_);
}

void WebSocketSpeechSession::shutSocket(int closeCode) {
    if (!socket_)
        return;
    QWebSocket* socket = std::exchange(socket_, nullptr);
    socketOpen_ = false;
    socket->disconnect(this);
    socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode));
    socket->deleteLater();
}

void WebSocketSpeechSession::reset() {
    latestPartial_.clear();
    committedSegments_.clear();
    committedSegmentIDs_.clear();
    endOfAudioSent_ = false;
    announcesSegments_ = false;
    endOfAudioAnswered_ = false;
    receivedFinalizeMarker_ = false;
    receivedSessionReady_ = false;
    detectedSegmentIDs_.clear();
    unnamedDetections_ = 0;
    laterWordsDeadline_.reset();
    timedCopyDeadline_.reset();
    sentAudio_.clear();
    sentSampleRate_ = 16000;
    sessionError_ = nullptr;
    providerAudioDurationSeconds_.reset();
    providerSessionDurationSeconds_.reset();
    stream_ = AsyncStream<SpeechPartial>::make();
}

QCoro::Task<void> WebSocketSpeechSession::connect(TemporaryProviderCredential credential, SpeechWireFormat format,
                                                  SpeechModelDescriptor model) {
    close();
    reset();
    engineName_ = model.displayName;
    vendorName_ = model.provider;

    const QUrl& url = credential.connectionURL;
    const bool secure = url.scheme() == "wss";
    if (!(secure || (url.scheme() == "ws" && isLoopback(url))) || url.host().isEmpty())
        throw WendralError::invalidConfiguration("The speech service address is not a secure WebSocket address.");
    const auto headers = credential.headers.value_or(std::map<std::string, std::string>{});
    for (const auto& [name, value] : headers)
        if (name.empty() || hasControlCharacter(name) || hasControlCharacter(value))
            throw WendralError::invalidConfiguration("The speech service credential holds an invalid header.");

    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket_->setMaxAllowedIncomingMessageSize(maximumMessageBytes);
    socket_->setMaxAllowedIncomingFrameSize(maximumMessageBytes);
    QWebSocket* socket = socket_;
    QObject::connect(socket, &QWebSocket::connected, this, [this] { socketOpen_ = true; });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, format](const QString& message) { handleMessage(message.toUtf8(), format); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                     [this, format](const QByteArray& message) { handleMessage(message, format); });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, socket](QAbstractSocket::SocketError) {
                         log().error("The realtime speech socket failed: " +
                                     socket->errorString().toStdString());
                         fail(std::make_exception_ptr(WendralError::providerUnavailable(engineName_)));
                     });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        socketOpen_ = false;
        if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            fail(std::make_exception_ptr(WendralError::providerUnavailable("WebSocket (a message over 1 MiB)")));
        else
            fail(std::make_exception_ptr(WendralError::providerUnavailable("WebSocket")));
    });

    const auto subprotocolHeader = std::find_if(headers.begin(), headers.end(), [](const auto& entry) {
        return equalsIgnoringCase(entry.first, "Sec-WebSocket-Protocol");
    });
    if (format == SpeechWireFormat::mistral && subprotocolHeader != headers.end()) {
        QWebSocketHandshakeOptions options;
        options.setSubprotocols(subprotocolsOf(subprotocolHeader->second));
        socket->open(QNetworkRequest(url), options);
    } else {
        QNetworkRequest request(url);
        request.setTransferTimeout(60000);
        for (const auto& [name, value] : headers)
            request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        socket->open(request);
    }

    const auto* policy = catalog::connectionPolicy(model.id);
    const auto rule = wire::handshakeRule(format);
    const int limit = policy ? policy->connectTimeoutMilliseconds
                             : (rule ? rule->defaultLimitMilliseconds : defaultOpenLimitMilliseconds);
    const std::string name = rule ? rule->name : model.provider;
    co_await waitForOpen(name, limit);
    if (rule) {
        co_await waitForSessionReady(name, limit);
        if (format == SpeechWireFormat::mistral)
            sendMessage(wire::mistralSessionUpdate(240));
    }
}

QCoro::Task<void> WebSocketSpeechSession::waitForOpen(std::string name, int limitMilliseconds) {
    QPointer<WebSocketSpeechSession> self(this);
    const auto deadline = ContinuousClock::now() + std::chrono::milliseconds(limitMilliseconds);
    while (ContinuousClock::now() < deadline) {
        if (self->sessionError_)
            std::rethrow_exception(self->sessionError_);
        if (self->socketOpen_)
            co_return;
        co_await sleepFor(handshakePoll);
        if (!self)
            throw WendralError::canceled();
    }
    throw WendralError::providerTimeout(name + " connection");
}

QCoro::Task<void> WebSocketSpeechSession::waitForSessionReady(std::string name, int limitMilliseconds) {
    QPointer<WebSocketSpeechSession> self(this);
    const auto deadline = ContinuousClock::now() + std::chrono::milliseconds(limitMilliseconds);
    while (ContinuousClock::now() < deadline) {
        if (self->sessionError_)
            std::rethrow_exception(self->sessionError_);
        if (self->receivedSessionReady_)
            co_return;
        co_await sleepFor(handshakePoll);
        if (!self)
            throw WendralError::canceled();
    }
    throw WendralError::providerTimeout(name + " connection");
}

void WebSocketSpeechSession::sendMessage(const SpeechWireMessage& message) {
    if (!socket_ || !socketOpen_)
        throw WendralError::providerUnavailable("WebSocket");
    const qint64 sent = message.isText ? socket_->sendTextMessage(QString::fromUtf8(message.payload))
                                       : socket_->sendBinaryMessage(message.payload);
    if (sent < 0)
        throw WendralError::providerUnavailable("WebSocket");
}

QCoro::Task<void> WebSocketSpeechSession::send(CapturedAudioFrame frame, SpeechWireFormat format) {
    if (!socket_)
        throw WendralError::providerUnavailable("WebSocket");
    sendMessage(wire::audioMessage(format, frame));
    if (frame.sampleRate > 0)
        sentSampleRate_ = static_cast<int>(frame.sampleRate);
    if (sentAudio_.size() + frame.pcm16LittleEndian.size() <= keptAudioBytes)
        sentAudio_.append(frame.pcm16LittleEndian);
    co_return;
}

QCoro::Task<std::string> WebSocketSpeechSession::finish(SpeechWireFormat format, int timeoutMilliseconds) {
    if (!socket_)
        throw WendralError::providerUnavailable("WebSocket");
    endOfAudioSent_ = true;
    for (const auto& message : wire::finalizeMessages(format))
        sendMessage(message);
    QPointer<WebSocketSpeechSession> self(this);
    const auto deadline = ContinuousClock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;) {
        if (!self)
            throw WendralError::canceled();
        if (self->sessionError_)
            std::rethrow_exception(self->sessionError_);
        if (self->laterWordsDeadline_ && !self->receivedFinalizeMarker_ &&
            ContinuousClock::now() >= std::min(*self->laterWordsDeadline_, deadline)) {
            self->latestPartial_.clear();
            self->receivedFinalizeMarker_ = true;
        }
        if (self->timedCopyDeadline_ && ContinuousClock::now() >= *self->timedCopyDeadline_) {
            self->timedCopyDeadline_.reset();
            self->receivedFinalizeMarker_ = true;
        }
        const std::string text = self->transcript();
        if (ContinuousClock::now() < deadline) {
            if (self->receivedFinalizeMarker_ && !text.empty())
                co_return text;
            co_await sleepFor(finishPoll);
            continue;
        }
        if (self->receivedFinalizeMarker_) {
            if (text.empty())
                throw WendralError::emptyTranscript();
            co_return text;
        }
        // The vendor never said it had heard the end: what it sent so far may stop mid-sentence,
        // so it cannot stand as the transcript.
        throw TranscriptCutShortError(self->engineName_, text);
    }
}

void WebSocketSpeechSession::cancel() {
    shutSocket(QWebSocketProtocol::CloseCodeGoingAway);
    if (stream_)
        stream_->finishWithError(std::make_exception_ptr(WendralError::canceled()));
}

void WebSocketSpeechSession::close() {
    shutSocket(QWebSocketProtocol::CloseCodeNormal);
    if (stream_)
        stream_->finish();
}

void WebSocketSpeechSession::fail(std::exception_ptr error) {
    // After the final transcript a vendor may hang up or misbehave; the take is already safe.
    if (receivedFinalizeMarker_ || sessionError_ || !socket_)
        return;
    sessionError_ = error;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        log().error(std::string("The realtime speech session failed: ") + userMessageOf(failure));
    }
    if (stream_)
        stream_->finishWithError(error);
}

void WebSocketSpeechSession::handleMessage(const QByteArray& bytes, SpeechWireFormat format) {
    if (sessionError_)
        return;
    try {
        const SpeechWireEvent event = wire::decodeMessage(format, bytes);
        using Kind = SpeechWireEvent::Kind;
        // Whatever a vendor says before our end-of-audio message (a commit at a pause, a
        // final text, the end of its session) cannot be the end of the take: more audio, or
        // nothing at all, may follow.
        switch (event.kind) {
        case Kind::transcript: {
            // A vendor that does not say which audio a commit answers may commit a segment of its
            // own (a pause) just after our end-of-audio; words it showed beyond that segment are
            // still to come, and only the commit that takes them in ends the take.
            const bool laterWordsPending = event.isFinal && wire::commitsLookAlike(format) &&
                                           partialGoesBeyond(text::trimmed(event.text));
            const bool added = applyTranscript(event.text, event.isFinal, event.segmentID, laterWordsPending);
            const bool afterOurEnd = event.marksFinalize && endOfAudioSent_ && !receivedFinalizeMarker_;
            // Said by the vendor's timed copy: speech we sent after the stretch this commit
            // took means it is a pause's commit, and the commit of the audio up to our end is
            // still to come.
            const bool speechBeyond = afterOurEnd && event.audioEndSeconds &&
                                      speechSentAfter(*event.audioEndSeconds + wordEndSlackSeconds);
            if (announcesSegments_) {
                markEndIfAnswered();
            } else if (afterOurEnd && speechBeyond) {
                timedCopyDeadline_.reset();
                if (!laterWordsDeadline_)
                    laterWordsDeadline_ = ContinuousClock::now() + speechBeyondGrace;
            } else if (afterOurEnd && event.audioEndSeconds && !laterWordsPending) {
                // The timed copy of a commit that covers our end, or a commit with its times.
                timedCopyDeadline_.reset();
                receivedFinalizeMarker_ = true;
            } else if (afterOurEnd && added && laterWordsPending) {
                laterWordsDeadline_ = ContinuousClock::now() + laterWordsGrace;
            } else if (afterOurEnd && added && wire::commitsLookAlike(format)) {
                timedCopyDeadline_ = ContinuousClock::now() + timedCopyGrace;
            } else if (afterOurEnd && added) {
                receivedFinalizeMarker_ = true;
            }
            break;
        }
        case Kind::delta:
            appendDelta(event.text);
            break;
        case Kind::finalText:
            if (!text::trimmed(event.text).empty()) {
                latestPartial_ = event.text;
                publish(true);
            }
            receivedFinalizeMarker_ = receivedFinalizeMarker_ || endOfAudioSent_;
            break;
        case Kind::sessionReady:
            receivedSessionReady_ = true;
            break;
        case Kind::terminated:
            providerAudioDurationSeconds_ = event.audioDurationSeconds;
            providerSessionDurationSeconds_ = event.sessionDurationSeconds;
            receivedFinalizeMarker_ = receivedFinalizeMarker_ || endOfAudioSent_;
            break;
        case Kind::audioCommitted:
            reserveSegment(event.segmentID);
            markEndIfAnswered();
            break;
        case Kind::speechStopped:
            if (event.segmentID)
                detectedSegmentIDs_.push_back(*event.segmentID);
            else
                ++unnamedDetections_;
            break;
        case Kind::nothingToCommit:
            announcesSegments_ = true;
            endOfAudioAnswered_ = endOfAudioAnswered_ || endOfAudioSent_;
            markEndIfAnswered();
            break;
        case Kind::failure:
            // Some dialects name only the vendor when it gave no reason.
            throw EngineReportedError(engineName_, event.text == vendorName_ ? std::string() : event.text);
        case Kind::ignored:
            break;
        }
        if (latestPartial_.size() > static_cast<std::size_t>(maximumMessageBytes) ||
            transcript().size() > static_cast<std::size_t>(maximumMessageBytes))
            throw WendralError::providerUnavailable("WebSocket (a transcript over 1 MiB)");
    } catch (...) {
        fail(std::current_exception());
    }
}

bool WebSocketSpeechSession::applyTranscript(const std::string& text, bool isFinal,
                                             const std::optional<std::string>& segmentID, bool keepPartial) {
    std::string trimmed = text::trimmed(text);
    const auto sameSegment =
        segmentID ? std::find(committedSegmentIDs_.begin(), committedSegmentIDs_.end(), segmentID)
                  : committedSegmentIDs_.end();
    const auto index = static_cast<std::size_t>(sameSegment - committedSegmentIDs_.begin());
    if (trimmed.empty()) {
        // An announced segment that held no words: nothing more to wait for.
        if (isFinal && sameSegment != committedSegmentIDs_.end() && committedSegments_[index].empty()) {
            committedSegments_.erase(committedSegments_.begin() + static_cast<std::ptrdiff_t>(index));
            committedSegmentIDs_.erase(sameSegment);
        }
        return true;
    }
    bool added = true;
    if (isFinal) {
        // Only a copy of the same segment sent again is dropped: by the vendor's own identity
        // of the segment where it gives one (a later copy may revise the text), otherwise only
        // a repeat of the segment just committed. The same words said again later are speech.
        if (sameSegment != committedSegmentIDs_.end()) {
            committedSegments_[index] = std::move(trimmed);
        } else if (segmentID || committedSegments_.empty() || committedSegments_.back() != trimmed) {
            committedSegments_.push_back(std::move(trimmed));
            committedSegmentIDs_.push_back(segmentID);
        } else {
            added = false;
        }
        if (!keepPartial)
            latestPartial_.clear();
    } else {
        latestPartial_ = std::move(trimmed);
    }
    publish(isFinal);
    return added;
}

void WebSocketSpeechSession::reserveSegment(const std::optional<std::string>& segmentID) {
    announcesSegments_ = true;
    // A segment the vendor's voice detection announced is its own commit, whenever it arrives.
    bool detected = segmentID && std::find(detectedSegmentIDs_.begin(), detectedSegmentIDs_.end(),
                                           *segmentID) != detectedSegmentIDs_.end();
    // A detection that named no segment is answered by the next commit.
    if (!detected && unnamedDetections_ > 0) {
        --unnamedDetections_;
        detected = true;
    }
    if (endOfAudioSent_ && !detected)
        endOfAudioAnswered_ = true;
    if (segmentID && std::find(committedSegmentIDs_.begin(), committedSegmentIDs_.end(), segmentID) ==
                         committedSegmentIDs_.end()) {
        committedSegments_.emplace_back();
        committedSegmentIDs_.push_back(segmentID);
    }
}

void WebSocketSpeechSession::markEndIfAnswered() {
    const bool waitingForText = std::find(committedSegments_.begin(), committedSegments_.end(),
                                          std::string()) != committedSegments_.end();
    if (endOfAudioAnswered_ && !waitingForText)
        receivedFinalizeMarker_ = true;
}

namespace {

// The first word, lower-cased, letters and digits only.
QString firstWord(const std::string& text) {
    QString word;
    for (const QChar c : QString::fromStdString(text).trimmed()) {
        if (c.isSpace())
            break;
        if (c.isLetterOrNumber())
            word += c.toLower();
    }
    return word;
}

} // namespace

bool WebSocketSpeechSession::partialGoesBeyond(const std::string& committed) const {
    if (latestPartial_.empty() || committed.empty())
        return false;
    // A partial of the committed segment begins as it does (a vendor may still revise the
    // ending); one that begins otherwise is already the next segment.
    const QString partial = firstWord(latestPartial_);
    const QString final = firstWord(committed);
    return !partial.isEmpty() && !final.startsWith(partial) && !partial.startsWith(final);
}

bool WebSocketSpeechSession::speechSentAfter(double seconds) const {
    if (!(seconds >= 0) || sentSampleRate_ <= 0)
        return false;
    const double from = seconds * sentSampleRate_ * 2;
    if (from >= static_cast<double>(sentAudio_.size()))
        return false;
    const auto start = static_cast<qsizetype>(from) & ~qsizetype{1};
    SpeechPresence presence(sentSampleRate_);
    presence.addBytes(std::span(reinterpret_cast<const std::uint8_t*>(sentAudio_.constData()) + start,
                                static_cast<std::size_t>(sentAudio_.size() - start)));
    return presence.holdsSpeech();
}

void WebSocketSpeechSession::appendDelta(const std::string& text) {
    if (text.empty())
        return;
    latestPartial_ += text;
    publish(false);
}

void WebSocketSpeechSession::publish(bool isFinal) {
    if (stream_)
        publishPartial(*stream_, SpeechPartial{transcript(), isFinal, ContinuousClock::now()});
}

} // namespace tolvane
