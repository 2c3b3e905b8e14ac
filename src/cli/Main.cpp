// krevan: the command-line companion of the QSK Krevan window.
#include "cli/Commands.h"

#include <clocale>
#include <iostream>
#include <vector>

#ifndef KREVAN_VERSION
#define KREVAN_VERSION "0.0.0"
#endif

// 18: CLI11 makes parse fail unless exactly one subcommand is given, so at most one closure below
// finds its subcommand parsed.
int main(int argc, char** argv) {
    using namespace krevan::cli;
    std::setlocale(LC_ALL, "");
    CLI::App app{"QSK Krevan: list and recover the contents of mail backup archives", "krevan"};
    app.set_version_flag("--version", std::string("krevan ") + KREVAN_VERSION);
    app.require_subcommand(1);
    std::vector<std::function<int()>> commands;
    commands.push_back(AddListCommand(app));
    commands.push_back(AddExtractCommand(app));
    commands.push_back(AddTestCommand(app));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 prints the help, version or error text here; only --help and --version give code
        // 0, and every other parse error becomes kExitUsage.
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    InstallInterruptHandlers();
    try {
        // A negative code means the closure's subcommand was not the one given, as the test
        // closure shows, so the next is tried.
        for (const auto& run : commands)
            if (const int code = run(); code >= 0)
                return code;
    } catch (const EInterrupted&) {
        std::cerr << "\nkrevan: interrupted; nothing half-written was left behind\n";
        return kExitInterrupted;
    } catch (const std::exception& e) {
        std::cerr << "krevan: " << e.what() << '\n';
        return kExitFailure;
    }
    // Reached only when every closure returned a negative code.
    return kExitUsage;
}
