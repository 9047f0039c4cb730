// The two on-device engines side by side, in one run, on the same recordings, each through the
// local runtime the program drives: Whisper (tiny.en through CTranslate2, int8) and PocketSphinx.
// The recordings are the LibriVox read speech of PocketSphinx's test data, a few office
// sentences spoken by flite, and a ten-second take of the LibriVox clips joined. Each is fed at
// the pace it was spoken, in 100 ms frames, as the microphone would; then the key is "released".
// Per engine: word error rate (Whisper's "Mr." counted as the reader's "mister"), real-time
// factor (the runtime's CPU time over the audio's length), release to final text (median and
// worst), and the Whisper / PocketSphinx ratio of each.
// Run it pinned to the cores it should be judged on: taskset -c 0,1 build/rel/bench/bench_local_engines
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sched.h>
#include <unistd.h>

#include "support/EventLoop.h"

#include "model/ModelCatalog.h"
#include "model/WordErrorRate.h"
#include "speech/ParakeetRuntime.h"
#include "speech/ParakeetSpeechProvider.h"

using namespace tolvane;
using Clock = std::chrono::steady_clock;

namespace {

const char* const librivoxFolder = "/usr/share/pocketsphinx/test/data/librivox";

const std::vector<std::pair<std::string, std::string>> librivoxTakes{
    {"sense_and_sensibility_01_austen_64kb-0870",
     "And mister John Dashwood had then leisure to consider how much there might be prudently in his power to do "
     "for them."},
    {"sense_and_sensibility_01_austen_64kb-0880", "He was not an ill disposed young man."},
    {"sense_and_sensibility_01_austen_64kb-0890",
     "Unless to be rather cold hearted and rather selfish is to be ill disposed."},
    {"sense_and_sensibility_01_austen_64kb-0920",
     "Had he married a more a amiable woman he might have been made still more respectable than he was."},
    {"sense_and_sensibility_01_austen_64kb-0930", "He might even have been made amiable himself."},
};

const std::vector<std::string> fliteSentences{
    "Please send the quarterly report to the finance team by Friday.",
    "The meeting with the new client has moved to three o'clock tomorrow afternoon.",
    "Remind me to call the dentist and book an appointment for next week.",
};

struct Take {
    std::string set;
    std::string reference;
    QByteArray pcm;
};

QByteArray toRaw(const QString& wav, const QString& raw) {
    QProcess sox;
    sox.start("sox", {wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw});
    if (!sox.waitForFinished(60000) || sox.exitCode() != 0)
        return {};
    QFile file(raw);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The CPU time, in seconds, of this process's children (the runtime) so far.
double childCpuSeconds() {
    double total = 0;
    const QDir tasks("/proc/self/task");
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream children(("/proc/self/task/" + task + "/children").toStdString());
        for (long pid = 0; children >> pid;) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            std::istringstream fields(text.substr(text.rfind(')') + 2));
            std::string field;
            long user = 0, system = 0;
            for (int i = 3; i <= 15 && fields >> field; ++i) {
                if (i == 14)
                    user = std::stol(field);
                if (i == 15)
                    system = std::stol(field);
            }
            total += static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
    }
    return total;
}

std::string asReaderWrites(std::string text) {
    for (std::size_t at; (at = text.find("Mr.")) != std::string::npos;)
        text.replace(at, 3, "mister");
    return text;
}

struct Result {
    std::string transcript;
    double releaseToFinalMs = 0;
    double cpuSeconds = 0;
};

Result dictate(const std::shared_ptr<ParakeetRuntime>& runtime, const Take& take) {
    ParakeetSpeechProvider provider(*catalog::speechModel("local.parakeet-mlx-0.6b-v2"), runtime);
    testing::runTask(provider.start({}, {}), std::chrono::minutes(2));
    const double cpuBefore = childCpuSeconds();
    const auto began = Clock::now();
    constexpr qsizetype frameBytes = 3200; // 100 ms
    for (qsizetype offset = 0; offset < take.pcm.size(); offset += frameBytes) {
        std::this_thread::sleep_until(began + std::chrono::milliseconds(100 * (offset / frameBytes)));
        CapturedAudioFrame frame;
        frame.pcm16LittleEndian = take.pcm.mid(offset, frameBytes);
        frame.sampleCount = frame.pcm16LittleEndian.size() / 2;
        testing::runTask(provider.send(frame));
    }
    std::this_thread::sleep_until(began + std::chrono::milliseconds(take.pcm.size() / 32));
    const auto released = Clock::now();
    Result result;
    try {
        result.transcript = testing::runTask(provider.finish(), std::chrono::minutes(2));
    } catch (const std::exception&) {
        result.transcript.clear(); // nothing heard: every word is missing
    }
    result.releaseToFinalMs = std::chrono::duration<double, std::milli>(Clock::now() - released).count();
    result.cpuSeconds = childCpuSeconds() - cpuBefore;
    return result;
}

struct Row {
    double errors = 0, words = 0, cpu = 0, audio = 0;
    std::vector<double> releases;
    double tenSecondRelease = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    std::vector<Take> takes;
    QByteArray joined;
    for (const auto& [file, reference] : librivoxTakes) {
        Take take{"LibriVox", reference,
                  toRaw(QString("%1/%2.wav").arg(librivoxFolder, QString::fromStdString(file)),
                        folder.path() + "/take.raw")};
        if (take.pcm.isEmpty()) {
            std::cerr << "pocketsphinx-testdata or sox is missing (scripts/install-deps)\n";
            return 1;
        }
        joined += take.pcm;
        takes.push_back(std::move(take));
    }
    for (const auto& sentence : fliteSentences) {
        const QString wav = folder.path() + "/flite.wav";
        QProcess flite;
        flite.start("flite", {"-voice", "slt", "-t", QString::fromStdString(sentence), "-o", wav});
        flite.waitForFinished(60000);
        takes.push_back({"flite", sentence, toRaw(wav, folder.path() + "/take.raw")});
    }
    const Take tenSeconds{"10 s", "", joined.left(16000 * 2 * 10)};

