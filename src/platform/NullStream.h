#pragma once
// A stream that takes every byte written and keeps none: a destination for
// checking a payload without storing it.

#include "platform/Stream.h"

#include <algorithm>

namespace krevan {

class TNullStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t Count) override {
        if (Count <= 0)
            return 0;
        FPosition += Count;
        FSize = std::max(FSize, FPosition);
        return Count;
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        const int64_t base = Origin == TSeekOrigin::Beginning ? 0 : Origin == TSeekOrigin::Current ? FPosition : FSize;
        FPosition = std::max<int64_t>(0, base + Offset);
        return FPosition;
    }
    int64_t Size() override { return FSize; }

private:
    int64_t FPosition = 0;
    int64_t FSize = 0;
};

} // namespace krevan
