#include "scan/likeness/samplekernel.h"

#include <limits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TOVIX_X86 1
#endif

namespace SampleKernel {

qint64 neededMatches(qint64 samples, int threshold)
{
    const qint64 bound = qint64(threshold - 1) * samples;
    return bound < 0 ? 0 : bound / 100 + 1;
}

void fillBounds(const float *values, int samples, int stride, int tolerance, float *lower,
                float *upper)
{
    const double tol = double(float(tolerance));
    for (int i = 0; i < samples; ++i) {
        lower[i] = float(double(values[i]) - tol);
        upper[i] = float(double(values[i]) + tol);
    }
    for (int i = samples; i < stride; ++i) {
        lower[i] = std::numeric_limits<float>::infinity();
        upper[i] = -std::numeric_limits<float>::infinity();
    }
}

namespace {

// Points are counted a chunk at a time; after each chunk the count stops once
// the verdict can no longer change either way. Only real points are misses
// that count: a pair is different once more of the points seen so far miss
// than samples − needed, the earliest moment that is certain.
constexpr int kBlock = kChunk;

struct Count
{
    int samples;
    int stride;
    qint64 needed;
    qint64 allowed; // misses among the samples that still let a pair pass
};

// The samples a count has seen once it is through the chunk that ends at `end`.
inline qint64 seenBy(int end, int samples)
{
    return end < samples ? end : samples;
}

using Kernel = bool (*)(const float *, const float *, const float *, qint64, const Count &);

bool agreesPortable(const float *lower, const float *upper, const float *values, qint64 chunkStride,
                    const Count &n)
{
    qint64 matches = 0;
    for (int at = 0; at < n.stride; at += kBlock) {
        const int end = at + kBlock;
        const float *chunk = values + at / kBlock * chunkStride - at;
        int agreeing = 0;
        for (int i = at; i < end; ++i)
            agreeing += int(lower[i] <= chunk[i]) & int(chunk[i] <= upper[i]);
        matches += agreeing;
        if (matches >= n.needed)
            return true;
        if (seenBy(end, n.samples) - matches > n.allowed)
            return false;
    }
    return false;
}

// Bytes that settle a point without its value: a byte strictly between the
// bounds' bytes agrees, as its value lies strictly inside the range; one
// outside them misses. Only a byte equal to a bound's byte needs the values.
template <typename Byte> inline int surelyAgrees(Byte y, Byte lower, Byte upper)
{
    return int(y > lower) & int(y < upper);
}

// The count of a pair whose bytes did not reject it: the bytes that settle
// their point decide the pair when they are enough; the values decide the rest.
bool settle(const OuterBounds &outer, const SampleStore &store, int file, const Count &n,
            Kernel values)
{
    const qint64 at = qint64(file) * kChunk;
    qint64 sure = 0;
    for (int c = 0; c < n.stride / kBlock; ++c) {
        const quint8 *chunk = store.bytes + at + qint64(c) * store.chunkStride;
        const quint8 *lower = outer.lowerBytes + c * kBlock;
        const quint8 *upper = outer.upperBytes + c * kBlock;
        int agreeing = 0;
        for (int i = 0; i < kBlock; ++i)
            agreeing += surelyAgrees(chunk[i], lower[i], upper[i]);
        sure += agreeing;
        if (sure >= n.needed)
            return true;
    }
    return values(outer.lower, outer.upper, store.values + at, store.chunkStride, n);
}

// True when the bytes of one file, counted on from chunk `from` with
// `matches` already agreeing, could still agree enough.
bool bytesPassPortable(const OuterBounds &outer, const quint8 *bytes, qint64 chunkStride,
                       const Count &n, int from, qint64 matches)
{
    for (int at = from * kBlock; at < n.stride; at += kBlock) {
        const quint8 *chunk = bytes + at / kBlock * chunkStride - at;
        int agreeing = 0;
        for (int i = at; i < at + kBlock; ++i)
            agreeing += int(chunk[i] >= outer.lowerBytes[i]) & int(chunk[i] <= outer.upperBytes[i]);
        matches += agreeing;
        if (seenBy(at + kBlock, n.samples) - matches > n.allowed)
            return false;
    }
    return true;
}

// The chunks every pair is read through before its first test: where a pair
// is mostly settled. A pair cannot be rejected before more points are seen
// than may miss, and most pairs miss about three points in four, so the
// first test comes once a quarter more points than may miss are seen.
int headChunks(const Count &n)
{
    const int chunks = n.stride / kBlock;
    int head = 1;
    while (head < chunks && 4 * seenBy(head * kBlock, n.samples) < 5 * n.allowed)
        ++head;
    return head;
}

bool outOfReach(const OuterBounds &outer, const SampleStore &store, int file)
{
    return outer.reach >= 0 && qAbs(qint64(store.sums[file]) - outer.sum) > outer.reach;
}

using BatchKernel = void (*)(const OuterBounds &, const SampleStore &, const Count &, const int *,
                             int, std::vector<int> &);

void batchPortable(const OuterBounds &outer, const SampleStore &store, const Count &n,
                   const int *files, int count, std::vector<int> &same)
{
    for (int c = 0; c < count; ++c) {
        const int f = files[c];
        if (!outOfReach(outer, store, f) &&
            bytesPassPortable(outer, store.bytes + qint64(f) * kChunk, store.chunkStride, n, 0,
                              0) &&
            settle(outer, store, f, n, agreesPortable))
            same.push_back(f);
    }
}

#ifdef TOVIX_X86
// The baseline every x86-64 has.
bool agreesSse2(const float *lower, const float *upper, const float *values, qint64 chunkStride,
                const Count &n)
{
    static const unsigned char kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    qint64 matches = 0;
    for (int at = 0; at < n.stride; at += kBlock) {
        const int end = at + kBlock;
        const float *chunk = values + at / kBlock * chunkStride - at;
        for (int i = at; i < end; i += 4) {
            const __m128 y = _mm_loadu_ps(chunk + i);
            const __m128 in = _mm_and_ps(_mm_cmple_ps(_mm_loadu_ps(lower + i), y),
                                         _mm_cmple_ps(y, _mm_loadu_ps(upper + i)));
            matches += kBits[_mm_movemask_ps(in)];
        }
        if (matches >= n.needed)
            return true;
        if (seenBy(end, n.samples) - matches > n.allowed)
            return false;
    }
    return false;
}

bool bytesPassSse2(const OuterBounds &outer, const quint8 *bytes, qint64 chunkStride,
                   const Count &n, int from, qint64 matches)
{
    for (int at = from * kBlock; at < n.stride; at += kBlock) {
        const quint8 *chunk = bytes + at / kBlock * chunkStride - at;
        for (int i = at; i < at + kBlock; i += 16) {
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chunk + i));
            const __m128i lo =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(outer.lowerBytes + i));
            const __m128i hi =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(outer.upperBytes + i));
            // Unsigned: y is within [lo, hi] when neither bound moves it.
            const __m128i in = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(y, lo), y),
                                             _mm_cmpeq_epi8(_mm_min_epu8(y, hi), y));
            matches += __builtin_popcount(unsigned(_mm_movemask_epi8(in)));
        }
        if (seenBy(at + kBlock, n.samples) - matches > n.allowed)
            return false;
    }
    return true;
}

