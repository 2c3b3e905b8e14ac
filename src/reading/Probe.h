#pragma once
// The fast prefilter in front of the record probe.
//
// A record header at p has 0 < used < 4096 and used <= capacity <=
// used + 32, so bytes p+2, p+3, p+6, p+7 are zero, byte p+1 is below 0x10,
// and neither used (p, p+1) nor capacity (p+4, p+5) is zero. Positions that
// fail this can never pass the probe; the ones that pass still get the exact
// check.

#include <cstddef>
#include <cstdint>

namespace krevan {

enum class TProbePath { Scalar, Sse2, Avx2 };

// The first i in [0, Count) that may start a record header, or Count when
// none does. Data must hold Count + 11 bytes.
size_t FindProbeCandidate(const uint8_t* Data, size_t Count);

// The same through a chosen implementation (for tests and benchmarks); a path
// the processor lacks falls back to the best one it has.
size_t FindProbeCandidateWith(TProbePath Path, const uint8_t* Data, size_t Count);

// The implementation FindProbeCandidate uses on this processor.
TProbePath BestProbePath();

} // namespace krevan
