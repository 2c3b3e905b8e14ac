/*
 * Converts between 8-bit code pages and UTF-8 through iconv, and compares texts under the user's
 * locale. TIconv owns one iconv handle and does the replacing conversion the rest builds on.
 * ToUtf8 reuses per-thread cached converters, while FromUtf8 and IsKnownEncoding open a fresh one
 * each call. CompareTextLocale widens both texts from the default code page, folds case and
 * collates under a locale made once.
 */
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <clocale>
#include <cwctype>
#include <iconv.h>
#include <map>
#include <memory>
#include <locale.h>
#include <stdexcept>
#include <vector>
#include <wchar.h>
#include <wctype.h>

namespace krevan {

namespace {

class TIconv {
public:
    TIconv(const std::string& To, const std::string& From)
        : FHandle(iconv_open(To.c_str(), From.c_str())) {}
    ~TIconv() {
        if (Valid())
            iconv_close(FHandle);
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }

    // Converts In; each input byte sequence that does not convert is replaced
    // by Replacement and skipped one byte at a time.
    std::string Convert(std::string_view In, std::string_view Replacement) {
        std::string out;
        // Four output bytes per input byte plus slack usually fits in one pass; otherwise E2BIG
        // moves the filled buffer into out and the loop goes on.
        std::vector<char> buf(In.size() * 4 + 16);
        char* inPtr = const_cast<char*>(In.data());
        size_t inLeft = In.size();
        // Resets the shift state so a converter reused from the cache starts clean.
        iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
        while (true) {
            char* outPtr = buf.data();
            size_t outLeft = buf.size();
            // With no input left, a null input pointer asks iconv to write any closing shift
            // sequence; for an empty In this is the only call.
            const size_t r = iconv(FHandle, inLeft ? &inPtr : nullptr, &inLeft, &outPtr, &outLeft);
            const int err = errno;
            out.append(buf.data(), buf.size() - outLeft);
            if (r != static_cast<size_t>(-1)) {
                if (inLeft == 0)
                    break;
                continue;
            }
            if (err == E2BIG)
                continue;
            // A byte the source cannot map (EILSEQ), or a truncated sequence at the end (EINVAL),
            // gets Replacement appended, and conversion resumes one byte later from a reset state.
            if (err == EILSEQ || err == EINVAL) {
                out.append(Replacement);
                ++inPtr;
                --inLeft;
                iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
                if (inLeft == 0)
                    break;
                continue;
            }
            break;
        }
        return out;
    }

private:
    iconv_t FHandle;
};

locale_t UserLocale() {
    // Built once per process on first use; falls back to the C locale when the user's settings
    // cannot be loaded.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
        if (l == static_cast<locale_t>(0))
            l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

std::wstring ToWide(std::string_view Text) {
    TIconv conv("WCHAR_T", kDefaultEncoding);
    if (!conv.Valid())
        throw std::runtime_error("no WCHAR_T conversion");
    const std::string bytes = conv.Convert(Text, std::string_view("\xFD\xFF\0\0", 4));
    std::wstring out(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(wchar_t));
    return out;
}

} // namespace

// Opening a converter costs far more than converting a short name, and a
// listing converts millions of them: each thread keeps its converters.
static TIconv& CachedConverter(const std::string& To, const std::string& From) {
    thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<TIconv>> cache;
    auto& conv = cache[{To, From}];
    if (!conv)
        conv = std::make_unique<TIconv>(To, From);
    // A bad name is not kept in the cache, so each later call retries and raises again; the
    // message names whichever side is not UTF-8.
    if (!conv->Valid()) {
        cache.erase({To, From});
        throw std::invalid_argument("unknown encoding: " + (To == "UTF-8" ? From : To));
    }
    return *conv;
}

std::string ToUtf8(std::string_view Text, const std::string& Encoding) {
    return CachedConverter("UTF-8", Encoding).Convert(Text, "\xEF\xBF\xBD");
}

std::string FromUtf8(std::string_view Utf8, const std::string& Encoding) {
    TIconv conv(Encoding, "UTF-8");
    if (!conv.Valid())
        throw std::invalid_argument("unknown encoding: " + Encoding);
    // A character with no form in Encoding: replace its whole UTF-8 sequence.
    std::string out;
    size_t i = 0;
    while (i < Utf8.size()) {
        // Sequence length comes from the lead byte: 0xC3 gives 2 and 0xE2 gives 3, while ASCII and
        // stray continuation bytes take 1; the min stops a truncated sequence from reaching past
        // the end.
        size_t len = 1;
        const auto c = static_cast<unsigned char>(Utf8[i]);
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        len = std::min(len, Utf8.size() - i);
        // One '?' for the whole character, however many bytes it takes.
        const std::string one = conv.Convert(Utf8.substr(i, len), std::string_view("\0", 1));
        // A NUL in the output marks a replacement, so the whole character becomes one '?', unless
        // the input itself was a single NUL byte.
        out += one.find('\0') == std::string::npos || Utf8.substr(i, len) == std::string_view("\0", 1)
                   ? one
                   : std::string("?");
        i += len;
    }
    return out;
}

bool IsKnownEncoding(const std::string& Encoding) {
    TIconv conv("UTF-8", Encoding);
    return conv.Valid();
}

int CompareTextLocale(std::string_view A, std::string_view B) {
    try {
        const locale_t loc = UserLocale();
        if (loc == static_cast<locale_t>(0))
            return -2;
        // ToWide can raise, for example when WCHAR_T is unknown, and the catch below turns that
        // into -2.
        std::wstring a = ToWide(A);
        std::wstring b = ToWide(B);
        for (auto& ch : a)
            ch = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(ch), loc));
        for (auto& ch : b)
            ch = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(ch), loc));
        // wcscoll stops at a NUL; compare piecewise so embedded zero bytes count.
        const int r = wcscoll_l(a.c_str(), b.c_str(), loc);
        if (r != 0)
            return r < 0 ? -1 : 1;
        // When collation ties, the full wide strings, embedded NULs included, decide by code-unit
        // order, so only identical folded texts give 0.
        return a == b ? 0 : (a < b ? -1 : 1);
    } catch (...) {
        return -2;
    }
}

std::string UpperAscii(std::string_view Text) {
    std::string out(Text);
    for (auto& ch : out)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

} // namespace krevan