void batchSse2(const OuterBounds &outer, const SampleStore &store, const Count &n,
               const int *files, int count, std::vector<int> &same)
{
    for (int c = 0; c < count; ++c) {
        const int f = files[c];
        if (!outOfReach(outer, store, f) &&
            bytesPassSse2(outer, store.bytes + qint64(f) * kChunk, store.chunkStride, n, 0, 0) &&
            settle(outer, store, f, n, agreesSse2))
            same.push_back(f);
    }
}

__attribute__((target("avx2,popcnt"))) bool agreesAvx2(const float *lower, const float *upper,
                                                       const float *values, qint64 chunkStride,
                                                       const Count &n)
{
    qint64 matches = 0;
    for (int at = 0; at < n.stride; at += kBlock) {
        const int end = at + kBlock;
        const float *chunk = values + at / kBlock * chunkStride - at;
        for (int i = at; i < end; i += 8) {
            const __m256 y = _mm256_loadu_ps(chunk + i);
            const __m256 in =
                _mm256_and_ps(_mm256_cmp_ps(_mm256_loadu_ps(lower + i), y, _CMP_LE_OQ),
                              _mm256_cmp_ps(y, _mm256_loadu_ps(upper + i), _CMP_LE_OQ));
            matches += __builtin_popcount(unsigned(_mm256_movemask_ps(in)));
        }
        if (matches >= n.needed)
            return true;
        if (seenBy(end, n.samples) - matches > n.allowed)
            return false;
    }
    return false;
}

