#pragma once
// The keyed record every archive record is: a map from non-negative int32 keys
// to 8-bit texts, held in one byte block whose layout is also the record's
// form inside a backup file.
//
// Block layout, entries back to back from offset 0:
//   int32 key, int32 length, `length` text bytes   (little-endian)
// A negative key ends every walk; after SetValue the slack past FSize holds
// 0xFF, which reads as key -1.

#include "platform/Canvas.h"
#include "platform/Stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace krevan {

class TStringContainer {
public:
    TStringContainer() = default;
    virtual ~TStringContainer() = default;
    TStringContainer(const TStringContainer&) = delete;
    TStringContainer& operator=(const TStringContainer&) = delete;

    // Empty text for Key < 0 or an absent key.
    virtual std::string GetValue(int32_t Key) const;
    // Sets, replaces or (with empty text) removes a value; ignores Key < 0.
    virtual void SetValue(int32_t Key, std::string_view Text);
    virtual void Clear();
    // Makes this a copy of Source (nullptr leaves it empty).
    virtual void Assign(const TStringContainer* Source);
    // Replaces the contents from the stream form at the stream's position.
    // A header that fails its checks leaves the container unchanged; entry
    // bytes cut short by the end of the stream raise EStreamError and leave it
    // unchanged too. Never allocates more than the stream actually delivers.
    virtual void LoadFromStream(TStream& Stream);
    virtual void SaveToStream(TStream& Stream) const;
    // Locale comparison of Other's value with ours, ignoring case: -1 when
    // Other's sorts first, 0 equal, 1 after, -2 when the comparison fails;
    // 1 when Other is absent.
    virtual int32_t CompareValue(const TStringContainer* Other, int32_t Key) const;
    virtual void NoOp() {}
    // Draws the value, up to its first zero byte, as one vertically centred
    // line with an end ellipsis and no prefix processing.
    virtual void DrawValue(int32_t Key, TCanvas& Canvas, const TRect& Rect) const;

    // Offset of the found entry's length word, or -1.
    int32_t FindEntry(int32_t Key) const;

    // Read-only views for tests, tools and the stream form.
    int32_t Size() const { return FSize; }
    int32_t Capacity() const { return FCapacity; }
    int32_t Extra() const { return FExtra; }
    void SetExtra(int32_t Extra) { FExtra = Extra; }
    const uint8_t* Data() const { return FData.empty() ? nullptr : FData.data(); }

private:
    void Grow(int32_t Extra);
    void Trim();
    void Resize(int32_t NewCapacity);

    std::vector<uint8_t> FData; // FData.size() == FCapacity; empty = no block
    int32_t FCapacity = 0;
    int32_t FSize = 0;
    int32_t FExtra = 0;
};

} // namespace krevan
