/*
 * Runs LoadArchive, either inline or on a thread of its own. Its Continue callback places each
 * newly read entry and publishes it under FMutex, waking Get through FChanged. The destructor sets
 * FStop, so the scan's next callback returns false and LoadArchive raises EInterrupted, which
 * lands in FError.
 */
#include "cli/EntryFeed.h"

namespace krevan::cli {

TEntryFeed::TEntryFeed(const TArchiveOptions& Options, bool Background) {
    // Options is copied into the thread, because the caller's reference need not outlive the
    // constructor.
    if (Background)
        FThread = std::thread([this, Options] { Scan(Options); });
    else
        Scan(Options);
}

TEntryFeed::~TEntryFeed() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FStop = true;
    }
    if (FThread.joinable())
        FThread.join();
}

void TEntryFeed::Publish(bool Done) {
    std::lock_guard<std::mutex> lock(FMutex);
    // The records stay where they are however the list grows; only their
    // pointers are handed across.
    for (size_t i = FItems.size(); i < FEntries.size(); ++i)
        FItems.push_back({FEntries[i].get(), FPlacer.Next(*FEntries[i])});
    FDone = Done;
    FChanged.notify_all();
}

void TEntryFeed::Scan(const TArchiveOptions& Options) {
    try {
        // The scan reports between sections: entries found so far are whole.
        LoadArchive(Options, FEntries, [this] {
            Publish(false);
            std::lock_guard<std::mutex> lock(FMutex);
            return !FStop;
        });
    } catch (...) {
        std::lock_guard<std::mutex> lock(FMutex);
        FError = std::current_exception();
    }
    // This is published after a failure too, so waiters in Get wake and see FDone.
    Publish(true);
}

bool TEntryFeed::Get(size_t Index, TItem& Item) {
    std::unique_lock<std::mutex> lock(FMutex);
    FChanged.wait(lock, [&] { return Index < FItems.size() || FDone; });
    if (Index < FItems.size()) {
        Item = FItems[Index];
        return true;
    }
    if (FError)
        std::rethrow_exception(FError);
    return false;
}

size_t TEntryFeed::Found() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FItems.size();
}

} // namespace krevan::cli