__attribute__((target("avx2,popcnt"))) bool bytesPassAvx2(const OuterBounds &outer,
                                                          const quint8 *bytes, qint64 chunkStride,
                                                          const Count &n, int from, qint64 matches)
{
    static_assert(kBlock == 32, "one chunk of bytes is one 256-bit vector");
    for (int at = from * kBlock; at < n.stride; at += kBlock) {
        const __m256i y = _mm256_loadu_si256(
            reinterpret_cast<const __m256i *>(bytes + at / kBlock * chunkStride));
        const __m256i lo =
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(outer.lowerBytes + at));
        const __m256i hi =
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(outer.upperBytes + at));
        const __m256i in = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(y, lo), y),
                                            _mm256_cmpeq_epi8(_mm256_min_epu8(y, hi), y));
        matches += __builtin_popcount(unsigned(_mm256_movemask_epi8(in)));
        if (seenBy(at + kBlock, n.samples) - matches > n.allowed)
            return false;
    }
    return true;
}

__attribute__((target("avx2,popcnt"))) void batchAvx2(const OuterBounds &outer,
                                                      const SampleStore &store, const Count &n,
                                                      const int *files, int count,
                                                      std::vector<int> &same)
{
    for (int c = 0; c < count; ++c) {
        const int f = files[c];
        if (!outOfReach(outer, store, f) &&
            bytesPassAvx2(outer, store.bytes + qint64(f) * kChunk, store.chunkStride, n, 0, 0) &&
            settle(outer, store, f, n, agreesAvx2))
            same.push_back(f);
    }
}

// Intrinsics written with maskz where the plain form would start from an
// undefined vector, which GCC 12 warns of as uninitialised.
#define TOVIX_AVX512 "avx512f,avx512bw,avx512vl,avx2,popcnt"

__attribute__((target(TOVIX_AVX512))) bool agreesAvx512(const float *lower, const float *upper,
                                                        const float *values,
                                                        qint64 chunkStride, const Count &n)
{
    static_assert(kBlock == 32, "one chunk of values is two 512-bit vectors");
    qint64 matches = 0;
    for (int at = 0; at < n.stride; at += kBlock) {
        const float *chunk = values + at / kBlock * chunkStride;
        const __m512 y0 = _mm512_loadu_ps(chunk);
        const __m512 y1 = _mm512_loadu_ps(chunk + 16);
        const __mmask16 in0 = _mm512_mask_cmp_ps_mask(
            _mm512_cmp_ps_mask(_mm512_loadu_ps(lower + at), y0, _CMP_LE_OQ), y0,
            _mm512_loadu_ps(upper + at), _CMP_LE_OQ);
        const __mmask16 in1 = _mm512_mask_cmp_ps_mask(
            _mm512_cmp_ps_mask(_mm512_loadu_ps(lower + at + 16), y1, _CMP_LE_OQ), y1,
            _mm512_loadu_ps(upper + at + 16), _CMP_LE_OQ);
        matches += __builtin_popcount(unsigned(in0) | unsigned(in1) << 16);
        if (matches >= n.needed)
            return true;
        if (seenBy(at + kBlock, n.samples) - matches > n.allowed)
            return false;
    }
    return false;
}

// The points of one chunk of bytes within their bounds' bytes, as a mask.
__attribute__((target(TOVIX_AVX512))) inline __mmask32 chunkInAvx512(const OuterBounds &outer,
                                                                      const quint8 *chunk, int c)
{
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(chunk));
    const __m256i lo =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(outer.lowerBytes + c * kBlock));
    const __m256i hi =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(outer.upperBytes + c * kBlock));
    return _mm256_mask_cmple_epu8_mask(_mm256_cmpge_epu8_mask(y, lo), y, hi);
}