    const QString program = QCoreApplication::applicationDirPath() + "/../src/main";
    struct Engine {
        std::string name;
        std::optional<ParakeetRuntime::Environment> environment;
    } engines[] = {
        {"Whisper tiny.en", ParakeetRuntime::whisperEnvironmentBeside(program, ParakeetRuntime::whisperFolder())},
        {"PocketSphinx", ParakeetRuntime::environmentBeside(program)},
    };
    std::vector<Row> rows;
    for (auto& engine : engines) {
        if (!engine.environment) {
            std::cerr << engine.name << ": no runtime beside " << program.toStdString() << " (or its environment)\n";
            return 1;
        }
        auto runtime = std::make_shared<ParakeetRuntime>([environment = *engine.environment] { return environment; });
        const auto warming = Clock::now();
        testing::runTask(runtime->prepare(ParakeetSpeechProvider::repositoryFor("local.parakeet-mlx-0.6b-v2").value()),
                         std::chrono::minutes(2));
        std::printf("%s: loaded and warmed in %.0f ms\n", engine.name.c_str(),
                    std::chrono::duration<double, std::milli>(Clock::now() - warming).count());
        Row row;
        for (const auto& take : takes) {
            const Result result = dictate(runtime, take);
            const double words = static_cast<double>(normalizedWords(take.reference).size());
            const double rate = wordEditDistance(take.reference, asReaderWrites(result.transcript));
            row.errors += rate * words;
            row.words += words;
            row.cpu += result.cpuSeconds;
            row.audio += static_cast<double>(take.pcm.size()) / 32000.0;
            row.releases.push_back(result.releaseToFinalMs);
            std::printf("  %-8s %5.0f%% %5.0f ms  %s\n", take.set.c_str(), rate * 100, result.releaseToFinalMs,
                        result.transcript.c_str());
        }
        row.tenSecondRelease = dictate(runtime, tenSeconds).releaseToFinalMs;
        rows.push_back(std::move(row));
    }

    std::printf("\n%-16s %8s %8s %14s %14s %16s\n", "engine", "WER", "RTF", "release median", "release worst",
                "10 s take release");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        std::printf("%-16s %7.1f%% %8.3f %11.0f ms %11.0f ms %13.0f ms\n", engines[i].name.c_str(),
                    100 * row.errors / row.words, row.cpu / row.audio, median(row.releases),
                    *std::max_element(row.releases.begin(), row.releases.end()), row.tenSecondRelease);
    }
    const Row& whisper = rows[0];
    const Row& sphinx = rows[1];
    std::printf("%-16s %8.2f %8.2f %14.2f %14.2f %16.2f\n", "ratio W/P", whisper.errors / std::max(sphinx.errors, 1.0),
                (whisper.cpu / whisper.audio) / std::max(sphinx.cpu / sphinx.audio, 1e-9),
                median(whisper.releases) / std::max(median(sphinx.releases), 1e-9),
                *std::max_element(whisper.releases.begin(), whisper.releases.end()) /
                    std::max(*std::max_element(sphinx.releases.begin(), sphinx.releases.end()), 1e-9),
                whisper.tenSecondRelease / std::max(sphinx.tenSecondRelease, 1e-9));
    cpu_set_t usable;
    CPU_ZERO(&usable);
    sched_getaffinity(0, sizeof usable, &usable);
    std::printf("cores: %d usable of %ld; load average at the end: ", CPU_COUNT(&usable),
                sysconf(_SC_NPROCESSORS_ONLN));
    std::ifstream load("/proc/loadavg");
    std::string line;
    std::getline(load, line);
    std::printf("%s\n", line.c_str());
    return 0;
}
