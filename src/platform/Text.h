#pragma once
// 8-bit text: code-page conversion and the locale-aware comparison.

#include <string>
#include <string_view>

namespace krevan {

// The code page archive texts are taken to be in unless the user says otherwise.
inline constexpr const char* kDefaultEncoding = "WINDOWS-1252";

// Converts 8-bit text in Encoding (an iconv name) to UTF-8. Bytes that do not
// convert become U+FFFD, so nothing is dropped silently. Raises
// std::invalid_argument when the encoding is unknown.
std::string ToUtf8(std::string_view Text, const std::string& Encoding = kDefaultEncoding);

// The reverse; characters with no form in Encoding become '?'.
std::string FromUtf8(std::string_view Utf8, const std::string& Encoding = kDefaultEncoding);

// True when iconv knows Encoding.
bool IsKnownEncoding(const std::string& Encoding);

// Compares two 8-bit texts (in the default code page) under the user's locale,
// ignoring case. -1 when A sorts first, 0 when equal, 1 when A sorts after;
// -2 when the comparison itself fails.
int CompareTextLocale(std::string_view A, std::string_view B);

// ASCII letters folded to upper case; every other byte kept.
std::string UpperAscii(std::string_view Text);

} // namespace krevan
