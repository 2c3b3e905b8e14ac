#pragma once
// Sequential block reading with the next block read on a second thread while
// the caller works on the current one, for streams that can read at a
// position (TStream::CanReadAt). Other streams are read on the caller's
// thread, with the same results.

#include "platform/Stream.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace krevan {

class TReadAhead {
public:
    // Blocks of BlockSize bytes; each block after the first overlaps the one
    // before by Overlap bytes, so records straddling block edges are seen whole.
    TReadAhead(TStream& Source, int64_t Size, int64_t BlockSize, int64_t Overlap);
    ~TReadAhead();
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;

    // The bytes from Pos on: Available is how many there are in this block
    // (0 at or past the end). The pointer stays valid until the next call.
    // Raises what the stream raised while reading.
    const uint8_t* Get(int64_t Pos, int64_t& Available);

private:
    struct TBlock {
        std::vector<uint8_t> Bytes;
        int64_t Start = -1;
        int64_t Length = 0;
    };

    void ReadBlock(TBlock& Block, int64_t Pos);
    void StartPrefetch(int64_t Pos);
    void WaitPrefetch();
    void Worker();

    TStream& FSource;
    int64_t FSize;
    int64_t FBlockSize;
    int64_t FOverlap;
    TBlock FCurrent;
    TBlock FNext;

    bool FThreaded;
    std::thread FThread;
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FRequested = false; // a prefetch is asked for or in progress
    bool FStop = false;
    int64_t FRequestPos = 0;
    std::exception_ptr FError;
};

} // namespace krevan
