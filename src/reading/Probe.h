#pragma once
// The record probe over a block of bytes.
//
// A record header at p has 0 < used < 4096 and used <= capacity <=
// used + 32, so bytes p+2, p+3, p+6, p+7 are zero and byte p+1 is below
// 0x10: most positions fail on those bytes alone, which a vector unit tests
// for 16 or 32 positions at a time. Where candidates are dense the same
// vectors finish the check on 16-bit used and capacity words, so every
// position still costs a fraction of a cycle.

#include <cstddef>
#include <cstdint>

namespace krevan {

enum class TProbePath { Scalar, Sse2, Avx2 };

// The first i in [0, Count) whose 12 bytes pass every probe rule except the
// one on the file's size (Pos + used <= FileSize), or Count when none does.
// Data must hold Count + 11 bytes.
size_t FindProbeCandidate(const uint8_t* Data, size_t Count);

// The same through a chosen implementation (for tests and benchmarks); a path
// the processor lacks falls back to the best one it has.
size_t FindProbeCandidateWith(TProbePath Path, const uint8_t* Data, size_t Count);

// The implementation FindProbeCandidate uses on this processor.
TProbePath BestProbePath();

} // namespace krevan
