#pragma once
// The meanings this system gives to container keys.

#include <cstdint>

namespace krevan {

enum : int32_t {
    fkName = 1,          // display name of a section, item or folder item
    fkFileName = 5,      // file name of the entry's contents
    fkAccount = 11,      // account name
    fkOffset = 26,       // payload offset; in the archive header, the first section's offset
    fkMark = 28,         // "+" in a valid archive header
    fkLength = 29,       // payload length in bytes
    fkDataSize = 100000, // the size shown in the Data Size column
};

} // namespace krevan
