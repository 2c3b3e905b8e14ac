#include "records/StringContainer.h"

#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace krevan {

namespace {

constexpr int64_t kMaxBlock = std::numeric_limits<int32_t>::max() - 16;

} // namespace

int32_t TStringContainer::FindEntry(int32_t Key) const {
    if (FData.empty())
        return -1;
    int64_t offset = 0;
    while (offset <= static_cast<int64_t>(FSize) - 8) {
        const int32_t key = GetLE32(&FData[offset]);
        if (key < 0)
            return -1;
        const int32_t length = GetLE32(&FData[offset + 4]);
        // An entry that cannot be whole ends the walk and counts as absent.
        if (length < 0 || offset + 8 + length > FSize)
            return -1;
        if (key == Key)
            return static_cast<int32_t>(offset + 4);
        offset += 8 + static_cast<int64_t>(length);
    }
    return -1;
}

std::string TStringContainer::GetValue(int32_t Key) const {
    if (Key < 0)
        return {};
    const int32_t at = FindEntry(Key);
    if (at < 0)
        return {};
    const int32_t length = GetLE32(&FData[at]);
    return std::string(reinterpret_cast<const char*>(&FData[at + 4]), static_cast<size_t>(length));
}

void TStringContainer::Resize(int32_t NewCapacity) {
    if (NewCapacity <= 0) {
        std::vector<uint8_t>().swap(FData);
    } else {
        FData.resize(static_cast<size_t>(NewCapacity));
        // Keep a little headroom (see LoadFromStream); give back only real waste.
        if (FData.capacity() > 2 * FData.size() + 64)
            FData.shrink_to_fit();
    }
    FCapacity = std::max(NewCapacity, 0);
}

void TStringContainer::Grow(int32_t Extra) {
    const int64_t need = static_cast<int64_t>(FSize) + Extra;
    if (need > kMaxBlock)
        throw std::bad_alloc();
    if (need > FCapacity)
        Resize(static_cast<int32_t>((need + 3) & ~int64_t{3}));
}

void TStringContainer::Trim() {
    if (FSize < FCapacity) {
        const int32_t k = (FCapacity - FSize) / 16;
        if (k > 0)
            Resize(FCapacity - 16 * k);
        if (FSize < FCapacity)
            std::memset(&FData[FSize], 0xFF, static_cast<size_t>(FCapacity - FSize));
    }
}

void TStringContainer::SetValue(int32_t Key, std::string_view Text) {
    if (Key < 0)
        return;
    if (Text.size() > static_cast<size_t>(kMaxBlock))
        throw std::bad_alloc();
    const auto n = static_cast<int32_t>(Text.size());
    const int32_t at = FindEntry(Key);
    if (at < 0) {
        if (n == 0)
            return;
        Grow(n + 8);
        PutLE32(&FData[FSize], Key);
        PutLE32(&FData[FSize + 4], n);
        std::memcpy(&FData[FSize + 8], Text.data(), static_cast<size_t>(n));
        FSize += n + 8;
    } else {
        const int32_t m = GetLE32(&FData[at]);
        const int32_t q = at + 4; // the old text
        if (n == m) {
            if (n > 0)
                std::memcpy(&FData[q], Text.data(), static_cast<size_t>(n));
        } else if (n == 0) {
            std::memmove(&FData[q - 8], &FData[q] + m, static_cast<size_t>(FSize - (q + m)));
            FSize -= m + 8;
        } else if (n < m) {
            std::memmove(&FData[q + n], &FData[q + m], static_cast<size_t>(FSize - (q + m)));
            std::memcpy(&FData[q], Text.data(), static_cast<size_t>(n));
            PutLE32(&FData[at], n);
            FSize -= m - n;
        } else {
            Grow(n - m);
            std::memmove(&FData[q + n], &FData[q + m], static_cast<size_t>(FSize - (q + m)));
            std::memcpy(&FData[q], Text.data(), static_cast<size_t>(n));
            PutLE32(&FData[at], n);
            FSize += n - m;
        }
    }
    Trim();
}

void TStringContainer::Clear() {
    Resize(0);
    FSize = 0;
    FExtra = 0;
}

void TStringContainer::Assign(const TStringContainer* Source) {
    Clear();
    if (Source == nullptr)
        return;
    try {
        std::vector<uint8_t> copy(Source->FData); // slack included
        FData = std::move(copy);
    } catch (const std::bad_alloc&) {
        Clear(); // a failed copy leaves the container empty, as Clear left it
        return;
    }
    FCapacity = Source->FCapacity;
    FSize = Source->FSize;
    FExtra = Source->FExtra;
}

void TStringContainer::LoadFromStream(TStream& Stream) {
    uint8_t header[12];
    if (Stream.Read(header, 12) != 12)
        return;
    const int32_t used = GetLE32(header);
    const int32_t capacity = GetLE32(header + 4);
    // header[8..12) is the stored extra word: never taken from a stream.
    if (used < 0 || used > capacity)
        return;
    if (used > kMaxBlock)
        throw EStreamError("Record too large");

    // Grow the block only as bytes actually arrive, so a record that claims
    // more than the stream holds costs no more memory than the stream has.
    const int32_t rounded = (used + 15) & ~15;
    std::vector<uint8_t> block;
    // The scanner adds a few short keys to every record it loads (offset,
    // length, size, an indented name): room for them now spares a
    // reallocation for each.
    constexpr int32_t kHeadroom = 48;
    if (used <= 64 * 1024)
        block.reserve(static_cast<size_t>(rounded + kHeadroom));
    int64_t got = 0;
    while (got < used) {
        const int64_t step = std::min<int64_t>(used - got, std::max<int64_t>(got, 64 * 1024));
        block.resize(static_cast<size_t>(got + step));
        const int64_t n = Stream.Read(block.data() + got, step);
        got += std::max<int64_t>(n, 0);
        if (n != step)
            throw EStreamError("Stream read error"); // bytes not read never count as entries
    }
    block.resize(static_cast<size_t>(rounded)); // the loaded slack is not filled
    FData = std::move(block);
    FCapacity = rounded;
    FSize = used;
}

void TStringContainer::SaveToStream(TStream& Stream) const {
    uint8_t header[12];
    PutLE32(header, FSize);
    PutLE32(header + 4, FCapacity);
    PutLE32(header + 8, FExtra);
    Stream.WriteBuffer(header, 12);
    if (FSize > 0)
        Stream.WriteBuffer(FData.data(), FSize);
}

int32_t TStringContainer::CompareValue(const TStringContainer* Other, int32_t Key) const {
    if (Other == nullptr)
        return 1;
    return CompareTextLocale(Other->GetValue(Key), GetValue(Key));
}

void TStringContainer::DrawValue(int32_t Key, TCanvas& Canvas, const TRect& Rect) const {
    TRect r = Rect;
    r.Left += 2;
    r.Right -= 1;
    std::string text = GetValue(Key);
    if (const auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    Canvas.DrawTextEx(text, r, DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
}

} // namespace krevan
