// The local runtime's output as arbitrary chunks through the line splitter and event decoder,
// and the same bytes through the runtime executable's command reader.
#include <cstddef>
#include <cstdint>

#include "speech/LocalRuntimeProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    tolvane::runtime::LineSplitter events, commands;
    // The first byte picks the chunk size, so lines are split across reads in many ways.
    const qsizetype chunk = size ? (data[0] % 64) + 1 : 1;
    for (qsizetype offset = 0; offset < bytes.size(); offset += chunk) {
        const QByteArray piece = bytes.mid(offset, chunk);
        events.push(piece, [](QByteArray line) { (void)tolvane::runtime::decodeEvent(line.toStdString()); });
        commands.push(piece, [](QByteArray line) {
            if (auto command = tolvane::runtime::decodeCommand(line.toStdString()); command && command->pcm16)
                (void)QByteArray::fromBase64Encoding(QByteArray::fromStdString(*command->pcm16),
                                                     QByteArray::AbortOnBase64DecodingErrors);
        });
    }
    return 0;
}
