/*
 * Serves a stream as overlapping blocks in FCurrent while a worker thread fills FNext from where
 * FCurrent's overlap begins. FRequested, FNext and FError pass between threads under FMutex, with
 * FChanged waking both sides. Get waits for the worker before touching FNext or the source, so the
 * two threads never read the source at once.
 */
#include "platform/ReadAhead.h"

#include <algorithm>

namespace krevan {

// At least Overlap + 1 bytes keeps a full block's next prefetch position, Start + Length -
// Overlap, past Start; a hardware_concurrency of 0 or 1 disables the thread.
TReadAhead::TReadAhead(TStream& Source, int64_t Size, int64_t BlockSize, int64_t Overlap)
    : FSource(Source), FSize(Size), FBlockSize(std::max<int64_t>(BlockSize, Overlap + 1)),
      FOverlap(Overlap), FThreaded(Source.CanReadAt() && std::thread::hardware_concurrency() > 1) {
    if (FThreaded)
        FThread = std::thread(&TReadAhead::Worker, this);
}

TReadAhead::~TReadAhead() {
    if (FThreaded) {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FStop = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
}

void TReadAhead::ReadBlock(TBlock& Block, int64_t Pos) {
    const int64_t length = std::clamp<int64_t>(FSize - Pos, 0, FBlockSize);
    if (static_cast<int64_t>(Block.Bytes.size()) < length)
        Block.Bytes.resize(static_cast<size_t>(length));
    Block.Start = Pos;
    // Length stays 0 if the read throws, so a failed block covers nothing.
    Block.Length = 0;
    int64_t n = 0;
    if (length > 0) {
        if (FSource.CanReadAt()) {
            n = FSource.ReadAt(Pos, Block.Bytes.data(), length);
        } else {
            FSource.Seek(Pos, TSeekOrigin::Beginning);
            n = FSource.Read(Block.Bytes.data(), length);
        }
    }
    Block.Length = std::max<int64_t>(n, 0);
}

void TReadAhead::Worker() {
    std::unique_lock<std::mutex> lock(FMutex);
    while (true) {
        FChanged.wait(lock, [this] { return FStop || (FRequested && FNext.Start < 0); });
        if (FStop)
            return;
        const int64_t pos = FRequestPos;
        // Released during the read so WaitPrefetch can wait on FChanged.
        lock.unlock();
        std::exception_ptr error;
        try {
            ReadBlock(FNext, pos);
        } catch (...) {
            error = std::current_exception();
            FNext.Start = pos;
            FNext.Length = 0;
        }
        lock.lock();
        FError = error;
        FRequested = false;
        FChanged.notify_all();
    }
}

void TReadAhead::StartPrefetch(int64_t Pos) {
    if (!FThreaded || Pos >= FSize)
        return;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FNext.Start = -1; // the worker fills it and sets Start
        FRequestPos = Pos;
        FRequested = true;
    }
    FChanged.notify_all();
}

void TReadAhead::WaitPrefetch() {
    std::unique_lock<std::mutex> lock(FMutex);
    FChanged.wait(lock, [this] { return !FRequested; });
}

const uint8_t* TReadAhead::Get(int64_t Pos, int64_t& Available) {
    Available = 0;
    if (Pos < 0 || Pos >= FSize)
        return nullptr;
    // A block serves Pos when it holds more than the overlap from there, or
    // everything up to the end of the stream.
    const auto covers = [&](const TBlock& b) {
        const int64_t end = b.Start + b.Length;
        // Example: block 1000, overlap 100, size 5000; block 0..1000 serves Pos 899 but not 900,
        // and the prefetch from 900 then serves it.
        return b.Start >= 0 && Pos >= b.Start && Pos < end && (Pos + FOverlap < end || end >= FSize);
    };
    if (!covers(FCurrent)) {
        bool ready = false;
        if (FThreaded) {
            WaitPrefetch(); // the worker must not be writing FNext while we look
            if (FError) {
                std::exception_ptr e = FError;
                // Cleared before rethrowing, so the next Get reads again instead of raising the
                // same error.
                FError = nullptr;
                std::rethrow_exception(e);
            }
            if (covers(FNext)) {
                std::swap(FCurrent, FNext);
                ready = true;
            }
        }
        // A Pos away from the prefetched block, such as after a jump back, is read on this thread
        // while the worker is idle.
        if (!ready)
            ReadBlock(FCurrent, Pos);
        // The next block starts where the caller will need whole headers from.
        StartPrefetch(FCurrent.Start + FCurrent.Length - FOverlap);
    }
    Available = FCurrent.Start + FCurrent.Length - Pos;
    return Available > 0 ? FCurrent.Bytes.data() + (Pos - FCurrent.Start) : nullptr;
}

} // namespace krevan
