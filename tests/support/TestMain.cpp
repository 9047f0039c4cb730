#include <QCoreApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The pool's threads must end before the process does: OpenSSL frees its per-thread state
    // at exit, and a pool thread that ends after that frees it a second time (seen as a double
    // free under AddressSanitizer, which then deadlocked with the leak check).
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
