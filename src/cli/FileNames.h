#pragma once
// Turning names read from an archive into safe names on disk.

#include <set>
#include <string>

namespace krevan::cli {

// One path component made from a name taken from an archive (UTF-8): path
// separators and control characters become '_', surrounding spaces go, a
// name of dots only or an empty one becomes Fallback, and long names are cut
// at a character boundary. The result can never lead outside its folder.
std::string SafeFileName(const std::string& Name, const std::string& Fallback);

// Name, or Name with "-2", "-3", ... before its extension, whichever is not
// yet in Used; the chosen name is added to Used.
std::string UniqueFileName(const std::string& Name, std::set<std::string>& Used);

} // namespace krevan::cli
