#include "storage/StoreWorkers.h"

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

bool onEventLoopThread() {
    const auto* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace tolvane
