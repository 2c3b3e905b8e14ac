/*
 * Finds the first byte position in a block whose 12 bytes could start a record header, using the
 * size-free tests of IsRecordHeader. A scalar loop is the reference. The SSE2 and AVX2 versions
 * reject 16 or 32 positions at once on single bytes, check the used and capacity words only when
 * some position survives, and leave the tail to the scalar loop. BestProbePath detects the
 * processor once, and FindProbeCandidate dispatches through it.
 */
#include "reading/Probe.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KREVAN_X86 1
#endif

namespace krevan {

namespace {

// With bytes 2, 3, 6 and 7 zero, used and capacity are the 16-bit words at 0 and 4. Example: bytes
// 10 00 00 00 18 00 00 00 give used 16 and capacity 24, a difference of 8, so the position passes.
inline bool PassesProbe(const uint8_t* p) {
    if ((p[2] | p[3] | p[6] | p[7]) != 0)
        return false;
    const unsigned used = p[0] | p[1] << 8;
    const unsigned capacity = p[4] | p[5] << 8;
    return used > 0 && used < 4096 && used <= capacity && capacity - used <= 32;
}

size_t FindScalar(const uint8_t* Data, size_t Count) {
    for (size_t i = 0; i < Count; ++i)
        if (PassesProbe(Data + i))
            return i;
    return Count;
}

#ifdef KREVAN_X86

// For 16 positions from Data: byte k of the result is 0xFF when position k
// passes. Bytes 2, 3, 6, 7 zero and byte 1 below 0x10 make used and capacity
// 16-bit words below 4096 and 65536; the word tests then need no widening.
// Even positions read their words from loads at +0/+4, odd ones at +1/+5;
// the low byte of each 16-bit lane is the even position, the high byte the
// odd one.
inline __m128i Sse2Words(const uint8_t* Data) {
    const __m128i usedEven = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data));
    const __m128i usedOdd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + 1));
    const __m128i capEven = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + 4));
    const __m128i capOdd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + 5));
    const __m128i limit = _mm_set1_epi16(32);
    // XOR with 0x8000 maps unsigned order onto signed order: used 5 and capacity 3 become 0x8005
    // and 0x8003, and the signed compare flags capacity below used.
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    auto ok = [&](__m128i used, __m128i cap) {
        // Unsigned capacity >= used via a biased signed compare (no max_epu16 in SSE2).
        const __m128i below = _mm_cmpgt_epi16(_mm_xor_si128(used, bias), _mm_xor_si128(cap, bias));
        const __m128i diff = _mm_sub_epi16(cap, used);
        const __m128i tooFar = _mm_cmpgt_epi16(_mm_xor_si128(diff, bias), _mm_xor_si128(limit, bias));
        const __m128i usedZero = _mm_cmpeq_epi16(used, _mm_setzero_si128());
        // andnot against all ones is a bitwise NOT, so a lane is all ones only when none of the
        // three rejections hit.
        return _mm_andnot_si128(_mm_or_si128(_mm_or_si128(below, tooFar), usedZero), _mm_set1_epi8(-1));
    };
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    // Low bytes come from the even-position result and high bytes from the odd one, so byte k of
    // the mask answers position k.
    return _mm_or_si128(_mm_and_si128(ok(usedEven, capEven), lowBytes),
                        _mm_andnot_si128(lowBytes, ok(usedOdd, capOdd)));
}

