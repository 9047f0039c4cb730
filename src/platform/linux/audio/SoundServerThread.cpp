/*
 * Keeps one process-wide, mutex-guarded list of sound threads with the callbacks that end them.
 * Owners enter through add() and leave through remove(); the shutdown call empties the list and
 * runs the callbacks against a shared deadline. letGoAndEnd() serves such a callback: it posts the
 * cleanup to the thread and waits for the thread to end.
 */
#include "platform/linux/audio/SoundServerThread.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <QDeadlineTimer>
#include <QThread>

namespace tolvane {

namespace {

struct Registered {
    const void* owner;
    std::string name;
    SoundServerRelease::Release release;
};

struct Registry {
    std::mutex lock;
    std::vector<Registered> threads;
};

// Never destroyed: the sound objects that register are kept for the life of the process.
Registry& registry() {
    static auto* threads = new Registry;
    return *threads;
}

} // namespace

void SoundServerRelease::add(const void* owner, std::string name, Release release) {
    Registry& all = registry();
    std::lock_guard guard(all.lock);
    all.threads.push_back({owner, std::move(name), std::move(release)});
}

void SoundServerRelease::remove(const void* owner) {
    Registry& all = registry();
    std::lock_guard guard(all.lock);
    std::erase_if(all.threads, [owner](const Registered& entry) { return entry.owner == owner; });
}

std::vector<std::string> releaseSoundServerThreads(std::chrono::milliseconds limit) {
    std::vector<Registered> threads;
    {
        Registry& all = registry();
        std::lock_guard guard(all.lock);
        // Taking the entries out first lets the callbacks wait without holding the lock; a
        // remove() that comes later finds nothing to erase and returns.
        threads = std::exchange(all.threads, {});
    }
    // With a limit of 1000 ms, a thread that takes 700 leaves 300 for the next.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> waiting;
    for (auto entry = threads.rbegin(); entry != threads.rend(); ++entry)
        if (!entry->release(deadline))
            waiting.push_back(entry->name);
    return waiting;
}

bool letGoAndEnd(QThread& thread, QObject* context, std::function<void()> letGo,
                 std::chrono::steady_clock::time_point deadline) {
    QMetaObject::invokeMethod(context, [letGo = std::move(letGo)] {
        letGo();
        QThread::currentThread()->quit();
    });
    return thread.wait(QDeadlineTimer(deadline));
}

} // namespace tolvane
