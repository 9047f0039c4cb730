/*
 * Puts audio frames and capture errors through one queue that a single coroutine drains. Producers
 * only add work; deliver takes out one item, appends a frame to the buffer and awaits the caller's
 * handler before it asks for the next. The coroutine shares ownership of the queue and the buffer
 * but not of the dispatcher, so the dispatcher can be destroyed while work is still queued. Once
 * the queue is finished, the loop runs out and the tail resolves.
 */
#include "speech/OrderedAudioFrameDispatcher.h"

#include "base/Log.h"
#include "base/async/TaskHandle.h"

namespace tolvane {

namespace {
const Logger& log() {
    static const Logger logger("AudioCapture");
    return logger;
}

// A handler that throws must not stop the chain: later frames still belong to the take.
QCoro::Task<void> report(OrderedAudioFrameDispatcher::ErrorHandler onError, std::exception_ptr error) {
    try {
        if (onError)
            co_await onError(error);
    } catch (const std::exception& failure) {
        log().error(std::string("The capture error handler failed: ") + failure.what());
    }
}
} // namespace

OrderedAudioFrameDispatcher::OrderedAudioFrameDispatcher(Private, std::shared_ptr<AudioSessionBuffer> buffer)
    : buffer_(std::move(buffer)), queue_(AsyncStream<Work>::make()) {}

std::shared_ptr<OrderedAudioFrameDispatcher>
OrderedAudioFrameDispatcher::make(std::shared_ptr<AudioSessionBuffer> buffer, FrameHandler onFrame,
                                  ErrorHandler onError) {
    auto dispatcher = std::make_shared<OrderedAudioFrameDispatcher>(Private{}, buffer);
    // The task gets a copy of tail_ that shares its outcome, so the resolve at the end of deliver
    // is what a caller of stopAccepting sees.
    TaskHandle::start([queue = dispatcher->queue_, buffer, onFrame = std::move(onFrame),
                       onError = std::move(onError), tail = dispatcher->tail_](std::stop_token) {
        return deliver(queue, buffer, onFrame, onError, tail);
    });
    return dispatcher;
}

// Without this, deliver would wait for a next item that can no longer come, and keep the buffer
// alive with it.
OrderedAudioFrameDispatcher::~OrderedAudioFrameDispatcher() { queue_->finish(); }

void OrderedAudioFrameDispatcher::enqueueFrame(CapturedAudioFrame frame) { queue_->yield(Work{std::move(frame)}); }

void OrderedAudioFrameDispatcher::enqueueError(std::exception_ptr error) { queue_->yield(Work{std::move(error)}); }

Resolution<void> OrderedAudioFrameDispatcher::stopAccepting() {
    queue_->finish();
    return tail_;
}

QCoro::Task<void> OrderedAudioFrameDispatcher::deliver(std::shared_ptr<AsyncStream<Work>> queue,
                                                       std::shared_ptr<AudioSessionBuffer> buffer,
                                                       FrameHandler onFrame, ErrorHandler onError,
                                                       Resolution<void> tail) {
    while (auto work = co_await queue->next()) {
        if (auto* frame = std::get_if<CapturedAudioFrame>(&work->item)) {
            // The exception is carried out of the catch block because C++ does not allow co_await
            // inside a handler. A refused frame goes to the error handler and never to onFrame.
            std::exception_ptr refused;
            try {
                buffer->appendFrame(*frame);
            } catch (...) {
                refused = std::current_exception();
            }
            if (refused) {
                co_await report(onError, refused);
                continue;
            }
            try {
                if (onFrame)
                    co_await onFrame(std::move(*frame));
            } catch (const std::exception& failure) {
                log().error(std::string("The frame handler failed: ") + failure.what());
            }
        } else {
            co_await report(onError, std::get<std::exception_ptr>(work->item));
        }
    }
    tail.resolve();
}

} // namespace tolvane