size_t FindSse2(const uint8_t* Data, size_t Count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i high = _mm_set1_epi8(static_cast<char>(0xF0));
    size_t i = 0;
    // Each 16-position step reads up to byte p + 22, which stays inside the Count + 11 bytes the
    // caller provides, since p + 16 <= Data + Count.
    for (; i + 16 <= Count; i += 16) {
        const uint8_t* p = Data + i;
        auto at = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)); };
        const __m128i b0 = at(0), b1 = at(1);
        // Rejects a position when byte 1 has a high-nibble bit set or any of bytes 2, 3, 6, 7 is
        // nonzero; bytes 0 and 1 both zero means used is 0.
        const __m128i bad = _mm_or_si128(_mm_or_si128(_mm_and_si128(b1, high), at(2)),
                                         _mm_or_si128(at(3), _mm_or_si128(at(6), at(7))));
        const __m128i bytesOk = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_or_si128(b0, b1), zero),
                                                 _mm_cmpeq_epi8(bad, zero));
        if (_mm_movemask_epi8(bytesOk) == 0)
            continue;
        // The byte filter is ANDed in because the word test ignores bytes 2, 3, 6 and 7; the
        // lowest set bit is the first passing position.
        const unsigned hits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(bytesOk, Sse2Words(p))));
        if (hits != 0)
            return i + static_cast<size_t>(__builtin_ctz(hits));
    }
    // Fewer than 16 positions remain for the scalar loop, and its not-found result still sums to
    // Count.
    return i + FindScalar(Data + i, Count - i);
}

__attribute__((target("avx2"))) inline __m256i Avx2Words(const uint8_t* Data) {
    const __m256i usedEven = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Data));
    const __m256i usedOdd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Data + 1));
    const __m256i capEven = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Data + 4));
    const __m256i capOdd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Data + 5));
    const __m256i limit = _mm256_set1_epi16(32);
    auto ok = [&](__m256i used, __m256i cap) __attribute__((target("avx2"))) {
        // AVX2 has unsigned max and min, so capacity >= used becomes max(capacity, used) ==
        // capacity and the difference test becomes min(diff, 32) == diff, with no bias.
        const __m256i atLeast = _mm256_cmpeq_epi16(_mm256_max_epu16(cap, used), cap);
        const __m256i diff = _mm256_sub_epi16(cap, used);
        const __m256i near = _mm256_cmpeq_epi16(_mm256_min_epu16(diff, limit), diff);
        const __m256i usedZero = _mm256_cmpeq_epi16(used, _mm256_setzero_si256());
        return _mm256_andnot_si256(usedZero, _mm256_and_si256(atLeast, near));
    };
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    return _mm256_or_si256(_mm256_and_si256(ok(usedEven, capEven), lowBytes),
                           _mm256_andnot_si256(lowBytes, ok(usedOdd, capOdd)));
}

__attribute__((target("avx2"))) size_t FindAvx2(const uint8_t* Data, size_t Count) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i high = _mm256_set1_epi8(static_cast<char>(0xF0));
    size_t i = 0;
    for (; i + 32 <= Count; i += 32) {
        const uint8_t* p = Data + i;
        auto at = [&](int k) __attribute__((target("avx2"))) {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
        };
        const __m256i b0 = at(0), b1 = at(1);
        const __m256i bad =
            _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(b1, high), at(2)),
                            _mm256_or_si256(at(3), _mm256_or_si256(at(6), at(7))));
        const __m256i bytesOk = _mm256_andnot_si256(
            _mm256_cmpeq_epi8(_mm256_or_si256(b0, b1), zero), _mm256_cmpeq_epi8(bad, zero));
        if (_mm256_testz_si256(bytesOk, bytesOk))
            continue;
        const auto hits =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(bytesOk, Avx2Words(p))));
        if (hits != 0)
            return i + static_cast<size_t>(__builtin_ctz(hits));
    }
    return i + FindScalar(Data + i, Count - i);
}

#endif

} // namespace

TProbePath BestProbePath() {
#ifdef KREVAN_X86
    // The CPU check runs once, and the result is kept for every later call.
    static const TProbePath best =
        __builtin_cpu_supports("avx2") ? TProbePath::Avx2 : TProbePath::Sse2;
    return best;
#else
    return TProbePath::Scalar;
#endif
}

size_t FindProbeCandidateWith(TProbePath Path, const uint8_t* Data, size_t Count) {
#ifdef KREVAN_X86
    // An Avx2 request on a processor without AVX2 falls to SSE2, as does an Sse2 request.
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
