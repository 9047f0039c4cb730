#include "storage/StoreWorkers.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

namespace tolvane {

QThreadPool* storeWorkers() {
    static std::mutex guard;
    static QPointer<QThreadPool> pool;
    const std::lock_guard lock(guard);
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        // Far more than the waits a session makes at once (a handful of reads at launch, a
        // warm-up, a retry), so a wait never holds back a read that needs no key.
        pool->setMaxThreadCount(64);
    }
    return pool.data();
}

namespace {

std::mutex& workGuard() {
    static std::mutex guard;
    return guard;
}
std::vector<std::string>& workUnderWay() {
    static std::vector<std::string> work;
    return work;
}
std::atomic<bool>& ending() {
    static std::atomic<bool> flag{false};
    return flag;
}

} // namespace

StoreWork::StoreWork(std::string what) : what_(std::move(what)) {
    const std::lock_guard lock(workGuard());
    workUnderWay().push_back(what_);
}

StoreWork::~StoreWork() {
    const std::lock_guard lock(workGuard());
    auto& work = workUnderWay();
    if (const auto it = std::find(work.begin(), work.end(), what_); it != work.end())
        work.erase(it);
}

std::vector<std::string> storeWorkUnderWay() {
    const std::lock_guard lock(workGuard());
    std::vector<std::string> distinct;
    for (const std::string& what : workUnderWay())
        if (std::find(distinct.begin(), distinct.end(), what) == distinct.end())
            distinct.push_back(what);
    return distinct;
}

void setStoreWorkEnding(bool value) {
    ending().store(value);
}

bool storeWorkEnding() {
    return ending().load();
}

bool onEventLoopThread() {
    const auto* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace tolvane
