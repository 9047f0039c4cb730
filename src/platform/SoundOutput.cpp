/*
 * Finds the sample data in a WAV file held in memory and describes its layout. The parser checks
 * the file header, then walks the chunks in order: a format chunk fills in the description, and
 * the first data chunk ends the walk with its samples added. Lengths read from the file are
 * checked against the bytes present before they are used to read or to move on.
 */
#include "platform/SoundOutput.h"

#include <cstring>

namespace tolvane {

namespace {

// Assembles a little-endian number byte by byte, so neither the alignment of the pointer nor the
// machine's byte order matters: 44 AC 00 00 gives 44100. The caller must have four bytes
// available.
std::uint32_t readU32(const char* at) {
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint16_t readU16(const char* at) {
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

constexpr std::uint16_t integerPcm = 1;
constexpr std::uint16_t floatPcm = 3;

} // namespace

std::optional<PcmWav> parsePcmWav(const QByteArray& wav) {
    const char* data = wav.constData();
    const std::size_t size = static_cast<std::size_t>(wav.size());
    // The size is tested first, so neither comparison reads past the end. The length stored at
    // byte 4 is not consulted; the real size of the array rules.
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return std::nullopt;
    std::optional<PcmWav> format;
    std::size_t at = 12;
    while (at + 8 <= size) {
        const char* id = data + at;
        const std::size_t declared = readU32(data + at + 4);
        const std::size_t body = at + 8;
        // The loop condition guarantees body <= size, so this subtraction cannot wrap.
        const std::size_t available = std::min(declared, size - body);
        if (std::memcmp(id, "fmt ", 4) == 0) {
            // The fields read below reach up to byte 16 of the chunk; extra bytes after them are
            // ignored.
            if (available < 16)
                return std::nullopt;
            const std::uint16_t tag = readU16(data + body);
            const int channels = readU16(data + body + 2);
            const std::uint32_t rate = readU32(data + body + 4);
            const int bits = readU16(data + body + 14);
            PcmWav parsed;
            if (tag == integerPcm && bits == 8)
                parsed.sampleFormat = PcmWav::SampleFormat::uint8;
            else if (tag == integerPcm && bits == 16)
                parsed.sampleFormat = PcmWav::SampleFormat::int16;
            else if (tag == integerPcm && bits == 32)
                parsed.sampleFormat = PcmWav::SampleFormat::int32;
            else if (tag == floatPcm && bits == 32)
                parsed.sampleFormat = PcmWav::SampleFormat::float32;
            else
                return std::nullopt;
            // These bounds also keep the frame size below from being zero and let the rate fit an
            // int.
            if (channels < 1 || channels > 8 || rate < 1000 || rate > 384000)
                return std::nullopt;
            parsed.channels = channels;
            parsed.sampleRate = static_cast<int>(rate);
            format = parsed;
        } else if (std::memcmp(id, "data", 4) == 0) {
            // Without a format the frame size is unknown, so a data chunk that comes first is
            // refused.
            if (!format)
                return std::nullopt;
            const std::size_t frame = static_cast<std::size_t>(format->channels) *
                                      (format->sampleFormat == PcmWav::SampleFormat::uint8   ? 1
                                       : format->sampleFormat == PcmWav::SampleFormat::int16 ? 2
                                                                                             : 4);
            // With 16-bit stereo a frame is 4 bytes, so 10 available bytes are cut to 8.
            const std::size_t whole = available - available % frame;
            format->samples = QByteArray(data + body, static_cast<qsizetype>(whole));
            return format;
        }
        // Chunks are padded to an even length.
        if (declared > size - body)
            break;
        // A chunk with body at 20 and 5 declared bytes puts the next header at 26.
        at = body + declared + (declared & 1);
    }
    return std::nullopt;
}

} // namespace tolvane
