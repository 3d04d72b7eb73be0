// The WAVE files the demo and the host tests exchange with hosts, against
// their bytes as the format defines them (little-endian whatever the
// processor): a written float file, and read fixtures of each sample format.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "wav.hpp"

namespace {

// One file per process: several builds' suites run at once.
std::string temp_path(const char* name) {
    // Each test passes its own prefix, so the tests of one process keep apart too.
    return (std::filesystem::temp_directory_path() / (name + std::to_string(getpid()) + ".wav")).string();
}

// Takes ints so that a braced list can hold bytes above 127, such as 0x80. The cast keeps the low
// eight bits, so a length passed as one entry must stay below 256.
std::string bytes_of(const std::vector<int>& values) {
    std::string b;
    for (const int v : values) b.push_back(char(v));
    return b;
}

TEST(Wav, WritesLittleEndianFloatFiles) {
    const std::string path = temp_path("trevik_wav_write_");
    ASSERT_TRUE(wav::write_mono_float(path, 48000, {1.0f, -0.5f}));
    std::ifstream in(path, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removed before the comparison, so a mismatch leaves no file behind.
    std::filesystem::remove(path);
    // RIFF size 44 = 4 (WAVE) + 24 (format chunk) + 8 (data header) + 8 (two samples). 48000 is
    // 0xBB80, and the byte rate 192000 is 0x2EE00. 1.0f is 0x3F800000 and -0.5f is 0xBF000000, low
    // byte first.
    const std::string want = "RIFF" + bytes_of({44, 0, 0, 0}) + "WAVEfmt " + bytes_of({16, 0, 0, 0, 3, 0, 1, 0}) +
                             bytes_of({0x80, 0xBB, 0, 0, 0x00, 0xEE, 2, 0, 4, 0, 32, 0}) + "data" +
                             bytes_of({8, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0xBF});
    EXPECT_EQ(got, want);
}

TEST(Wav, ReadsEachSampleFormatInItsByteOrder) {
    struct Case {
        const char* format;
        int tag, bits;
        std::vector<int> data;
        std::vector<float> samples;
    };
    // In 16 bits 0x4000 is 16384, and 16384/32768 = 0.5. The float row's -3.0 shows that values
    // beyond full scale come through unclipped.
    const Case cases[] = {
        {"16-bit PCM", 1, 16, {0x00, 0x40, 0x00, 0xC0}, {0.5f, -0.5f}},
        {"24-bit PCM", 1, 24, {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0}, {0.5f, -0.5f}},
        {"32-bit PCM", 1, 32, {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0xC0}, {0.5f, -0.5f}},
        {"32-bit float", 3, 32, {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x40, 0xC0}, {0.5f, -3.0f}},
    };
    for (const Case& c : cases) {
        const int block = c.bits / 8;
        // 0xAC44 is 44100. The byte rate stays zero because the reader skips that field.
        const std::string file =
            "RIFF" + bytes_of({int(36 + c.data.size()), 0, 0, 0}) + "WAVEfmt " +
            bytes_of({16, 0, 0, 0, c.tag, 0, 1, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, block, 0, c.bits, 0}) + "data" +
            bytes_of({int(c.data.size()), 0, 0, 0}) + bytes_of(c.data);
        const std::string path = temp_path("trevik_wav_read_");
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the read.
        std::ofstream(path, std::ios::binary) << file;
        const auto audio = wav::read(path);
        std::filesystem::remove(path);
        // Stops the test here, since the lines below dereference the result.
        ASSERT_TRUE(audio) << c.format;
        EXPECT_EQ(audio->rate, 44100u) << c.format;
        EXPECT_EQ(audio->channels, 1u) << c.format;
        EXPECT_EQ(audio->samples, c.samples) << c.format;
    }
}

}  // namespace
