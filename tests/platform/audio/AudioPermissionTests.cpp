// Beside the private PulseAudio server of scripts/with-pulseaudio, whose default input exists.
#include <QProcess>
#include <gtest/gtest.h>

#include "platform/linux/LinuxPermissionProbe.h"

namespace tolvane {
namespace {

bool soundServerAnswers() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished(5000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

QString sourceOutputs() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"),
                {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    pactl.waitForFinished(5000);
    return QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
}

TEST(AudioPermissions, TheMicrophoneIsTheListedDefaultInputAndReadingItRecordsNothing) {
    if (!soundServerAnswers())
        GTEST_SKIP() << "no sound server answers; run under scripts/with-pulseaudio";
    // The server's own loopback reads the input too; only a new reader would be ours.
    const QString before = sourceOutputs();
    LinuxPermissionProbe probe(LinuxPermissionProbe::Options{});
    EXPECT_EQ(probe.currentStates().microphone.state, PermissionState::granted);
    EXPECT_EQ(sourceOutputs().toStdString(), before.toStdString()) << "reading the state left a stream open";
}

} // namespace
} // namespace tolvane
