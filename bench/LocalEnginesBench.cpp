// The on-device engines side by side, in one run, on the same recordings: Whisper (tiny.en through
// CTranslate2, int8) through the local runtime as the program drives it, Whisper decoding each
// whole file directly (the library's own long-form decode: what the model can do), and
// PocketSphinx through the same runtime protocol. Each take is fed at the pace it was spoken, in
// 50 ms frames, as the microphone would; then the key is "released".
// Per engine: word error rate (the project's WordErrorRate; Whisper's "Mr." counted as the
// reader's "mister"), release to final text (median and 95th percentile; for the direct decode,
// the decode of the whole file), the runtime's CPU while the key is held (cores busy), and the
// ratios pipeline / direct and Whisper / PocketSphinx. Then Whisper on takes let go in mid-word
// (the clips joined, cut 8 to 20 s in): release to final, the audio its decodes went through
// after the release, and the ratio to one direct decode of the same audio.
// First of all, while the runtime has only just loaded, Whisper on takes released 0.3 s after
// their speech ends (the speaker's pause before letting go; the recording's own quiet where it
// has that much, silence where it has not): release to final (median, the slowest and the
// session's first take apart) and the word error rate, for the synthetic sentences (to tune on)
// and the read speech (to report on) apart, and the runtime's CPU-seconds while a 30-second take
// is held. --pause-only runs that alone.
//
// Usage: bench_local_engines [--clips FOLDER] [--spinners N] [--pause-only]
//   FOLDER holds 16 kHz mono 16-bit WAV clips and references.tsv, one "file<TAB>reference" a
//   line; without it, the built-in clips (LibriVox read speech of PocketSphinx's test data, a few
//   office sentences spoken by flite, and ten seconds of the LibriVox clips joined).
//   --spinners N runs N niced busy processes beside it, as a computer busy with other work.
// Run it on two cores with: taskset -c 0,1 build/rel/bench/bench_local_engines
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <span>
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

#include "base/audio/SpeechPresence.h"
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
    std::string name;
    std::string reference;
    QByteArray pcm;
    QString wav; // the 16 kHz file the direct decode reads
};

bool writeWav(const QString& path, const QByteArray& pcm) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const auto u32 = [](std::uint32_t v) {
        return QByteArray(reinterpret_cast<const char*>(&v), 4);
    };
    const auto u16 = [](std::uint16_t v) {
        return QByteArray(reinterpret_cast<const char*>(&v), 2);
    };
    QByteArray header = "RIFF" + u32(static_cast<std::uint32_t>(36 + pcm.size())) + "WAVEfmt " + u32(16) + u16(1) +
                        u16(1) + u32(16000) + u32(32000) + u16(2) + u16(16) + "data" +
                        u32(static_cast<std::uint32_t>(pcm.size()));
    return file.write(header + pcm) == header.size() + pcm.size();
}

