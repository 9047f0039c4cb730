#include <QApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Widgets are drawn offscreen unless the caller chose a platform (a desktop run). Without
    // an X display the desktop tests fall back to offscreen, where they skip with the reason.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        (qgetenv("QT_QPA_PLATFORM") == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Pool threads must end before OpenSSL's exit cleanup frees their per-thread state.
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
