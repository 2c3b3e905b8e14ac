#pragma once
// Entries as the scanner finds them: the archive is read on a thread of its
// own, and each entry is handed on, with its place in the listing, as soon as
// the section holding it has been read. Decoding can start long before the
// scan ends.

#include "cli/Commands.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace krevan::cli {

class TEntryFeed {
public:
    // With Background false the whole scan runs here, before anything else:
    // a run on one thread stays on one thread.
    TEntryFeed(const TArchiveOptions& Options, bool Background);
    // Stops the scan if it still runs, and waits for it.
    ~TEntryFeed();
    TEntryFeed(const TEntryFeed&) = delete;
    TEntryFeed& operator=(const TEntryFeed&) = delete;

    struct TItem {
        const TStringContainer* Entry = nullptr;
        TEntryPlace Place{};
    };
    // Blocks until entry Index has been found (true, Item filled in) or the
    // scan has ended without it (false). Raises what stopped the scan, once
    // every entry found before it has been handed out.
    bool Get(size_t Index, TItem& Item);
    // How many entries have been found so far.
    size_t Found();

private:
    void Scan(const TArchiveOptions& Options);
    void Publish(bool Done);

    TEntryList FEntries;               // written by the scanning thread only
    std::vector<TItem> FItems;         // guarded by FMutex
    TEntryPlacer FPlacer;              // scanning thread only
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FDone = false;
    bool FStop = false;
    std::exception_ptr FError;
    std::thread FThread;
};

} // namespace krevan::cli