QByteArray toRaw(const QString& wav, const QString& raw) {
    QProcess sox;
    sox.start("sox", {wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw});
    if (!sox.waitForFinished(60000) || sox.exitCode() != 0)
        return {};
    QFile file(raw);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The built-in clips, written as 16 kHz files into `folder`.
std::vector<Take> builtInTakes(const QString& folder) {
    std::vector<Take> takes;
    QByteArray joined;
    for (const auto& [file, reference] : librivoxTakes) {
        Take take{file, reference,
                  toRaw(QString("%1/%2.wav").arg(librivoxFolder, QString::fromStdString(file)), folder + "/take.raw"),
                  {}};
        if (take.pcm.isEmpty()) {
            std::cerr << "pocketsphinx-testdata or sox is missing (scripts/install-deps)\n";
            return {};
        }
        joined += take.pcm;
        takes.push_back(std::move(take));
    }
    int n = 0;
    for (const auto& sentence : fliteSentences) {
        const QString wav = folder + "/flite.wav";
        QProcess flite;
        flite.start("flite", {"-voice", "slt", "-t", QString::fromStdString(sentence), "-o", wav});
        flite.waitForFinished(60000);
        takes.push_back({"flite-" + std::to_string(++n), sentence, toRaw(wav, folder + "/take.raw"), {}});
    }
    // Ten seconds of the joined clips: its reference is only what those seconds hold, so it is
    // timed but not scored.
    takes.push_back({"10 s joined", "", joined.left(16000 * 2 * 10), {}});
    for (std::size_t i = 0; i < takes.size(); ++i) {
        takes[i].wav = folder + "/builtin-" + QString::number(i) + ".wav";
        writeWav(takes[i].wav, takes[i].pcm);
    }
    return takes;
}

// The clips joined and cut at moments loud with speech, `seconds` into them: takes let go in
// mid-word. Timed, not scored (no reference holds a cut word).
std::vector<Take> midSpeechTakes(const std::vector<Take>& takes, const QString& folder) {
    QByteArray joined;
    for (const auto& take : takes)
        joined += take.pcm;
    const auto* samples = reinterpret_cast<const std::int16_t*>(joined.constData());
    const qsizetype count = joined.size() / 2;
    std::vector<Take> cut;
    for (const int seconds : {8, 12, 16, 20}) {
        qsizetype end = 16000 * seconds;
        // On until the last 100 ms are speech, not a pause between words.
        for (; end < count; end += 160) {
            double power = 0;
            for (qsizetype i = end - 1600; i < end; ++i)
                power += static_cast<double>(samples[i]) * samples[i];
            if (std::sqrt(power / 1600) > 0.05 * 32768)
                break;
        }
        if (end >= count)
            break;
        Take take{std::to_string(seconds) + " s, let go mid-word", "", joined.left(end * 2),
                  folder + "/mid-" + QString::number(seconds) + ".wav"};
        writeWav(take.wav, take.pcm);
        cut.push_back(std::move(take));
    }
    return cut;
}

// `take` let go `pause` after its speech ends, by the program's measure: cut in its own quiet, or
// followed by silence where the recording stops sooner.
Take releasedAfterPause(const Take& take, std::chrono::milliseconds pause) {
    SpeechPresence presence;
    presence.addBytes(std::span(reinterpret_cast<const std::uint8_t*>(take.pcm.constData()),
                                static_cast<std::size_t>(take.pcm.size())));
    const qsizetype bytes = (presence.speechEndMilliseconds() + pause.count()) * 32;
    Take released = take;
    released.pcm = take.pcm.left(bytes);
    released.pcm.append(QByteArray(std::max<qsizetype>(0, bytes - released.pcm.size()), '\0'));
    return released;
}

// The clips of `folder` as its references.tsv lists them.
std::vector<Take> folderTakes(const QString& folder) {
    std::ifstream list((folder + "/references.tsv").toStdString());
    if (!list) {
        std::cerr << folder.toStdString() << "/references.tsv cannot be read\n";
        return {};
    }
    std::vector<Take> takes;
    for (std::string line; std::getline(list, line);) {
        const auto tab = line.find('\t');
        if (line.empty() || line.starts_with('#') || tab == std::string::npos)
            continue;
        const QString wav = folder + "/" + QString::fromStdString(line.substr(0, tab));
        QFile file(wav);
        if (!file.open(QIODevice::ReadOnly)) {
            std::cerr << wav.toStdString() << " cannot be read\n";
            return {};
        }
        const QByteArray bytes = file.readAll();
        const qsizetype data = bytes.indexOf("data");
        if (bytes.size() < 44 || data < 0 || bytes.mid(22, 2) != QByteArray("\x01\x00", 2) ||
            bytes.mid(24, 4) != QByteArray("\x80\x3e\x00\x00", 4) || bytes.mid(34, 2) != QByteArray("\x10\x00", 2)) {
            std::cerr << wav.toStdString() << " is not 16 kHz mono 16-bit audio\n";
            return {};
        }
        takes.push_back({line.substr(0, tab), line.substr(tab + 1), bytes.mid(data + 8), wav});
    }
    return takes;
}

// The busy processes started beside the runtime: children too, but not the runtime's work.
std::set<long> spinnerPids;

// The CPU time, in seconds, of this process's children (the runtime) so far.
double childCpuSeconds() {
    double total = 0;
    const QDir tasks("/proc/self/task");
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream children(("/proc/self/task/" + task + "/children").toStdString());
        for (long pid = 0; children >> pid;) {
            if (spinnerPids.contains(pid))
                continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            if (text.find(')') == std::string::npos)
                continue;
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
    double heldCpuSeconds = 0; // the runtime's CPU time while the key was held
    double heldCores = 0; // the same over the time held
    double decodedAfterReleaseSeconds = 0; // audio the runtime's decodes went through after it
};

Result dictate(const std::shared_ptr<ParakeetRuntime>& runtime, const Take& take) {
    ParakeetSpeechProvider provider(*catalog::speechModel("local.parakeet-mlx-0.6b-v2"), runtime);
    testing::runTask(provider.start({}, {}), std::chrono::minutes(2));
    const double cpuBefore = childCpuSeconds();
    const auto began = Clock::now();
    constexpr qsizetype frameBytes = 1600; // 50 ms, the capture's cadence
    for (qsizetype offset = 0; offset < take.pcm.size(); offset += frameBytes) {
        std::this_thread::sleep_until(began + std::chrono::milliseconds(50 * (offset / frameBytes)));
        CapturedAudioFrame frame;
        frame.pcm16LittleEndian = take.pcm.mid(offset, frameBytes);
        frame.sampleCount = frame.pcm16LittleEndian.size() / 2;
        testing::runTask(provider.send(frame), std::chrono::minutes(10));
    }
    std::this_thread::sleep_until(began + std::chrono::milliseconds(take.pcm.size() / 32));
    const auto released = Clock::now();
    const auto workedBy = [&provider] {
        const auto backlog = provider.decodingBacklog();
        return backlog ? std::chrono::duration<double>(backlog->decodedAudio).count() : 0.0;
    };
    const double workedAtRelease = workedBy();
    Result result;
    result.heldCpuSeconds = childCpuSeconds() - cpuBefore;
    result.heldCores =
        result.heldCpuSeconds / std::max(std::chrono::duration<double>(released - began).count(), 1e-3);
    try {
        result.transcript = testing::runTask(provider.finish(), std::chrono::minutes(10));
    } catch (const std::exception&) {
        result.transcript.clear(); // nothing heard: every word is missing
    }
    result.releaseToFinalMs = std::chrono::duration<double, std::milli>(Clock::now() - released).count();
    result.decodedAfterReleaseSeconds = workedBy() - workedAtRelease;
    return result;
}

struct Row {
    std::string name;
    double errors = 0, words = 0;
    std::vector<double> releases, held;
    bool hasCpu = true;
};

double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}
double median(const std::vector<double>& values) { return percentile(values, 0.5); }

void score(Row& row, const Take& take, const std::string& transcript, double releaseMs, std::optional<double> held) {
    const double words = static_cast<double>(normalizedWords(take.reference).size());
    const double rate = take.reference.empty() ? 0 : wordEditDistance(take.reference, asReaderWrites(transcript));
    row.errors += rate * words;
    row.words += words;
    row.releases.push_back(releaseMs);
    if (held)
        row.held.push_back(*held);
    std::printf("  %-28s %5.0f%% %7.0f ms  %s\n", take.name.c_str(), rate * 100, releaseMs,
                transcript.substr(0, 90).c_str());
    std::fflush(stdout);
}

// Whisper decoding each file whole in one process, as the runtime script's own transcriber.
bool directWhisper(const ParakeetRuntime::Environment& environment, const std::vector<Take>& takes, Row& row) {
    QStringList arguments = ParakeetRuntime::whisperArguments(environment.bridge) << "--whole" << "--transcribe";
    for (const auto& take : takes)
        arguments << take.wav;
    QProcess decode;
    decode.start(environment.interpreter, arguments);
    if (!decode.waitForFinished(-1) || decode.exitCode() != 0) {
        std::cerr << "the direct decode failed: " << decode.readAllStandardError().toStdString() << "\n";
        return false;
    }
    const QList<QByteArray> lines = decode.readAllStandardOutput().split('\n');
    for (std::size_t i = 0; i < takes.size(); ++i) {
        const QByteArray line = i < static_cast<std::size_t>(lines.size()) ? lines[static_cast<qsizetype>(i)] : "";
        const qsizetype tab = line.indexOf('\t');
        score(row, takes[i], line.mid(tab + 1).toStdString(), line.left(tab).toDouble() * 1000, std::nullopt);
    }
    row.hasCpu = false;
    return true;
}

// Takes released 0.3 s after their speech ends, on a runtime that has only just loaded: the
// session's first take is among them. Prints its table; false when a set has no take.
bool releasedAfterPause(const std::shared_ptr<ParakeetRuntime>& runtime, const std::vector<Take>& takes) {
    struct Set {
        std::string name;
        Row row;
        std::optional<double> first;
    };
    Set sets[] = {{"synthetic sentences", {}, {}}, {"read speech", {}, {}}};
    std::printf("Whisper pipeline: takes released 0.3 s after the speech ends\n");
    std::optional<std::pair<Take, Result>> firstOfSession;
    QByteArray joined;
    for (const auto& take : takes) {
        if (take.reference.empty())
            continue;
        joined += take.pcm;
        Set& set = sets[take.name.starts_with("flite") ? 0 : 1];
        const Take released = releasedAfterPause(take, std::chrono::milliseconds(300));
        const Result result = dictate(runtime, released);
        score(set.row, take, result.transcript, result.releaseToFinalMs, result.heldCpuSeconds);
        std::printf("    %.2f CPU-seconds while held\n", result.heldCpuSeconds);
        if (!firstOfSession) {
            set.first = result.releaseToFinalMs;
            firstOfSession.emplace(released, result);
        }
    }
    // The first take once more, on the runtime every take has warmed: what is left of the
    // difference is the session's first take's own, not its clip's.
    if (firstOfSession) {
        const auto& [take, first] = *firstOfSession;
        const Result again = dictate(runtime, take);
        std::printf("  the session's first take, %s: %.0f ms and %.2f CPU-seconds while held; again at the "
                    "end: %.0f ms and %.2f CPU-seconds\n",
                    take.name.c_str(), first.releaseToFinalMs, first.heldCpuSeconds, again.releaseToFinalMs,
                    again.heldCpuSeconds);
    }
    // Thirty seconds of the clips one after another, held to the end and let go after a pause.
    Take held{"30 s joined", "", joined.left(16000 * 2 * 30), {}};
    held.pcm.append(QByteArray(std::max<qsizetype>(0, 16000 * 2 * 30 - held.pcm.size()), '\0'));
    const Result thirty = dictate(runtime, releasedAfterPause(held, std::chrono::milliseconds(300)));
    std::printf("  %-28s %7.0f ms, %.2f CPU-seconds while held\n", held.name.c_str(), thirty.releaseToFinalMs,
                thirty.heldCpuSeconds);

    std::printf("\n| released 0.3 s after the speech | takes | WER | release→final median | slowest "
                "| session's first take | CPU-seconds while held (median a take) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    for (const Set& set : sets) {
        if (set.row.releases.empty())
            return false;
        char first[16] = "–";
        if (set.first)
            std::snprintf(first, sizeof first, "%.0f ms", *set.first);
        std::printf("| %s | %zu | %.1f %% | %.0f ms | %.0f ms | %s | %.2f |\n", set.name.c_str(),
                    set.row.releases.size(), 100 * set.row.errors / set.row.words, median(set.row.releases),
                    percentile(set.row.releases, 1.0), first, median(set.row.held));
    }
    std::printf("| 30 s take held | 1 | – | %.0f ms | | | %.2f (%.2f cores) |\n\n", thirty.releaseToFinalMs,
                thirty.heldCpuSeconds, thirty.heldCores);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QString clips;
    int spinnerCount = 0;
    bool pauseOnly = false;
    const QStringList arguments = application.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--clips" && i + 1 < arguments.size())
            clips = arguments[++i];
        else if (arguments[i] == "--spinners" && i + 1 < arguments.size())
            spinnerCount = arguments[++i].toInt();
        else if (arguments[i] == "--pause-only")
            pauseOnly = true;
        else {
            std::cerr << "usage: bench_local_engines [--clips FOLDER] [--spinners N] [--pause-only]\n";
            return 2;
        }
    }
    QTemporaryDir folder;
    const std::vector<Take> takes = clips.isEmpty() ? builtInTakes(folder.path()) : folderTakes(clips);
    if (takes.empty())
        return 1;

    std::vector<std::unique_ptr<QProcess>> spinners;
    for (int i = 0; i < spinnerCount; ++i) {
        auto spinner = std::make_unique<QProcess>();
        spinner->start("nice", {"-n", "19", "sh", "-c", "while :; do :; done"});
        spinner->waitForStarted();
        spinnerPids.insert(static_cast<long>(spinner->processId()));
        spinners.push_back(std::move(spinner));
    }

    const QString program = QCoreApplication::applicationDirPath() + "/../src/main";
    const auto whisper = ParakeetRuntime::whisperEnvironmentBeside(program, ParakeetRuntime::whisperFolder());
    const auto sphinx = ParakeetRuntime::environmentBeside(program);
    if (!whisper || !sphinx) {
        std::cerr << "no " << (whisper ? "PocketSphinx" : "Whisper") << " runtime beside " << program.toStdString()
                  << " (or its environment)\n";
        return 1;
    }
    const std::vector<Take> midSpeech = midSpeechTakes(takes, folder.path());
    Row released{"Whisper pipeline, let go mid-word", 0, 0, {}, {}, true};
    std::vector<double> decodedAfterRelease;
    std::vector<Row> rows;
    for (const auto& [name, environment] :
         {std::pair{std::string("Whisper pipeline"), *whisper}, std::pair{std::string("PocketSphinx"), *sphinx}}) {
        // clang 14 cannot capture a structured binding: the lambda holds a copy of its own.
        auto runtime = std::make_shared<ParakeetRuntime>([environment = environment] { return environment; });
        const auto warming = Clock::now();
        testing::runTask(runtime->prepare(ParakeetSpeechProvider::repositoryFor("local.parakeet-mlx-0.6b-v2").value()),
                         std::chrono::minutes(2));
        std::printf("%s: loaded and warmed in %.0f ms\n", name.c_str(),
                    std::chrono::duration<double, std::milli>(Clock::now() - warming).count());
        if (environment.bridge == whisper->bridge) {
            if (!releasedAfterPause(runtime, takes))
                return 1;
            if (pauseOnly)
                return 0;
        }
        Row row{name, 0, 0, {}, {}, true};
        for (const auto& take : takes) {
            const Result result = dictate(runtime, take);
            score(row, take, result.transcript, result.releaseToFinalMs, result.heldCores);
        }
        rows.push_back(std::move(row));
        if (environment.bridge != whisper->bridge)
            continue;
        std::printf("%s: takes let go in mid-speech\n", name.c_str());
        for (const auto& take : midSpeech) {
            const Result result = dictate(runtime, take);
            score(released, take, result.transcript, result.releaseToFinalMs, result.heldCores);
            std::printf("    %.1f s of audio decoded after the release, of %.1f s taken\n",
                        result.decodedAfterReleaseSeconds, static_cast<double>(take.pcm.size()) / 32000);
            decodedAfterRelease.push_back(result.decodedAfterReleaseSeconds);
        }
    }
    std::printf("Whisper direct: each file decoded whole\n");
    Row direct{"Whisper direct", 0, 0, {}, {}, false};
    if (!directWhisper(*whisper, takes, direct))
        return 1;
    rows.insert(rows.begin() + 1, std::move(direct));
    std::printf("Whisper direct: each mid-speech take decoded whole\n");
    Row midDirect{"Whisper direct, let go mid-word", 0, 0, {}, {}, false};
    if (!directWhisper(*whisper, midSpeech, midDirect))
        return 1;
    for (auto& spinner : spinners) {
        spinner->kill();
        spinner->waitForFinished();
    }

    std::printf("\n| engine | WER | release→final median | release→final p95 | CPU while held (cores) |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (const Row& row : rows) {
        char cores[16] = "–";
        if (row.hasCpu)
            std::snprintf(cores, sizeof cores, "%.2f", median(row.held));
        std::printf("| %s | %.1f %% | %.0f ms | %.0f ms | %s |\n", row.name.c_str(), 100 * row.errors / row.words,
                    median(row.releases), percentile(row.releases, 0.95), cores);
    }
    const Row& pipeline = rows[0];
    const Row& whole = rows[1];
    const Row& pocket = rows[2];
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("| pipeline / direct | %.2f | %.2f | %.2f | |\n", ratio(pipeline.errors, whole.errors),
                ratio(median(pipeline.releases), median(whole.releases)),
                ratio(percentile(pipeline.releases, 0.95), percentile(whole.releases, 0.95)));
    std::printf("| Whisper / PocketSphinx | %.2f | %.2f | %.2f | %.2f |\n", ratio(pipeline.errors, pocket.errors),
                ratio(median(pipeline.releases), median(pocket.releases)),
                ratio(percentile(pipeline.releases, 0.95), percentile(pocket.releases, 0.95)),
                ratio(median(pipeline.held), median(pocket.held)));
    std::printf("\n| let go in mid-speech | release→final median | p95 | audio decoded after release (median) "
                "| one direct decode (median) | release→final / direct |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    std::printf("| Whisper pipeline | %.0f ms | %.0f ms | %.1f s | %.0f ms | %.2f |\n", median(released.releases),
                percentile(released.releases, 0.95), median(decodedAfterRelease), median(midDirect.releases),
                ratio(median(released.releases), median(midDirect.releases)));
    cpu_set_t usable;
    CPU_ZERO(&usable);
    sched_getaffinity(0, sizeof usable, &usable);
    std::printf("\n%zu clips; %d spinners; cores: %d usable of %ld; load average at the end: ", takes.size(),
                spinnerCount, CPU_COUNT(&usable), sysconf(_SC_NPROCESSORS_ONLN));
    std::ifstream load("/proc/loadavg");
    std::string line;
    std::getline(load, line);
    std::printf("%s\n", line.c_str());
    return 0;
}
