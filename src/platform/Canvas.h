#pragma once
// The drawing surface records draw their values on. The window supplies the
// implementation; the core only states what to draw and where.

#include <cstdint>
#include <string_view>

namespace krevan {

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};

// Text drawing flags, with the values the records pass.
enum : uint32_t {
    DT_VCENTER = 0x0004,
    DT_SINGLELINE = 0x0020,
    DT_NOPREFIX = 0x0800,
    DT_END_ELLIPSIS = 0x8000,
};

class TCanvas {
public:
    virtual ~TCanvas() = default;
    // Draws 8-bit text into Rect according to Flags.
    virtual void DrawTextEx(std::string_view Text, const TRect& Rect, uint32_t Flags) = 0;
};

} // namespace krevan