__attribute__((target(TOVIX_AVX512))) bool bytesPassAvx512(const OuterBounds &outer,
                                                           const quint8 *bytes, qint64 chunkStride,
                                                           const Count &n, int from,
                                                           qint64 matches)
{
    const int chunks = n.stride / kBlock;
    for (int c = from; c < chunks; ++c) {
        matches += __builtin_popcount(chunkInAvx512(outer, bytes + c * chunkStride, c));
        if (seenBy((c + 1) * kBlock, n.samples) - matches > n.allowed)
            return false;
    }
    return true;
}

// The files whose sums are within reach, 16 at a time where the files are
// next to each other in the store.
__attribute__((target(TOVIX_AVX512))) void withinReachAvx512(const OuterBounds &outer,
                                                             const SampleStore &store,
                                                             const int *files, int count,
                                                             std::vector<int> &near)
{
    near.clear();
    const __m512i sum = _mm512_set1_epi32(outer.sum);
    const __m512i reach = _mm512_set1_epi32(qint32(qMin<qint64>(outer.reach, 1 << 30)));
    int c = 0;
    for (; c + 16 <= count; c += 16) {
        if (files[c + 15] != files[c] + 15)
            break;
        const __m512i sums = _mm512_loadu_si512(store.sums + files[c]);
        unsigned mask = _mm512_cmple_epi32_mask(_mm512_maskz_abs_epi32(0xffff, _mm512_sub_epi32(sums, sum)), reach);
        while (mask) {
            near.push_back(files[c] + __builtin_ctz(mask));
            mask &= mask - 1;
        }
    }
    for (; c < count; ++c)
        if (!outOfReach(outer, store, files[c]))
            near.push_back(files[c]);
}

// One chunk of bounds' bytes in both halves of a vector.
__attribute__((target(TOVIX_AVX512))) inline __m512i twice(const quint8 *bytes)
{
    return _mm512_maskz_broadcast_i64x4(
        0xff, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes)));
}

// Two neighbouring files' head, counted: the first file's points are in the
// low half of each mask, the second's in the high half.
__attribute__((target(TOVIX_AVX512), always_inline)) inline void
pairHead(const quint8 *bytes, qint64 second, __m512i lo0, __m512i hi0, __m512i lo1, __m512i hi1,
         int head, qint64 &first, qint64 &next)
{
    const __m512i y0 = _mm512_loadu_si512(bytes);
    const __m512i y1 = _mm512_loadu_si512(bytes + second);
    const quint64 k0 = _mm512_mask_cmple_epu8_mask(_mm512_cmpge_epu8_mask(y0, lo0), y0, hi0);
    quint64 k1 = _mm512_mask_cmple_epu8_mask(_mm512_cmpge_epu8_mask(y1, lo1), y1, hi1);
    if (head == 1)
        k1 = 0;
    first = __builtin_popcountll((k0 & 0xffffffffu) | k1 << 32);
    next = __builtin_popcountll(k0 >> 32 | (k1 & ~quint64(0xffffffffu)));
}

// The same for a head of more chunks than there are registers for bounds.
__attribute__((target(TOVIX_AVX512))) inline void longPairHead(const OuterBounds &outer,
                                                               const quint8 *bytes,
                                                               qint64 chunkStride, int head,
                                                               qint64 &first, qint64 &next)
{
    first = 0;
    next = 0;
    for (int c = 0; c < head; ++c) {
        const __m512i lo = twice(outer.lowerBytes + c * kBlock);
        const __m512i hi = twice(outer.upperBytes + c * kBlock);
        const __m512i y = _mm512_loadu_si512(bytes + c * chunkStride);
        const quint64 k = _mm512_mask_cmple_epu8_mask(_mm512_cmpge_epu8_mask(y, lo), y, hi);
        first += __builtin_popcount(unsigned(k));
        next += __builtin_popcount(unsigned(k >> 32));
    }
}

