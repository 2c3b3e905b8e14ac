// Writes the sample archive the README's run command opens.
#include "ArchiveWriter.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make-sample-archive FILE\n";
        return 2;
    }
    krevan::testing::WriteFile(argv[1], krevan::testing::BuildArchive(krevan::testing::SampleSections()).Data);
    return 0;
}
