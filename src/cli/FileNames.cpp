#include "cli/FileNames.h"

namespace krevan::cli {

namespace {

// Long enough for any real name, short enough to leave room for a numbered
// suffix within the usual 255-byte limit of a component.
constexpr size_t kMaxNameBytes = 200;

} // namespace

std::string SafeFileName(const std::string& Name, const std::string& Fallback) {
    std::string out;
    out.reserve(Name.size());
    for (size_t i = 0; i < Name.size(); ++i) {
        const auto c = static_cast<unsigned char>(Name[i]);
        // C1 controls arrive as two UTF-8 bytes, C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < Name.size() && static_cast<unsigned char>(Name[i + 1]) < 0xA0 &&
            static_cast<unsigned char>(Name[i + 1]) >= 0x80) {
            out += '_';
            ++i;
        } else if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') {
            out += '_';
        } else {
            out += static_cast<char>(c);
        }
    }
    const size_t first = out.find_first_not_of(' ');
    out = first == std::string::npos ? std::string() : out.substr(first, out.find_last_not_of(' ') - first + 1);
    if (out.size() > kMaxNameBytes) {
        size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    if (out.find_first_not_of('.') == std::string::npos)
        return Fallback;
    return out;
}

std::string UniqueFileName(const std::string& Name, std::set<std::string>& Used) {
    std::string name = Name;
    const size_t dot = Name.rfind('.');
    const bool hasExt = dot != std::string::npos && dot > 0;
    const std::string stem = hasExt ? Name.substr(0, dot) : Name;
    const std::string ext = hasExt ? Name.substr(dot) : std::string();
    for (int n = 2; Used.count(name); ++n)
        name = stem + "-" + std::to_string(n) + ext;
    Used.insert(name);
    return name;
}

} // namespace krevan::cli
