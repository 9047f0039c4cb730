// Arbitrary bytes as a take journal found at start: after a well-formed header (or none), raw
// chunks, or a journal written with arbitrary texts and audio and then cut, flipped or spliced
// by the input. The reader may refuse the file only with TakeJournalError, and whatever it
// keeps must be valid UTF-8 text and whole audio chunks. Anything else escaping is a crash.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "base/Text.h"
#include "storage/TakeJournal.h"
#include "storage/TakeJournalFolder.h"
#include "storage/TakeJournalReader.h"

using namespace tolvane;

namespace {

const CryptoVault& vault() {
    static const CryptoVault instance = CryptoVault::inMemory();
    return instance;
}

const Uuid id = Uuid::fromString("6F1C3B52-8E0A-4C77-9B1D-2A4E5F607182");

// A folder of this run's own, gone with the run.
struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("take-journal-fuzz-" + std::to_string(::getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path& folder() {
    static const Folder made;
    return made.path;
}

Bytes written(FuzzedDataProvider& in) {
    const auto path = TakeJournalFolder::fileFor(folder(), id);
    std::filesystem::remove(path);
    auto journal = TakeJournal::begin(folder(), id, vault(), {Date{}, in.ConsumeRandomLengthString(32), ""});
    const int pieces = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < pieces; ++i)
        journal->appendAudio(toBytes(in.ConsumeRandomLengthString(TakeJournal::audioChunkBytes)));
    if (in.ConsumeBool())
        journal->recordText({in.ConsumeRandomLengthString(64), in.ConsumeRandomLengthString(64),
                             TakeJournal::Road::earlyText, std::nullopt});
    if (in.ConsumeBool())
        journal->recordLanding(InsertionOutcome::pasteboardPaste);
    journal->flushAudio();
    std::ifstream file(path, std::ios::binary);
    Bytes bytes{std::istreambuf_iterator<char>(file), {}};
    journal->discard();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Bytes bytes;
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        bytes = toBytes(in.ConsumeRemainingBytesAsString());
        break;
    case 1:
        bytes =
            toBytes("TOLVANE TAKE JOURNAL 1 " + id.toString() + "\n" + in.ConsumeRemainingBytesAsString());
        break;
    default: {
        bytes = written(in);
        // Cut, flip or splice where the input says.
        while (in.remaining_bytes() > 0 && !bytes.empty()) {
            const auto at = in.ConsumeIntegralInRange<std::size_t>(0, bytes.size() - 1);
            switch (in.ConsumeIntegralInRange(0, 2)) {
            case 0:
                bytes.resize(at);
                break;
            case 1:
                bytes[at] ^= in.ConsumeIntegral<std::uint8_t>();
                break;
            default:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             in.ConsumeIntegral<std::uint8_t>());
            }
        }
    }
    }
    try {
        const TakeJournalContents contents = TakeJournalReader::read(bytes, id, vault());
        if (contents.text && !text::isValidUtf8(contents.text->finalText))
            std::abort();
        if (contents.audio.size() > bytes.size())
            std::abort();
    } catch (const TakeJournalError&) {
    }
    return 0;
}
