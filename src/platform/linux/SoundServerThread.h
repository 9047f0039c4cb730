#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include <QMetaObject>
#include <QObject>

namespace tolvane {

// How long anything on the event loop may wait for an answer from the sound server, and how late
// a sound may start before it is skipped. The server stops answering for seconds while a
// Bluetooth headset changes profile; a take's open is refused after the same time.
inline constexpr std::chrono::milliseconds soundServerAnswerLimit{1000};

// Asks `question` on the thread of `context` and waits for the answer at most `limit`; none when
// that thread (waiting for the sound server) did not answer in time. The question still runs
// when its thread gets to it; its answer then goes nowhere.
template <class T>
std::optional<T> askWithin(QObject* context, std::chrono::milliseconds limit, std::function<T()> question) {
    auto answer = std::make_shared<std::promise<T>>();
    std::future<T> future = answer->get_future();
    QMetaObject::invokeMethod(context,
                              [answer, question = std::move(question)] { answer->set_value(question()); });
    if (future.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

} // namespace tolvane
