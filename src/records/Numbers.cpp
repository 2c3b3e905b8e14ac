/*
 * Parses signed decimal or hexadecimal integer text, and formats integers back as decimal. The
 * parse accepts leading spaces, an optional sign, and a $, x, X or 0x prefix for hex. It rejects
 * any other byte, trailing spaces included, and the public parsers return 0 on every failure.
 */
#include "records/Numbers.h"

#include <limits>

namespace krevan {

namespace {

// Parses into an unsigned accumulator of Bits bits; false on any fault.
template <typename S, typename U> bool ParseSigned(std::string_view Text, S& Out) {
    size_t i = 0;
    while (i < Text.size() && Text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < Text.size() && (Text[i] == '-' || Text[i] == '+')) {
        negative = Text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < Text.size() && (Text[i] == '$' || Text[i] == 'x' || Text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < Text.size() && Text[i] == '0' && (Text[i + 1] == 'x' || Text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= Text.size())
        return false;
    U value = 0;
    if (hex) {
        for (; i < Text.size(); ++i) {
            const char c = Text[i];
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
            // Checked before the shift so no hex digit is lost; a value may use every bit of U,
            // and the cast to S reads it as two's complement, so "$FFFFFFFF" gives -1 as int32.
            if (value > (std::numeric_limits<U>::max() >> 4))
                return false;
            value = static_cast<U>((value << 4) | d);
        }
        S v = static_cast<S>(value); // two's complement
        if (negative)
            v = static_cast<S>(U{0} - static_cast<U>(v));
        Out = v;
        return true;
    }
    // Decimal: the magnitude may reach max + 1 only for a negative number.
    const U limit = static_cast<U>(std::numeric_limits<S>::max()) + (negative ? 1 : 0);
    for (; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c < '0' || c > '9')
            return false;
        const auto d = static_cast<U>(c - '0');
        // For int32 the limit is 2147483647, or 2147483648 when negative, so "-2147483648" parses
        // and "2147483648" fails; the division form tests value * 10 + d <= limit without
        // overflowing.
        if (value > (limit - d) / 10)
            return false;
        value = value * 10 + d;
    }
    Out = negative ? static_cast<S>(U{0} - value) : static_cast<S>(value);
    return true;
}

} // namespace

int32_t ParseInt32(std::string_view Text) {
    int32_t v = 0;
    return ParseSigned<int32_t, uint32_t>(Text, v) ? v : 0;
}

int64_t ParseInt64(std::string_view Text) {
    int64_t v = 0;
    return ParseSigned<int64_t, uint64_t>(Text, v) ? v : 0;
}

std::string IntToStr(int64_t Value) { return std::to_string(Value); }

} // namespace krevan
