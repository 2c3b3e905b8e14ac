#include "reading/Probe.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KREVAN_X86 1
#endif

namespace krevan {

namespace {

inline bool MayStartRecord(const uint8_t* p) {
    return ((p[1] & 0xF0) | p[2] | p[3] | p[6] | p[7]) == 0 && (p[0] | p[1]) != 0 &&
           (p[4] | p[5]) != 0;
}

size_t FindScalar(const uint8_t* Data, size_t Count) {
    for (size_t i = 0; i < Count; ++i)
        if (MayStartRecord(Data + i))
            return i;
    return Count;
}

#ifdef KREVAN_X86

size_t FindSse2(const uint8_t* Data, size_t Count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i high = _mm_set1_epi8(static_cast<char>(0xF0));
    size_t i = 0;
    for (; i + 16 <= Count; i += 16) {
        auto at = [&](int k) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + i + k));
        };
        const __m128i b0 = at(0), b1 = at(1), b4 = at(4), b5 = at(5);
        const __m128i mustBeZero = _mm_or_si128(_mm_or_si128(_mm_and_si128(b1, high), at(2)),
                                                _mm_or_si128(at(3), _mm_or_si128(at(6), at(7))));
        const unsigned zeroOk = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(mustBeZero, zero)));
        if (zeroOk == 0)
            continue;
        const unsigned usedZero =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(b0, b1), zero)));
        const unsigned capZero =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(b4, b5), zero)));
        const unsigned hits = zeroOk & ~usedZero & ~capZero;
        if (hits != 0)
            return i + static_cast<size_t>(__builtin_ctz(hits));
    }
    return i + FindScalar(Data + i, Count - i);
}

__attribute__((target("avx2"))) size_t FindAvx2(const uint8_t* Data, size_t Count) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i high = _mm256_set1_epi8(static_cast<char>(0xF0));
    size_t i = 0;
    for (; i + 32 <= Count; i += 32) {
        auto at = [&](int k) __attribute__((target("avx2"))) {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Data + i + k));
        };
        const __m256i b1 = at(1);
        const __m256i mustBeZero =
            _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(b1, high), at(2)),
                            _mm256_or_si256(at(3), _mm256_or_si256(at(6), at(7))));
        const auto zeroOk =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(mustBeZero, zero)));
        if (zeroOk == 0)
            continue;
        const auto usedZero = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(at(0), b1), zero)));
        const auto capZero = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(at(4), at(5)), zero)));
        const uint32_t hits = zeroOk & ~usedZero & ~capZero;
        if (hits != 0)
            return i + static_cast<size_t>(__builtin_ctz(hits));
    }
    return i + FindScalar(Data + i, Count - i);
}

#endif

} // namespace

TProbePath BestProbePath() {
#ifdef KREVAN_X86
    static const TProbePath best =
        __builtin_cpu_supports("avx2") ? TProbePath::Avx2 : TProbePath::Sse2;
    return best;
#else
    return TProbePath::Scalar;
#endif
}

size_t FindProbeCandidateWith(TProbePath Path, const uint8_t* Data, size_t Count) {
#ifdef KREVAN_X86
    if (Path == TProbePath::Avx2 && BestProbePath() == TProbePath::Avx2)
        return FindAvx2(Data, Count);
    if (Path != TProbePath::Scalar)
        return FindSse2(Data, Count);
#else
    (void)Path;
#endif
    return FindScalar(Data, Count);
}

size_t FindProbeCandidate(const uint8_t* Data, size_t Count) {
    static const TProbePath best = BestProbePath();
    return FindProbeCandidateWith(best, Data, Count);
}

} // namespace krevan
