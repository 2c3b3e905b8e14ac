#pragma once
// Numbers stored in keys are decimal text.

#include "records/StringContainer.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace krevan {

// Parses Text as a signed 32-bit integer: leading spaces, one optional sign,
// then decimal digits (leading zeros allowed) or a hexadecimal number after
// $, x, X, 0x or 0X (taken as a 32-bit two's-complement value). Anything else,
// empty text and overflow included, gives 0.
int32_t ParseInt32(std::string_view Text);

// The same grammar for 64-bit values (hexadecimal as 64-bit two's complement).
// Every decimal text whose value fits in 32 bits parses as ParseInt32 does.
int64_t ParseInt64(std::string_view Text);

// Plain decimal text: a minus sign for negatives, no leading zeros.
std::string IntToStr(int64_t Value);

// A number the scanner wrote into a key (offsets, lengths), read back.
inline int64_t GetKeyNumber(const TStringContainer& Record, int32_t Key) {
    return ParseInt64(Record.GetValue(Key));
}

} // namespace krevan
