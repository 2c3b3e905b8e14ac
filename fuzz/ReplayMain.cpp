// Runs a fuzz target over saved inputs, so that the corpus and every crash
// ever found replay as ordinary tests when libFuzzer is not in the build.
// Arguments are files or folders of files. A file named *.hex holds its
// input as hexadecimal text ('#' starts a comment line), so saved findings
// stay readable in the repository.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    size_t runs = 0;
    auto runFile = [&](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (p.extension() == ".hex") {
            std::vector<char> decoded;
            int high = -1;
            bool comment = false;
            for (const char c : bytes) {
                if (c == '\n')
                    comment = false;
                if (c == '#')
                    comment = true;
                const int v = std::isxdigit(static_cast<unsigned char>(c))
                                  ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10)
                                  : -1;
                if (comment || v < 0)
                    continue;
                if (high < 0) {
                    high = v;
                } else {
                    decoded.push_back(static_cast<char>(high << 4 | v));
                    high = -1;
                }
            }
            bytes.swap(decoded);
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++runs;
    };
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        if (fs::is_directory(arg)) {
            for (const auto& e : fs::recursive_directory_iterator(arg))
                if (e.is_regular_file())
                    runFile(e.path());
        } else if (fs::exists(arg)) {
            runFile(arg);
        }
    }
    std::printf("replayed %zu inputs\n", runs);
    return runs > 0 ? 0 : 1;
}
