#include <QCoreApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The pool's threads must end before the process does: OpenSSL frees its per-thread state
    // at exit, and a pool thread that ends after that frees it a second time (seen as a double
    // free under AddressSanitizer, which then deadlocked with the leak check).
    QThreadPool::globalInstance()->waitForDone();
    // Beside the private sound server (scripts/with-pulseaudio), Qt Multimedia tears its
    // connection down among the static destructors while that connection's own thread still
    // runs, and libpulse aborts now and then ("Assertion 'pa_atomic_load(&(pd)->_ref) >= 1'
    // failed"): a run whose every case passed would end by SIGABRT. The program ends without
    // that teardown, and so do these tests, after the leak check it would have been followed by.
    if (qEnvironmentVariableIsSet("TOLVANE_PULSEAUDIO_PID")) {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_do_leak_check();
#endif
        std::fflush(nullptr);
        ::_exit(result);
    }
    return result;
}
