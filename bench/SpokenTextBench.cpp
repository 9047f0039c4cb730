// The on-device transcriber's written text measured on speech: the office-dictation corpus
// under tests/speech/corpus, spoken by flite's voices (each sentence synthesised alone and the
// sentences of a take joined by 0.7 s of silence, the pause a speaker leaves at a full stop;
// flite's own is 0.05 to 0.26 s), and the LibriVox read speech of PocketSphinx's test data.
// For each it reports the share of sentence ends with the right mark, the share of capitals
// right where the word itself was heard right, and the word error rate of the recogniser's own
// text and of the written text (equal: formatting changes no word). "before" is what the user
// got at Clean until now (the recogniser's words through the rule passes), "after" what the
// user gets now. Then the time formatting takes per 100 words (aim: under 1 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "model/WordErrorRate.h"
#include "platform/linux/pocketsphinx/PocketSphinxRecognizer.h"
#include "platform/linux/pocketsphinx/SpokenTextFormatter.h"
#include "polish/DeterministicCleanupEngine.h"

using namespace tolvane;

namespace {

const char* const librivoxFolder = "/usr/share/pocketsphinx/test/data/librivox";

// The LibriVox takes as a reader of the book writes them.
const std::vector<std::pair<std::string, std::string>> librivoxTakes{
    {"sense_and_sensibility_01_austen_64kb-0870", "And mister John Dashwood had then leisure to consider how "
                                                  "much there might be prudently in his power to do "
                                                  "for them."},
    {"sense_and_sensibility_01_austen_64kb-0880", "He was not an ill disposed young man."},
    {"sense_and_sensibility_01_austen_64kb-0890",
     "Unless to be rather cold hearted and rather selfish is to be ill "
     "disposed."},
    {"sense_and_sensibility_01_austen_64kb-0920",
     "Had he married a more a amiable woman he might have been made still more respectable than he was."},
    {"sense_and_sensibility_01_austen_64kb-0930", "He might even have been made amiable himself."},
};

// Gives true only when the program started, ended within 60 s, did not crash and returned exit
// code 0. The wait blocks the caller, and a program still running at the timeout is killed when
// `process` goes out of scope.
bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A file that can't be opened gives an empty array, the same as an empty file, so callers have one
// test for "no audio": isEmpty().
QByteArray readRaw(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Converts a WAV to headerless 16 kHz mono signed 16-bit samples, the format the pause is also
// made in. With no header, clips can be joined by appending bytes.
QByteArray toRaw(const QString& wav, const QString& raw) {
    // Returns before reading when sox fails: `raw` is a path used again for clip after clip, so
    // reading it then could return the samples of an earlier one.
    if (!run("sox", {wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw}))
        return {};
    return readRaw(raw);
}

// Cuts after each '.' or '?' and keeps the mark: "Call Maria. Is she in?" gives "Call Maria." and
// "Is she in?". Words after the last mark are not returned, so a take has to end in one. A full
// stop inside a number or abbreviation cuts as well.
std::vector<std::string> sentencesOf(const std::string& take) {
    std::vector<std::string> sentences;
    std::string current;
    for (char c : take) {
        current += c;
        if (c == '.' || c == '?') {
            // From the second sentence on, `current` begins with the space that followed the
            // previous mark; it is dropped here.
            const auto start = current.find_first_not_of(' ');
            sentences.push_back(current.substr(start == std::string::npos ? 0 : start));
            current.clear();
        }
    }
    return sentences;
}

// The voice gets no marks and no capitals: "Yes, call Maria." is spoken from "yes call maria". The
// silence between sentences therefore comes from the pause that BM_CorpusFigures inserts, not from
// punctuation.
std::string spokenForm(const std::string& sentence) {
    std::string spoken;
    for (char c : sentence)
        if (c != '.' && c != '?' && c != ',')
            spoken += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return spoken;
}

// Splits on any whitespace and never returns an empty word, which Tally::add relies on when it
// calls back() and front() on the words.
std::vector<std::string> tokens(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// The form in which two words count as the same word: closing marks off, lower case, so
// "Thursday." equals "thursday". Marks inside the word stay, and a token made only of marks
// becomes empty.
std::string keyOf(std::string token) {
    while (!token.empty() && (token.back() == '.' || token.back() == '?' || token.back() == ','))
        token.pop_back();
    for (char& c : token)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return token;
}

// Like keyOf but with the case kept. Once two words have equal keys, a difference between their
// bare forms can only be one of capitals: "Maria," and "maria" share a key but not a bare form.
std::string bare(std::string token) {
    while (!token.empty() && (token.back() == '.' || token.back() == '?' || token.back() == ','))
        token.pop_back();
    return token;
}

// Reference token index → hypothesis token index (match or substitution), by edit distance.
std::vector<int> alignment(const std::vector<std::string>& reference,
                           const std::vector<std::string>& hypothesis) {
    const std::size_t n = reference.size();
    const std::size_t m = hypothesis.size();
    // cost[i][j] is the fewest edits that turn the first i reference words into the first j heard
    // ones. Row 0 and column 0 stand for the empty text, hence the extra one in each direction.
    std::vector<std::vector<int>> cost(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = 0; i <= n; ++i)
        cost[i][0] = static_cast<int>(i);
    for (std::size_t j = 0; j <= m; ++j)
        cost[0][j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j)
            cost[i][j] = std::min(
                {cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                 cost[i - 1][j - 1] + (keyOf(reference[i - 1]) == keyOf(hypothesis[j - 1]) ? 0 : 1)});
    // -1 marks a reference word with no counterpart. It stays for words the recogniser dropped,
    // including those left over when the hypothesis runs out first.
    std::vector<int> aligned(n, -1);
    std::size_t i = n;
    std::size_t j = m;
    // Walks back from the full texts to the start. For "we can go" heard as "we go", "go" pairs
    // with index 1, "can" has no partner and "we" pairs with index 0, giving {0, -1, 1}.
    while (i > 0 && j > 0) {
        const int diagonal =
            cost[i - 1][j - 1] + (keyOf(reference[i - 1]) == keyOf(hypothesis[j - 1]) ? 0 : 1);
        // The diagonal is tried first, so on equal cost two words are paired, even as a
        // substitution, rather than one dropped and another inserted.
        if (cost[i][j] == diagonal) {
            aligned[i - 1] = static_cast<int>(j - 1);
            --i;
            --j;
        } else if (cost[i][j] == cost[i - 1][j] + 1) {
            --i;
        } else {
            --j;
        }
    }
    return aligned;
}

// Running sums over the takes of one voice or source. add() fills the mark and capital counts;
// measure() raises `takes` and the two error sums, which print() divides by `takes`, so at least
// one take must be counted before printing.
struct Tally {
    int sentenceEnds = 0;
    int marksRight = 0;
    int extraMarks = 0;
    int startsHeard = 0;
    int startsRight = 0;
    int namesHeard = 0; // names, "I", weekdays and months heard as the right word
    int namesRight = 0;
    int wrongCapitals = 0;
    double werPlain = 0;
    double werWritten = 0;
    int takes = 0;

    // Judges marks and capitals word by word along the alignment. For "We met. Maria left."
    // written as "We met maria left." it counts two sentence ends with one mark right, and two
    // starts heard with one right.
    void add(const std::string& reference, const std::string& written) {
        const auto ref = tokens(reference);
        const auto hyp = tokens(written);
        const auto aligned = alignment(ref, hyp);
        bool sentenceStart = true;
        // Flags the written words paired with a reference sentence end. A mark on one of them is
        // never counted as extra, even when it is the wrong one.
        std::vector<bool> endsThere(hyp.size(), false);
        for (std::size_t i = 0; i < ref.size(); ++i) {
            const char last = ref[i].back();
            const bool ends = last == '.' || last == '?';
            const int j = aligned[i];
            // An end counts even if its word was not heard (j is -1), so dropped words lower the
            // share of marks. Capitals are judged only on words that were heard.
            if (ends) {
                ++sentenceEnds;
                if (j >= 0) {
                    endsThere[static_cast<std::size_t>(j)] = true;
                    // The mark itself must match: a full stop where the reference asks a question
                    // is not right.
                    marksRight += hyp[static_cast<std::size_t>(j)].back() == last;
                }
            }
            // The alignment also pairs substituted words, so the keys are compared again before
            // capitals are judged.
            const bool heard = j >= 0 && keyOf(ref[i]) == keyOf(hyp[static_cast<std::size_t>(j)]);
            const bool capital = std::isupper(static_cast<unsigned char>(ref[i].front()));
            if (heard) {
                const bool right = bare(ref[i]) == bare(hyp[static_cast<std::size_t>(j)]);
                // Each heard word falls into one class only. A name that opens a sentence counts
                // as a start, since it would need its capital anyway.
                if (sentenceStart) {
                    ++startsHeard;
                    startsRight += right;
                } else if (capital) {
                    ++namesHeard;
                    namesRight += right;
                } else {
                    // Here the reference word begins without a capital, so a difference in case is
                    // one the writer would not have made.
                    wrongCapitals += !right;
                }
            }
            // Follows the reference, not the written text, so a missing or extra mark does not
            // shift which words count as starts.
            sentenceStart = ends;
        }
        for (std::size_t j = 0; j < hyp.size(); ++j) {
            const char last = hyp[j].back();
            extraMarks += (last == '.' || last == '?') && !endsThere[j];
        }
    }

    void print(const std::string& name) const {
        // Gives 0 rather than dividing by zero when nothing was counted. 100.0 comes first to keep
        // the division out of integers: 3 of 4 is 75.0.
        auto share = [](int right, int all) { return all ? 100.0 * right / all : 0.0; };
        std::printf(
            "%-28s takes %3d  marks right %5.1f%% (%d/%d, %d extra)  sentence starts %5.1f%% (%d/%d)  "
            "names/I/days %5.1f%% (%d/%d)  wrong capitals %d  WER plain %.3f written %.3f\n",
            name.c_str(), takes, share(marksRight, sentenceEnds), marksRight, sentenceEnds, extraMarks,
            share(startsRight, startsHeard), startsRight, startsHeard, share(namesRight, namesHeard),
            namesRight, namesHeard, wrongCapitals, werPlain / takes, werWritten / takes);
    }
};

// Both the "before" and the "after" text go through these passes, so the two lines differ only by
// the formatter's work.
std::string atClean(const std::string& text) {
    return DeterministicCleanupEngine::repairPunctuationSpacing(
        DeterministicCleanupEngine::removeSpeechFillers(text));
}

// `pcm` holds headerless samples as toRaw makes them, and is empty if the conversion failed.
struct Take {
    std::string reference;
    QByteArray pcm;
};

// Each take is recognised once, and both texts come from that one stream: finish() gives the
// written text, then bestPath() the words behind it. A difference between the two printed lines
// can't come from a second recognition.
void measure(PocketSphinxRecognizer& recognizer, const std::string& name, const std::vector<Take>& takes) {
    Tally before;
    Tally after;
    for (const auto& take : takes) {
        auto stream = recognizer.openStream();
        stream->process(take.pcm);
        const std::string written = stream->finish();
        const std::string plain = plainSpokenText(stream->bestPath());
        stream.reset();
        before.add(take.reference, atClean(plain));
        after.add(take.reference, atClean(written));
        if (std::getenv("TOLVANE_SPOKEN_TEXT_DETAIL"))
            std::printf("  %s\n  %s\n", take.reference.c_str(), atClean(written).c_str());
        // Both tallies receive the same error figures, measured on the texts before atClean, so
        // removing fillers does not change them. They are averaged per take, a short take weighing
        // as much as a long one.
        for (Tally* tally : {&before, &after}) {
            ++tally->takes;
            tally->werPlain += wordEditDistance(take.reference, plain);
            tally->werWritten += wordEditDistance(take.reference, written);
        }
    }
    before.print(name + " before");
    after.print(name + " after");
}

// Produces printed figures rather than a useful timing: the measured time includes synthesis,
// conversion and recognition.
void BM_CorpusFigures(benchmark::State& state) {
    PocketSphinxRecognizer recognizer;
    QTemporaryDir folder;
    std::ifstream corpus(TOLVANE_SPEECH_CORPUS);
    std::vector<std::string> references;
    // One take per line; blank lines and those starting with '#' are skipped.
    for (std::string line; std::getline(corpus, line);)
        if (!line.empty() && line.front() != '#')
            references.push_back(line);
    if (references.empty() || recognizer.assetStatus("en-US") != RecognizerAssetStatus::installed ||
        QStandardPaths::findExecutable("flite").isEmpty() ||
        QStandardPaths::findExecutable("sox").isEmpty()) {
        state.SkipWithError("needs the corpus, flite, sox and the PocketSphinx model (scripts/install-deps)");
        return;
    }
    const QString pause = folder.path() + "/pause.raw";
    run("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", pause,
                "trim", "0", "0.7"});
    // 0.7 s at 16,000 samples of 2 bytes is 22,400 bytes.
    const QByteArray silence = readRaw(pause);
    for (auto _ : state) {
        recognizer.transcribe(silence + silence); // loads the model once, as the application's warm-up does
        for (const char* voice : {"slt", "awb", "rms", "kal"}) {
            std::vector<Take> takes;
            for (const auto& reference : references) {
                Take take{reference, {}};
                for (const auto& sentence : sentencesOf(reference)) {
                    const QString wav = folder.path() + "/sentence.wav";
                    run("flite",
                        {"-voice", voice, "-t", QString::fromStdString(spokenForm(sentence)), "-o", wav});
                    // The pause goes between sentences only, so a take neither begins nor ends
                    // with it.
                    if (!take.pcm.isEmpty())
                        take.pcm += silence;
                    take.pcm += toRaw(wav, folder.path() + "/sentence.raw");
                }
                takes.push_back(std::move(take));
            }
            // The first take after loading is heard again once the speaker is measured.
            recognizer.transcribe(takes.front().pcm);
            measure(recognizer, std::string("flite ") + voice, takes);
        }
        std::vector<Take> librivox;
        for (const auto& [file, reference] : librivoxTakes)
            librivox.push_back(
                {reference, toRaw(QString("%1/%2.wav").arg(librivoxFolder, QString::fromStdString(file)),
                                  folder.path() + "/librivox.raw")});
        // The first clip stands for the whole set: if it gave no samples, a note is printed and
        // the flite figures above still hold.
        if (!librivox.front().pcm.isEmpty())
            measure(recognizer, "LibriVox (real speech)", librivox);
        else
            std::printf("LibriVox read speech: pocketsphinx-testdata is not installed\n");
    }
}
// A single iteration, because another would run the whole corpus again and print every line twice.
BENCHMARK(BM_CorpusFigures)->Unit(benchmark::kSecond)->Iterations(1);

// Times formatSpokenText alone on a hand-built path of 100 words, with no audio or recogniser
// involved. Reading the word list is timed once beforehand and reported as a counter.
void BM_FormatHundredWords(benchmark::State& state) {
    const auto started = std::chrono::steady_clock::now();
    const auto read = ProperNameLexicon::fromWordList(ProperNameLexicon::defaultWordList());
    state.counters["wordListReadMilliseconds"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    state.counters["wordListNames"] = static_cast<double>(read.size());
    const auto names = ProperNameLexicon::installed();
    const std::string spoken =
        "okay can we move the meeting with sarah to thursday afternoon i think michael "
        "is in boston until the fifteenth of october";
    // Frames run on without gaps and both bounds are inclusive: the opening marker takes 0 to 9,
    // the first word 10 to 34, the next starts at 35.
    std::vector<RecognizedWord> path{{"<s>", 0, 9}};
    int frame = 10;
    std::size_t words = 0;
    while (words < 100) {
        std::istringstream in(spoken);
        // The phrase has 22 words, so the count is reached 12 words into the fifth pass, and the
        // inner test stops it there.
        for (std::string word; words < 100 && in >> word; ++words) {
            path.push_back({word, frame, frame + 24});
            frame += 25;
        }
        // A 70-frame silence closes each pass, giving the formatter pauses to work with: the first
        // runs from 560 to 629.
        path.push_back({"<sil>", frame, frame + 69});
        frame += 70;
    }
    path.push_back({"</s>", frame, frame + 9});
    SpokenTextOptions options;
    // `options` holds a plain pointer, so `names` has to stay in scope until the loop ends.
    options.names = names.get();
    options.userForms = {"Acme", "iPhone", "New York", "Tolvane", "Kubernetes"};
    for (auto _ : state)
        benchmark::DoNotOptimize(formatSpokenText(path, options));
}
BENCHMARK(BM_FormatHundredWords)->Unit(benchmark::kMicrosecond);

} // namespace

// Written out instead of BENCHMARK_MAIN so that the Qt application object exists before the
// benchmarks start their QProcess children, and outlives them.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
