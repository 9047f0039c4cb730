#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QByteArray>
#include <QObject>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "platform/Capability.h"

namespace tolvane {

// The microphone as the capture service needs it: 16 kHz mono signed 16-bit little-endian
// samples, converted by the sound server. The input is open only while a take runs: a stream
// held open between takes is a live microphone, which desktops rightly show as in use.
class AudioInputPort : public QObject {
    Q_OBJECT

public:
    // Called on the input's own thread, in capture order, with whole samples only, stamped
    // with the continuous clock when the read began. The bytes are valid during the call.
    using ReadHandler = std::function<void(const char* pcm, qsizetype size, ContinuousInstant capturedAt)>;
    // A failure of the running input, in the place in the order where it happened.
    using ErrorHandler = std::function<void(std::string reason)>;

    using QObject::QObject;
    ~AudioInputPort() override = default;

    // Available once an input exists; otherwise a sentence saying why there is none.
    virtual Capability probe() = 0;
    // The default input's description, when there is one.
    virtual std::optional<std::string> defaultInputName() = 0;
    // Settles which input and format the next start uses, so that start only opens the
    // stream; opens nothing. A configuration change forgets what was settled.
    virtual void prepare() {}
    // Opens the input unless it is open; yields true when it is open afterwards. The handlers
    // replace any given before. Never blocks the caller: a sound server that has stopped
    // answering (a headset changing profile) leaves the open waiting, for as long as it takes.
    virtual QCoro::Task<bool> start(ReadHandler onRead, ErrorHandler onError) = 0;
    virtual bool isRunning() const = 0;
    // Closes the stream; completes once it is closed, and no read is delivered after that.
    // Opens and closes take effect in the order they were asked for, so a close asked for
    // while an open still waits also closes what that open opens.
    virtual QCoro::Task<void> stop() = 0;

signals:
    // The set of inputs or the default input changed; the owner rebuilds the input.
    void configurationChanged();
};

// Hands over whole 16-bit samples from reads of any size: an odd trailing byte waits for the
// next read, so a sample is never split or shifted by one byte.
class Pcm16Aligner {
public:
    // Calls `deliver` with the whole samples now available, if any.
    template <class Deliver> void push(const char* data, qsizetype size, Deliver&& deliver) {
        if (size <= 0)
            return;
        if (hasCarry_) {
            joined_.resize(0);
            joined_.reserve(size + 1);
            joined_.append(carry_);
            joined_.append(data, size);
            hasCarry_ = false;
            emitWhole(joined_.constData(), joined_.size(), deliver);
        } else {
            emitWhole(data, size, deliver);
        }
    }
    void reset() { hasCarry_ = false; }

private:
    template <class Deliver> void emitWhole(const char* data, qsizetype size, Deliver& deliver) {
        const qsizetype whole = size - size % 2;
        if (size % 2) {
            carry_ = data[size - 1];
            hasCarry_ = true;
        }
        if (whole > 0)
            deliver(data, whole);
    }

    QByteArray joined_;
    char carry_ = 0;
    bool hasCarry_ = false;
};

} // namespace tolvane
