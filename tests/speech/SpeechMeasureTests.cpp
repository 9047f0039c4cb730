// One table of cases for the program's measure of speech, judged by the program and by the
// Whisper runtime with the figures the program hands it: the same audio, the same answers.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "support/SoundFixtures.h"

#include "base/audio/SpeechPresence.h"
#include "speech/ParakeetRuntime.h"

namespace tolvane {
namespace {

using namespace testing::sound;

// One row of the table. The two voiced figures are the inclusive ends of a range in seconds, so
// both measures have to land inside it but need not agree to the frame.
struct MeasureCase {
    std::string name;
    Samples audio;
    bool speech = false;
    double fewestVoicedSeconds = 0, mostVoicedSeconds = 0;
};

// Amplitude, not power: 20 dB is a factor of ten, so 0 dB gives 1.0 and -20 dB gives 0.1.
double fromDecibels(double decibels) {
    return std::pow(10.0, decibels / 20.0);
}

// The key present in the part picks its sound, tested in this order, and the key's value is handed
// on as the sound's first figure. A click takes only a level, so its value is not read. A part
// without "decibels" reads as 0 dB, a level of 1.0.
Samples partOf(const QJsonObject& part) {
    const double level = fromDecibels(part.value("decibels").toDouble());
    if (part.contains("silence"))
        return silence(part.value("silence").toDouble());
    if (part.contains("pink"))
        return pink(part.value("pink").toDouble(), level);
    // The square root of two is the ratio of a sine's peak to its RMS: at -20 dB the level of 0.1
    // becomes about 0.141.
    if (part.contains("hum"))
        return hum(part.value("hum").toDouble(), level * std::sqrt(2.0));
    if (part.contains("click"))
        return click(level);
    if (part.contains("vowel"))
        return vowel(part.value("vowel").toDouble(), level);
    if (part.contains("syllables"))
        return syllables(part.value("syllables").toDouble(), level);
    // ADD_FAILURE marks the test failed without returning, which lets it stand in a function that
    // returns a value; the fatal macros would not compile here. The row goes on without the part.
    ADD_FAILURE() << "an unknown part in the table";
    return {};
}

// A file that cannot be opened and one that is not valid JSON both end as an empty list, since Qt
// reads missing values as empty ones. The caller's check on the number of cases turns that into a
// failure.
std::vector<MeasureCase> tableCases() {
    QFile file(QStringLiteral(TOLVANE_SPEECH_MEASURE_CASES));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<MeasureCase> cases;
    for (const QJsonValue value : QJsonDocument::fromJson(file.readAll()).object().value("cases").toArray()) {
        const QJsonObject row = value.toObject();
        MeasureCase c;
        c.name = row.value("name").toString().toStdString();
        for (const QJsonValue part : row.value("parts").toArray()) {
            const Samples more = partOf(part.toObject());
            // Parts follow one another in the order of the row, without a gap.
            c.audio.insert(c.audio.end(), more.begin(), more.end());
        }
        // The room's noise runs under the whole take, so it can be made only once all parts are
        // joined: the sample count divided by the rate gives its length in seconds.
        if (row.contains("roomDecibels"))
            c.audio = mixed(pink(static_cast<double>(c.audio.size()) / rate,
                                 fromDecibels(row.value("roomDecibels").toDouble()), 9),
                            c.audio, 0);
        c.speech = row.value("speech").toBool();
        const QJsonArray voiced = row.value("voicedSeconds").toArray();
        // The array holds the fewest seconds first, then the most. A row without it reads as 0 to
        // 0 and so allows no voiced sound at all.
        c.fewestVoicedSeconds = voiced.at(0).toDouble();
        c.mostVoicedSeconds = voiced.at(1).toDouble();
        cases.push_back(std::move(c));
    }
    return cases;
}

TEST(SpeechMeasure, TheProgramAndTheWhisperRuntimeJudgeTheTableAlike) {
    const std::vector<MeasureCase> cases = tableCases();
    // Without this an empty table would pass, as the loops below would have nothing to judge.
    ASSERT_GE(cases.size(), 8u) << "the table of cases could not be read";
    QTemporaryDir folder;
    QStringList files;
    for (const MeasureCase& c : cases) {
        SCOPED_TRACE(c.name);
        SpeechPresence presence;
        const auto samples = pcm(c.audio);
        presence.add(samples);
        EXPECT_EQ(presence.holdsSpeech(), c.speech);
        const double voiced = presence.voicedMilliseconds() / 1000.0;
        EXPECT_GE(voiced, c.fewestVoicedSeconds);
        EXPECT_LE(voiced, c.mostVoicedSeconds);
        // Each case's name becomes a file name, so names in the table must be unique and free of
        // slashes: a second case of the same name would overwrite the first one's audio before the
        // probe reads it.
        QFile raw(folder.filePath(QString::fromStdString(c.name) + ".raw"));
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
        raw.write(pcmBytes(c.audio));
        // The list keeps the order of the cases, which is what later pairs the probe's lines with
        // them. The file itself is closed, and its bytes written out, when it leaves scope here.
        files << raw.fileName();
    }

    const QString environment = ParakeetRuntime::whisperFolder();
    const QString script = QStringLiteral(TOLVANE_PROGRAM_FOLDER) + "/tolvane-whisper-runtime.py";
    // The skip comes after the program's half on purpose: failures already recorded there still
    // fail the test.
    if (!QFile::exists(environment + "/bin/python3") || !QFile::exists(script))
        GTEST_SKIP() << "The Whisper runtime's environment is not in " << environment.toStdString()
                     << " (scripts/install-deps makes it): only the program's half was judged";
    QProcess probe;
    // Handed the figures the program hands the runtime it starts.
    probe.start(environment + "/bin/python3",
                QStringList{"-I", QStringLiteral(TOLVANE_SPEECH_MEASURE_PROBE), script,
                            QString::fromStdString(SpeechPresence::commandLineArgument())} +
                    files);
    // False when the interpreter could not start as well as when two minutes ran out.
    ASSERT_TRUE(probe.waitForFinished(120000));
    ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    const QList<QByteArray> lines = probe.readAllStandardOutput().trimmed().split('\n');
    // The probe owes one line for each file. Checked before the loop, because line i is read as
    // the answer for case i.
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const MeasureCase& c = cases[i];
        SCOPED_TRACE(c.name + " in the Whisper runtime");
        // A line that is not a JSON object reads as no speech and 0 ms, which fails the cases that
        // hold speech.
        const QJsonObject judged = QJsonDocument::fromJson(lines[static_cast<qsizetype>(i)]).object();
        EXPECT_EQ(judged.value("speech").toBool(), c.speech);
        const double voiced = judged.value("voicedMilliseconds").toDouble() / 1000.0;
        EXPECT_GE(voiced, c.fewestVoicedSeconds);
        EXPECT_LE(voiced, c.mostVoicedSeconds);
        // Speech ends with its last voiced frame; audio without speech ends where it starts.
        const double end = judged.value("speechEnd").toDouble() / rate;
        if (!c.speech)
            EXPECT_EQ(end, 0);
        else
            EXPECT_LT(end, static_cast<double>(c.audio.size()) / rate);
    }
}

// Figures no measure can use (not numbers, not finite, far out of range) end the runtime at
// once with its own sentence, never with a traceback or a measure that hears nothing.
TEST(SpeechMeasure, TheWhisperRuntimeRefusesFiguresItCannotUse) {
    const QString environment = ParakeetRuntime::whisperFolder();
    const QString script = QStringLiteral(TOLVANE_PROGRAM_FOLDER) + "/tolvane-whisper-runtime.py";
    if (!QFile::exists(environment + "/bin/python3") || !QFile::exists(script))
        GTEST_SKIP() << "The Whisper runtime's environment is not in " << environment.toStdString()
                     << " (scripts/install-deps makes it)";
    // The same argument the program would pass, as text; each row below spoils one figure in it
    // and leaves the others usable.
    const QString figures = QString::fromStdString(SpeechPresence::commandLineArgument());
    // Python's JSON reader accepts Infinity and NaN, and reads 1e999 as infinity. A 1 with 400
    // zeros becomes an exact integer there, too large for a double, whose limit is near 1.8e308.
    // True passes for an integer in Python, so it needs a check of its own; 1e300 and 0 are plain
    // numbers out of range.
    const std::vector<std::pair<QString, QString>> unusable = {
        {"\"frameMilliseconds\": 20", "\"frameMilliseconds\": Infinity"},
        {"\"absoluteFloorDecibels\": -52", "\"absoluteFloorDecibels\": NaN"},
        {"\"aboveBackgroundDecibels\": 12", "\"aboveBackgroundDecibels\": -Infinity"},
        {"\"minimumVoicedFrames\": 8", "\"minimumVoicedFrames\": 1e999"},
        {"\"minimumVoicedRun\": 4", "\"minimumVoicedRun\": 1" + QString(400, '0')},
        {"\"frameMilliseconds\": 20", "\"frameMilliseconds\": 1e300"},
        {"\"backgroundPercentile\": 0.1", "\"backgroundPercentile\": true"},
        {"\"checkpointFrames\": 10", "\"checkpointFrames\": 0"},
    };
    for (const auto& [figure, replacement] : unusable) {
        SCOPED_TRACE(replacement.toStdString());
        // The fragments must match the argument's spelling and current values. When a figure
        // changes, the replacement would otherwise do nothing and the runtime would be handed
        // usable figures.
        ASSERT_TRUE(figures.contains(figure)) << figures.toStdString();
        QProcess runtime;
        // QString::replace changes the string in place, so a copy is spoiled and the next row
        // starts from the good figures.
        runtime.start(environment + "/bin/python3",
                      {"-I", script, "--speech-measure", QString(figures).replace(figure, replacement)});
        ASSERT_TRUE(runtime.waitForFinished(60000));
        const QString said = QString::fromUtf8(runtime.readAllStandardError());
        // An uncaught Python exception would exit with 1 and print a traceback, so status 2 shows
        // that the runtime itself turned the figure down.
        EXPECT_EQ(runtime.exitCode(), 2) << said.toStdString();
        EXPECT_TRUE(said.contains("unusable --speech-measure")) << said.toStdString();
        EXPECT_FALSE(said.contains("Traceback")) << said.toStdString();
    }
}

} // namespace
} // namespace tolvane
