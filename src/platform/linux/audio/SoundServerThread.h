#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMetaObject>
#include <QObject>

class QThread;

namespace tolvane {

// Qt Multimedia talks to the sound server through one connection of its own, which it tears
// down among the static destructors at exit. A stream or device watch still alive on one of our
// threads then races that teardown inside libpulse, and the process aborts instead of ending.
// Each of our sound threads registers how it lets go of what it holds on its own thread and
// ends; the program's way out calls releaseSoundServerThreads() once the event loop has ended.
class SoundServerRelease {
public:
    // `release` runs on the main thread: it asks its thread to let go and end, and answers
    // whether the thread ended before `deadline`.
    using Release = std::function<bool(std::chrono::steady_clock::time_point deadline)>;
    // Registered in order; released in the reverse order (the microphone before the cues).
    static void add(const void* owner, std::string name, Release release);
    static void remove(const void* owner);
};

// Ends every registered sound thread, each on its own thread and in turn, within `limit` in
// all; none when every one ended, otherwise the names of those still waiting for the sound
// server. Once it has run, the objects of those threads ask nothing more of the server.
std::vector<std::string> releaseSoundServerThreads(std::chrono::milliseconds limit);

// Runs `letGo` on the thread of `context` (which `thread` runs) and ends that thread's loop from
// there, right after it: a loop ended from outside may end before a call posted to it has run,
// and a stream still open then is destroyed with its owner, while Qt Multimedia's close of it
// runs the calls still posted to that half-destroyed owner. True when the thread ended before
// `deadline`; a thread that already ended has nothing left to let go.
bool letGoAndEnd(QThread& thread, QObject* context, std::function<void()> letGo,
                 std::chrono::steady_clock::time_point deadline);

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
