#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>

#include <qcoro/qcorotask.h>

#include "base/async/AsyncStream.h"
#include "base/async/Resolution.h"
#include "model/CapturedAudio.h"
#include "speech/AudioSessionBuffer.h"

namespace tolvane {

// The delivery chain of one take: frames and capture errors from the audio thread are stored
// and handed to the caller's handlers strictly one at a time, in capture order, on the thread
// that made the dispatcher. A frame's handler has returned before the next frame is appended.
class OrderedAudioFrameDispatcher {
public:
    using FrameHandler = std::function<QCoro::Task<void>(CapturedAudioFrame)>;
    using ErrorHandler = std::function<QCoro::Task<void>(std::exception_ptr)>;

    // Starts delivering on the current thread's event loop.
    static std::shared_ptr<OrderedAudioFrameDispatcher> make(std::shared_ptr<AudioSessionBuffer> buffer,
                                                             FrameHandler onFrame, ErrorHandler onError);
    ~OrderedAudioFrameDispatcher();

    // Any thread. Dropped once the dispatcher has stopped accepting.
    void enqueueFrame(CapturedAudioFrame frame);
    void enqueueError(std::exception_ptr error);

    // Refuses further work; the returned tail completes once everything accepted before has
    // been appended and handled.
    Resolution<void> stopAccepting();

    const std::shared_ptr<AudioSessionBuffer>& buffer() const { return buffer_; }

private:
    struct Work {
        std::variant<CapturedAudioFrame, std::exception_ptr> item;
    };
    struct Private {};

public:
    OrderedAudioFrameDispatcher(Private, std::shared_ptr<AudioSessionBuffer> buffer);

private:
    static QCoro::Task<void> deliver(std::shared_ptr<AsyncStream<Work>> queue,
                                     std::shared_ptr<AudioSessionBuffer> buffer, FrameHandler onFrame,
                                     ErrorHandler onError, Resolution<void> tail);

    std::shared_ptr<AudioSessionBuffer> buffer_;
    std::shared_ptr<AsyncStream<Work>> queue_;
    Resolution<void> tail_;
};

} // namespace tolvane
