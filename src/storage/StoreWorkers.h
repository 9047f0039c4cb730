#pragma once

#include <string>
#include <vector>

class QThreadPool;

namespace tolvane {

// The threads that read and write the store off the main thread. Such work may wait for a key
// the keyring will not give until someone answers its unlock prompt, for as long as nobody
// does; on Qt's shared pool a few such waits would leave no thread for anything else, the
// launch included. Threads are made as waits need them and end once idle. The pool goes with
// the application object, which waits for its threads as it does for the shared pool's (so no
// thread outlives the libraries' exit cleanup); made afresh when asked for after that.
QThreadPool* storeWorkers();

// Whether the caller runs on the application's event loop, where no wait may be long.
bool onEventLoopThread();

// What a store worker is doing while it may take long, named for the quit's log: a quit that
// leaves a worker behind says what it was doing rather than guess. Any thread.
class StoreWork {
public:
    explicit StoreWork(std::string what);
    ~StoreWork();
    StoreWork(const StoreWork&) = delete;
    StoreWork& operator=(const StoreWork&) = delete;

private:
    std::string what_;
};
// The work under way, oldest first, each once.
std::vector<std::string> storeWorkUnderWay();

// Set once the process is ending (its loop has ended): work that a later start can do as well
// (settling takes left on disk) stops at its next step instead of holding the quit. Tests set it
// back.
void setStoreWorkEnding(bool ending);
bool storeWorkEnding();

} // namespace tolvane
