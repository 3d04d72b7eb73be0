/*
 * Converts between WAVE files and float samples, building or parsing the whole file as one string
 * in memory. Writing appends header fields and samples through the put helpers, then stores the
 * string in one go. Reading walks the chunks in order, takes the sample layout from the format
 * chunk and returns at the first data chunk, so the format chunk must come before it. Failures
 * come back as false or an empty optional, without an exception of its own.
 */
#pragma once

// Minimal RIFF/WAVE reading and writing for the demo and the tests:
// writes 32-bit float files; reads 16-, 24- and 32-bit integer PCM and
// 32-bit float, plain or WAVE_FORMAT_EXTENSIBLE, any channel count. WAVE
// is little-endian: every field and sample goes through its byte order
// here, so the same file comes out on a big-endian processor.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace wav {

struct Audio {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::vector<float> samples;  // interleaved
};

namespace detail {

// Shifts pick the bytes by value, so the processor's own byte order plays no part.
inline void put_u16(std::string& b, std::uint16_t v) { b.append({char(v & 0xFF), char(v >> 8)}); }
inline void put_u32(std::string& b, std::uint32_t v) {
    put_u16(b, std::uint16_t(v & 0xFFFF));
    put_u16(b, std::uint16_t(v >> 16));
}
// Builds the value from the highest byte down: 80 BB 00 00 gives 0xBB, then 0xBB80 = 48000. The
// uint8_t cast stops a signed char 0x80 from spreading ones into the upper bits. Callers check the
// bounds first.
inline std::uint32_t get_le(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | std::uint8_t(b[at + std::size_t(i)]);
    return v;
}

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

}  // namespace detail

// 32-bit float samples, interleaved across `channels`.
inline bool write_float(const std::string& path, std::uint32_t rate, std::uint16_t channels,
                        const std::vector<float>& interleaved) {
    using namespace detail;
    const auto data_bytes = std::uint32_t(interleaved.size() * 4);
    std::string b = "RIFF";
    // The RIFF size counts what follows it: the WAVE tag, the format chunk's header and body, the
    // data header and the samples.
    put_u32(b, 4 + 8 + 16 + 8 + data_bytes);
    b += "WAVEfmt ";
    put_u32(b, 16);
    put_u16(b, FORMAT_FLOAT);
    put_u16(b, channels);
    put_u32(b, rate);
    put_u32(b, rate * 4 * channels);
    put_u16(b, std::uint16_t(4 * channels));
    put_u16(b, 32);
    b += "data";
    put_u32(b, data_bytes);
    for (const float f : interleaved) {
        std::uint32_t bits;
        // Copies the bit pattern, so no sample value is converted.
        std::memcpy(&bits, &f, 4);
        put_u32(b, bits);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(b.data(), std::streamsize(b.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers opening and
    // writing.
    return bool(out);
}

inline bool write_mono_float(const std::string& path, std::uint32_t rate, const std::vector<float>& mono) {
    return write_float(path, rate, 1, mono);
}

inline std::optional<Audio> read(const std::string& path) {
    using namespace detail;
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that can't be opened reads as an empty string and is turned away here.
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return std::nullopt;

    Audio audio;
    std::uint16_t format = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const std::size_t size = get_le(b, at + 4, 4);
        const std::size_t body = at + 8;
        // A chunk that claims more bytes than the file holds rejects the file, which also keeps
        // the reads below inside the string.
        if (body + size > b.size()) return std::nullopt;
        if (id == "fmt " && size >= 16) {
            format = std::uint16_t(get_le(b, body, 2));
            audio.channels = std::uint16_t(get_le(b, body + 2, 2));
            audio.rate = get_le(b, body + 4, 4);
            bits = std::uint16_t(get_le(b, body + 14, 2));
            // The extensible form keeps the plain tag in the first two bytes of its subformat, at
            // offset 24, hence the least size of 26.
            if (format == FORMAT_EXTENSIBLE && size >= 26) format = std::uint16_t(get_le(b, body + 24, 2));
        } else if (id == "data") {
            const int bytes = bits / 8;
            // Zero channels means no usable format chunk came first; zero bytes would keep the
            // loop below from advancing.
            if (audio.channels == 0 || bytes == 0) return std::nullopt;
            // Trailing bytes too few for a whole sample are dropped.
            for (std::size_t i = body; i + std::size_t(bytes) <= body + size; i += std::size_t(bytes)) {
                const std::uint32_t raw = get_le(b, i, bytes);
                if (format == FORMAT_FLOAT && bits == 32) {
                    float f;
                    std::memcpy(&f, &raw, 4);
                    audio.samples.push_back(f);
                } else if (format == FORMAT_PCM && (bits == 16 || bits == 24 || bits == 32)) {
                    // Sign-extend by shifting the sample to the top of 32 bits.
                    const auto full = std::int32_t(raw << (32 - bits));
                    // Every width shares one scale after the shift: 16-bit 0x4000 becomes
                    // 0x40000000, and times 2^-31 that is 0.5. The lowest value gives exactly -1.
                    audio.samples.push_back(float(full) * 0x1p-31f);
                } else {
                    return std::nullopt;
                }
            }
            return audio;
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte: a body of 5
        // advances by 6.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

}  // namespace wav
