#pragma once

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

} // namespace tolvane