// Two files next to each other in the store have their chunk c next to each
// other too: one 512-bit vector counts both, against the bounds' bytes
// twice over. Every pair is read through its first chunks (the head) before
// any test, as nearly every pair needs them; only the few still open after
// the head go on, one file at a time.
__attribute__((target(TOVIX_AVX512))) void batchAvx512(const OuterBounds &outer,
                                                       const SampleStore &store, const Count &n,
                                                       const int *files, int count,
                                                       std::vector<int> &same)
{
    if (outer.reach >= 0) {
        thread_local std::vector<int> near;
        withinReachAvx512(outer, store, files, count, near);
        files = near.data();
        count = int(near.size());
    }
    if (count <= 0)
        return;
    const int head = headChunks(n);
    const qint64 headNeeded = seenBy(head * kBlock, n.samples) - n.allowed;
    const qint64 chunkStride = store.chunkStride;
    const qint64 second = head == 2 ? chunkStride : 0;
    const __m512i lo0 = twice(outer.lowerBytes);
    const __m512i hi0 = twice(outer.upperBytes);
    const __m512i lo1 = twice(outer.lowerBytes + (head - 1) * kBlock);
    const __m512i hi1 = twice(outer.upperBytes + (head - 1) * kBlock);
    const auto onward = [&](int f, const quint8 *bytes, qint64 matches) {
        if (matches >= headNeeded && bytesPassAvx512(outer, bytes, chunkStride, n, head, matches) &&
            settle(outer, store, f, n, agreesAvx512))
            same.push_back(f);
    };
    int c = 0;
    if (files[count - 1] - files[0] == count - 1) {
        // One run of neighbouring files, as every outer file meets outside
        // exact-match mode.
        const quint8 *bytes = store.bytes + qint64(files[0]) * kChunk;
        if (head <= 2) {
            for (; c + 1 < count; c += 2, bytes += 2 * kChunk) {
                qint64 first, next;
                pairHead(bytes, second, lo0, hi0, lo1, hi1, head, first, next);
                if (Q_UNLIKELY(first >= headNeeded || next >= headNeeded)) {
                    onward(files[0] + c, bytes, first);
                    onward(files[0] + c + 1, bytes + kChunk, next);
                }
            }
        } else {
            for (; c + 1 < count; c += 2, bytes += 2 * kChunk) {
                qint64 first, next;
                longPairHead(outer, bytes, chunkStride, head, first, next);
                onward(files[0] + c, bytes, first);
                onward(files[0] + c + 1, bytes + kChunk, next);
            }
        }
    }
    while (c < count) {
        const int f = files[c];
        const quint8 *bytes = store.bytes + qint64(f) * kChunk;
        if (c + 1 < count && files[c + 1] == f + 1) {
            qint64 first, next;
            if (head <= 2)
                pairHead(bytes, second, lo0, hi0, lo1, hi1, head, first, next);
            else
                longPairHead(outer, bytes, chunkStride, head, first, next);
            onward(f, bytes, first);
            onward(f + 1, bytes + kChunk, next);
            c += 2;
            continue;
        }
        qint64 matches = 0;
        for (int k = 0; k < head; ++k)
            matches += __builtin_popcount(chunkInAvx512(outer, bytes + k * chunkStride, k));
        onward(f, bytes, matches);
        ++c;
    }
}
#undef TOVIX_AVX512
#endif

