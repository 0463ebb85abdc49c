// Reading libaria2's resume file ("<file>.aria2"), for the tests that check what a stopped or
// killed download keeps.
#pragma once

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace zemlo::test {

// The bytes a resume file of libaria2 records as written: its whole pieces and the 16 KiB
// blocks of its pieces in flight (numbers big-endian: version 2 bytes, extension 4, info hash
// length 4 and the hash, piece length 4, total length 8, upload length 8, bitfield length 4
// and the bitfield, pieces in flight 4, each with index 4, length 4, bitfield length 4 and
// the bitfield). 0 when there is no readable resume file.
inline std::int64_t saved_bytes(const std::filesystem::path& resume_file) {
    const std::string data = test::read_file(resume_file);
    std::size_t at = 0;
    bool ok = true;
    auto number = [&](std::size_t bytes) {
        std::uint64_t n = 0;
        if (at + bytes > data.size()) ok = false;
        for (std::size_t k = 0; ok && k < bytes; ++k)
            n = n << 8 | static_cast<std::uint8_t>(data[at + k]);
        at += bytes;
        return n;
    };
    auto bits = [&](std::size_t bytes) {
        std::int64_t n = 0;
        if (at + bytes > data.size()) ok = false;
        for (std::size_t k = 0; ok && k < bytes; ++k)
            n += std::popcount(static_cast<std::uint8_t>(data[at + k]));
        at += bytes;
        return n;
    };
    if (number(2) != 1) return 0;
    number(4);
    at += number(4);
    const auto piece_length = static_cast<std::int64_t>(number(4));
    number(8);
    number(8);
    std::int64_t saved = bits(number(4)) * piece_length;
    for (std::uint64_t pieces = number(4); ok && pieces > 0; --pieces) {
        number(4);
        number(4);
        saved += bits(number(4)) * (16 << 10);
    }
    return ok ? saved : 0;
}

}  // namespace zemlo::test
