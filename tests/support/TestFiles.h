#pragma once
// Small file helpers the tests share.

#include "ArchiveWriter.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace krevan::testing {

inline std::string ReadAll(const std::filesystem::path& Path) {
    std::ifstream f(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

inline std::string AsString(const Bytes& B) { return std::string(B.begin(), B.end()); }

// Size bytes of lower-case letters from a fixed seed: text that compresses,
// and differs with the seed.
inline Bytes Sample(size_t Size, uint32_t Seed) {
    Bytes out(Size);
    for (auto& b : out)
        b = static_cast<uint8_t>('a' + (Seed = Seed * 1103515245u + 12345u) % 19);
    return out;
}

} // namespace krevan::testing