bool hasAvx2()
{
#ifdef TOVIX_X86
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

bool hasAvx512()
{
#ifdef TOVIX_X86
    __builtin_cpu_init();
    return hasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

Variant widest()
{
#ifdef TOVIX_X86
    static const Variant best = hasAvx512() ? Variant::Avx512
                                : hasAvx2() ? Variant::Avx2
                                            : Variant::Sse2;
    return best;
#else
    return Variant::Portable;
#endif
}

// A build of a count by its variant: null when this processor cannot run it.
template <typename Build>
Build buildFor(Variant variant, Build portable, Build sse2, Build avx2, Build avx512)
{
    static const bool avx2Runs = hasAvx2();
    static const bool avx512Runs = hasAvx512();
    switch (variant) {
    case Variant::Best:
        return buildFor(widest(), portable, sse2, avx2, avx512);
    case Variant::Sse2:
        return sse2;
    case Variant::Avx2:
        return avx2Runs ? avx2 : nullptr;
    case Variant::Avx512:
        return avx512Runs ? avx512 : nullptr;
    case Variant::Portable:
        break;
    }
    return portable;
}

Kernel kernelFor(Variant variant)
{
#ifdef TOVIX_X86
    return buildFor<Kernel>(variant, agreesPortable, agreesSse2, agreesAvx2, agreesAvx512);
#else
    return buildFor<Kernel>(variant, agreesPortable, nullptr, nullptr, nullptr);
#endif
}

BatchKernel batchFor(Variant variant)
{
#ifdef TOVIX_X86
    return buildFor<BatchKernel>(variant, batchPortable, batchSse2, batchAvx2, batchAvx512);
#else
    return buildFor<BatchKernel>(variant, batchPortable, nullptr, nullptr, nullptr);
#endif
}

Count countFor(int samples, int stride, qint64 needed)
{
    return {samples, stride, needed, qint64(samples) - needed};
}

// Below this many agreeing points' worth of sum difference per sample, the
// sum bound excludes enough pairs to pay for itself (docs/benchmarks.md).
constexpr int kReachPerSample = 12;

} // namespace

int headChunks(int samples, int stride, qint64 needed)
{
    return headChunks(countFor(samples, stride, needed));
}

Variant bestVariant()
{
    return widest();
}

const char *variantName(Variant variant)
{
    switch (variant) {
    case Variant::Best:
        return variantName(widest());
    case Variant::Portable:
        return "portable";
    case Variant::Sse2:
        return "sse2";
    case Variant::Avx2:
        return "avx2";
    case Variant::Avx512:
        return "avx512";
    }
    return "";
}

quint8 sampleByte(float value)
{
    // Written so that +inf, -inf and NaN have bytes too (a padded bound is infinite).
    if (!(value > 0.0f))
        return 0;
    if (value >= 255.0f)
        return 255;
    return quint8(value);
}

void fillByteBounds(const float *lower, const float *upper, int stride, quint8 *lowerBytes,
                    quint8 *upperBytes)
{
    for (int i = 0; i < stride; ++i) {
        lowerBytes[i] = sampleByte(lower[i]);
        upperBytes[i] = sampleByte(upper[i]);
    }
}

qint64 sumReach(int samples, int tolerance, qint64 needed)
{
    if (samples <= 0 || needed > samples)
        return -1;
    const qint64 reach = qint64(tolerance + 1) * samples +
                         qint64(254 - tolerance) * (qint64(samples) - needed);
    return reach <= qint64(kReachPerSample) * samples ? reach : -1;
}

qint32 byteSum(const quint8 *bytes, int samples, qint64 chunkStride)
{
    qint32 sum = 0;
    for (int i = 0; i < samples; ++i)
        sum += bytes[qint64(i / kChunk) * chunkStride + i % kChunk];
    return sum;
}

void agreeingFiles(const OuterBounds &outer, const SampleStore &store, int samples, int stride,
                   qint64 needed, const int *files, int count, std::vector<int> &same,
                   Variant variant)
{
    static const BatchKernel best = batchFor(Variant::Best);
    const BatchKernel batch = variant == Variant::Best ? best : batchFor(variant);
    if (samples <= 0 || needed > samples || !batch)
        return;
    OuterBounds bounds = outer;
    if (!store.sums)
        bounds.reach = -1;
    batch(bounds, store, countFor(samples, stride, needed), files, count, same);
}

bool supported(Variant variant)
{
    return kernelFor(variant) != nullptr;
}

qint64 countAgreeing(const float *lower, const float *upper, const float *values, int samples)
{
    qint64 agreeing = 0;
    for (int i = 0; i < samples; ++i)
        agreeing += int(lower[i] <= values[i]) & int(values[i] <= upper[i]);
    return agreeing;
}

bool agreesEnough(const float *lower, const float *upper, const float *values, int samples,
                  int stride, qint64 needed, Variant variant, qint64 chunkStride)
{
    static const Kernel best = kernelFor(Variant::Best);
    const Kernel kernel = variant == Variant::Best ? best : kernelFor(variant);
    if (samples <= 0 || needed > samples || !kernel)
        return false;
    return kernel(lower, upper, values, chunkStride, countFor(samples, stride, needed));
}

} // namespace SampleKernel
