// tolvane-speech-runtime: the local speech runtime. Reads one JSON command per line on standard
// input and answers with JSON events on standard output; free text goes to standard error.
#include <cstdio>
#include <iostream>

#include <unistd.h>

#include "speech/runtime/SpeechRuntimeBridge.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tolvane-speech-runtime POCKETSPHINX-MODEL-FOLDER\n";
        return 2;
    }
    tolvane::PocketSphinxRecognizer recognizer{std::filesystem::path(argv[1])};
    tolvane::SpeechRuntimeBridge bridge(recognizer, [](const tolvane::runtime::Event& event) {
        const QByteArray line = tolvane::runtime::encodeLine(event);
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
        std::fflush(stdout);
    });
    bridge.booted();
    tolvane::runtime::LineSplitter lines;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count == 0)
            return 0; // the program went away
        if (count < 0) {
            std::perror("tolvane-speech-runtime: reading commands");
            return 1;
        }
        lines.push(
            QByteArray(buffer, count), [&](QByteArray line) { bridge.handleLine(line); },
            [](qsizetype dropped) { std::cerr << "dropped a command line of " << dropped << " bytes\n"; });
    }
}
