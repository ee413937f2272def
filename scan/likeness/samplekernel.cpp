// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/likeness/samplekernel.h"

#include <algorithm>
#include <limits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace tovix {

// Without this macro only the portable build exists, and the two named x86 variants resolve to
// null.
#define TOVIX_X86 1
#endif

namespace SampleKernel {

// For 400 samples and threshold 80 the bound is 31600 and the result 317, since 316 matches only
// equal the bound. A threshold of 0 or less gives 0 for any positive number of samples.
qint64 neededMatches(qint64 samples, int threshold)
{
    const qint64 bound = qint64(threshold - 1) * samples;
    return bound < 0 ? 0 : bound / 100 + 1;
}

void fillBounds(const float *values, int samples, int stride, int tolerance, float *lower,
                float *upper)
{
    // The tolerance passes through float first, as in boundsFor, so both form identical bounds.
    const double tol = double(float(tolerance));
    for (int i = 0; i < samples; ++i) {
        lower[i] = float(double(values[i]) - tol);
        upper[i] = float(double(values[i]) + tol);
    }
    // No value can satisfy these bounds, not even an infinity or NaN, so the contents of a padded
    // slot in the values never matter. The slot must still be readable.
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
// The baseline every x86-64 has, which has no popcount instruction: the bits
// of a 16-bit mask are counted a byte at a time from a table.
struct BitTable
{
    unsigned char bits[256];
    constexpr BitTable() : bits()
    {
        for (int i = 0; i < 256; ++i)
            bits[i] = static_cast<unsigned char>((i & 1) + (i >> 1 & 1) + (i >> 2 & 1) +
                                                 (i >> 3 & 1) + (i >> 4 & 1) + (i >> 5 & 1) +
                                                 (i >> 6 & 1) + (i >> 7 & 1));
    }
};
constexpr BitTable kBitTable;

inline int bits16(int mask)
{
    return kBitTable.bits[mask & 0xff] + kBitTable.bits[mask >> 8 & 0xff];
}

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
            matches += bits16(_mm_movemask_epi8(in));
        }
        if (seenBy(at + kBlock, n.samples) - matches > n.allowed)
            return false;
    }
    return true;
}

void batchSse2(const OuterBounds &outer, const SampleStore &store, const Count &n, const int *files,
               int count, std::vector<int> &same)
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
    for (int at = from * kBlock; at < n.stride; at += kBlock) {
        const quint8 *chunk = bytes + at / kBlock * chunkStride - at;
        for (int i = at; i < at + kBlock; i += 32) {
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(chunk + i));
            const __m256i lo =
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(outer.lowerBytes + i));
            const __m256i hi =
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(outer.upperBytes + i));
            const __m256i in = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(y, lo), y),
                                                _mm256_cmpeq_epi8(_mm256_min_epu8(y, hi), y));
            matches += __builtin_popcount(unsigned(_mm256_movemask_epi8(in)));
        }
        if (seenBy(at + kBlock, n.samples) - matches > n.allowed)
            return false;
    }
    return true;
}

// The count of one chunk of bytes within their bounds' bytes, two 256-bit
// halves: y − lower, wrapped, at most upper − lower (bounds' bytes never
// cross), with the padded points left out by a mask of real lanes.
__attribute__((target("avx2,popcnt"))) inline qint64
chunkMatchesAvx2(const quint8 *chunk, const quint8 *lower, const quint8 *upper, quint64 lanes)
{
    quint64 in = 0;
    for (int half = 0; half < 2; ++half) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(lower + 32 * half));
        const __m256i width = _mm256_sub_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(upper + 32 * half)), lo);
        const __m256i d = _mm256_sub_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(chunk + 32 * half)), lo);
        const __m256i within = _mm256_cmpeq_epi8(_mm256_min_epu8(d, width), d);
        in |= quint64(unsigned(_mm256_movemask_epi8(within))) << (32 * half);
    }
    return __builtin_popcountll(in & lanes);
}

__attribute__((target("avx2,popcnt"), always_inline)) inline qint64
headMatchesAvx2(const quint8 *bytes, __m256i lo0, __m256i width0, __m256i lo1, __m256i width1,
                quint64 lanes)
{
    const __m256i d0 =
        _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes)), lo0);
    const __m256i d1 =
        _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + 32)), lo1);
    const quint64 in0 =
        unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(d0, width0), d0)));
    const quint64 in1 =
        unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(d1, width1), d1)));
    return __builtin_popcountll((in0 | in1 << 32) & lanes);
}

// As the widest build: every pair read through its head before any test.
__attribute__((target("avx2,popcnt"))) void batchAvx2(const OuterBounds &outer,
                                                      const SampleStore &store, const Count &n,
                                                      const int *files, int count,
                                                      std::vector<int> &same)
{
    const int head = headChunks(n);
    const qint64 headNeeded = seenBy(head * kBlock, n.samples) - n.allowed;
    if (head == 1 && outer.reach < 0) {
        // The head's bounds held in registers.
        const __m256i *lower = reinterpret_cast<const __m256i *>(outer.lowerBytes);
        const __m256i *upper = reinterpret_cast<const __m256i *>(outer.upperBytes);
        const __m256i lo0 = _mm256_loadu_si256(lower);
        const __m256i lo1 = _mm256_loadu_si256(lower + 1);
        const __m256i width0 = _mm256_sub_epi8(_mm256_loadu_si256(upper), lo0);
        const __m256i width1 = _mm256_sub_epi8(_mm256_loadu_si256(upper + 1), lo1);
        const int real = qMin(n.samples, kBlock);
        const quint64 lanes = real == kBlock ? ~quint64(0) : (quint64(1) << real) - 1;
        for (int c = 0; c < count; ++c) {
            const int f = files[c];
            const quint8 *bytes = store.bytes + qint64(f) * kChunk;
            const qint64 matches = headMatchesAvx2(bytes, lo0, width0, lo1, width1, lanes);
            if (Q_UNLIKELY(matches >= headNeeded) &&
                bytesPassAvx2(outer, bytes, store.chunkStride, n, 1, matches) &&
                settle(outer, store, f, n, agreesAvx2))
                same.push_back(f);
        }
        return;
    }
    for (int c = 0; c < count; ++c) {
        const int f = files[c];
        if (outOfReach(outer, store, f))
            continue;
        const quint8 *bytes = store.bytes + qint64(f) * kChunk;
        qint64 matches = 0;
        for (int k = 0; k < head; ++k) {
            const int real = qBound(0, n.samples - k * kBlock, kBlock);
            const quint64 lanes = real == kBlock ? ~quint64(0) : (quint64(1) << real) - 1;
            matches +=
                chunkMatchesAvx2(bytes + k * store.chunkStride, outer.lowerBytes + k * kBlock,
                                 outer.upperBytes + k * kBlock, lanes);
        }
        if (matches >= headNeeded &&
            bytesPassAvx2(outer, bytes, store.chunkStride, n, head, matches) &&
            settle(outer, store, f, n, agreesAvx2))
            same.push_back(f);
    }
}

// Intrinsics written with maskz where the plain form would start from an
// undefined vector, which GCC 12 warns of as uninitialised.
#define TOVIX_AVX512 "avx512f,avx512bw,avx512vl,avx2,popcnt"

__attribute__((target(TOVIX_AVX512))) bool agreesAvx512(const float *lower, const float *upper,
                                                        const float *values, qint64 chunkStride,
                                                        const Count &n)
{
    qint64 matches = 0;
    for (int at = 0; at < n.stride; at += kBlock) {
        const float *chunk = values + at / kBlock * chunkStride - at;
        for (int i = at; i < at + kBlock; i += 16) {
            const __m512 y = _mm512_loadu_ps(chunk + i);
            const __mmask16 in = _mm512_mask_cmp_ps_mask(
                _mm512_cmp_ps_mask(_mm512_loadu_ps(lower + i), y, _CMP_LE_OQ), y,
                _mm512_loadu_ps(upper + i), _CMP_LE_OQ);
            matches += __builtin_popcount(unsigned(in));
        }
        if (matches >= n.needed)
            return true;
        if (seenBy(at + kBlock, n.samples) - matches > n.allowed)
            return false;
    }
    return false;
}

// As settle, the bytes that settle their point counted 64 at a time.
__attribute__((target(TOVIX_AVX512))) bool
settleAvx512(const OuterBounds &outer, const SampleStore &store, int file, const Count &n)
{
    const quint8 *bytes = store.bytes + qint64(file) * kChunk;
    qint64 sure = 0;
    for (int c = 0; c < n.stride / kBlock; ++c) {
        const __m512i y = _mm512_loadu_si512(bytes + qint64(c) * store.chunkStride);
        const __mmask64 above =
            _mm512_cmpgt_epu8_mask(y, _mm512_loadu_si512(outer.lowerBytes + c * kBlock));
        sure += __builtin_popcountll(_mm512_mask_cmplt_epu8_mask(
            above, y, _mm512_loadu_si512(outer.upperBytes + c * kBlock)));
        if (sure >= n.needed)
            return true;
    }
    return agreesAvx512(outer.lower, outer.upper, store.values + qint64(file) * kChunk,
                        store.chunkStride, n);
}

// The points of chunk c of one file's bytes within their bounds' bytes, as a
// mask. Padded points never are: their bounds cross.
__attribute__((target(TOVIX_AVX512))) inline quint64 chunkInAvx512(const OuterBounds &outer,
                                                                   const quint8 *chunk, int c)
{
    const __m512i y = _mm512_loadu_si512(chunk);
    const __m512i lo = _mm512_loadu_si512(outer.lowerBytes + c * kBlock);
    const __m512i hi = _mm512_loadu_si512(outer.upperBytes + c * kBlock);
    return _mm512_mask_cmple_epu8_mask(_mm512_cmpge_epu8_mask(y, lo), y, hi);
}

__attribute__((target(TOVIX_AVX512))) bool bytesPassAvx512(const OuterBounds &outer,
                                                           const quint8 *bytes, qint64 chunkStride,
                                                           const Count &n, int from, qint64 matches)
{
    const int chunks = n.stride / kBlock;
    for (int c = from; c < chunks; ++c) {
        matches += __builtin_popcountll(chunkInAvx512(outer, bytes + c * chunkStride, c));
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
        unsigned mask = _mm512_cmple_epi32_mask(
            _mm512_maskz_abs_epi32(0xffff, _mm512_sub_epi32(sums, sum)), reach);
        while (mask) {
            near.push_back(files[c] + __builtin_ctz(mask));
            mask &= mask - 1;
        }
    }
    for (; c < count; ++c)
        if (!outOfReach(outer, store, files[c]))
            near.push_back(files[c]);
}

// A chunk's bounds as the count reads them: a byte y is within [lower, upper]
// when y − lower, wrapped, is at most upper − lower (bounds' bytes never cross).
struct ChunkBounds
{
    __m512i lower;
    __m512i width;
};

__attribute__((target(TOVIX_AVX512), always_inline)) inline ChunkBounds
chunkBounds(const quint8 *lowerBytes, const quint8 *upperBytes)
{
    const __m512i lower = _mm512_loadu_si512(lowerBytes);
    return {lower, _mm512_sub_epi8(_mm512_loadu_si512(upperBytes), lower)};
}

__attribute__((target(TOVIX_AVX512), always_inline)) inline qint64
headMatches(const quint8 *bytes, quint64 lanes, const ChunkBounds &bounds)
{
    return qint64(__builtin_popcountll(_mm512_mask_cmple_epu8_mask(
        lanes, _mm512_sub_epi8(_mm512_loadu_si512(bytes), bounds.lower), bounds.width)));
}

// With the sum bound and a head of one chunk: the sums of 16 neighbouring
// files are compared at once, and only the files within reach are counted.
__attribute__((target(TOVIX_AVX512))) void reachedAvx512(const OuterBounds &outer,
                                                         const SampleStore &store, const Count &n,
                                                         const int *files, int count,
                                                         std::vector<int> &same)
{
    const qint64 headNeeded = seenBy(kBlock, n.samples) - n.allowed;
    const ChunkBounds bounds = chunkBounds(outer.lowerBytes, outer.upperBytes);
    const int real = qMin(n.samples, kBlock);
    const quint64 lanes = real == kBlock ? ~quint64(0) : (quint64(1) << real) - 1;
    const auto counted = [&](int f, qint64 matches) {
        if (matches >= headNeeded &&
            bytesPassAvx512(outer, store.bytes + qint64(f) * kChunk, store.chunkStride, n, 1,
                            matches) &&
            settleAvx512(outer, store, f, n))
            same.push_back(f);
    };
    const __m512i sum = _mm512_set1_epi32(outer.sum);
    const __m512i reach = _mm512_set1_epi32(qint32(qMin<qint64>(outer.reach, 1 << 30)));
    int c = 0;
    if (count > 0 && files[count - 1] - files[0] == count - 1) {
        for (; c + 16 <= count; c += 16) {
            const int first = files[c];
            unsigned near = _mm512_cmple_epi32_mask(
                _mm512_maskz_abs_epi32(
                    0xffff, _mm512_sub_epi32(_mm512_loadu_si512(store.sums + first), sum)),
                reach);
            while (near) {
                const int f = first + __builtin_ctz(near);
                near &= near - 1;
                counted(f, headMatches(store.bytes + qint64(f) * kChunk, lanes, bounds));
            }
        }
    }
    for (; c < count; ++c)
        if (!outOfReach(outer, store, files[c]))
            counted(files[c], headMatches(store.bytes + qint64(files[c]) * kChunk, lanes, bounds));
}

// The real points of chunk k, as lanes: all but in the grid's last chunk.
inline quint64 chunkLanes(const Count &n, int k)
{
    const int real = qBound(0, n.samples - k * kBlock, kBlock);
    return real == kBlock ? ~quint64(0) : (quint64(1) << real) - 1;
}

// Where a block's inner files lie in the store: neighbours from files[from]
// on, or wherever a list puts them (exact-match mode's groups).
struct Neighbours
{
    const quint8 *bytes;
    const int *files;
    struct Block
    {
        const quint8 *first;
        const quint8 *at(int i) const { return first + qint64(i) * kChunk; }
    };
    Block from(int at) const { return {bytes + qint64(files[at]) * kChunk}; }
};
struct Listed
{
    const quint8 *bytes;
    const int *files;
    struct Block
    {
        const quint8 *bytes;
        const int *files;
        const quint8 *at(int i) const { return bytes + qint64(files[i]) * kChunk; }
    };
    Block from(int at) const { return {bytes, files + at}; }
};

constexpr int kTileFiles = 64; // one bit each in a row's mask of open files
constexpr int kTileRows = 16;

// Chunks k … k + G − 1 of one row against the block's files from `start` on,
// added to their counts: the row's bounds held in registers, each count
// written once for the G chunks.
template <int G, typename Block>
__attribute__((target(TOVIX_AVX512), always_inline)) inline void
headPass(const OuterBounds &outer, const Block &inner, qint64 chunkStride, const Count &n, int k,
         int start, int inBlock, qint32 *count)
{
    ChunkBounds bounds[G];
    quint64 lanes[G];
    // Unrolled, so that the bounds stay in registers.
#pragma GCC unroll 4
    for (int q = 0; q < G; ++q) {
        bounds[q] =
            chunkBounds(outer.lowerBytes + (k + q) * kBlock, outer.upperBytes + (k + q) * kBlock);
        lanes[q] = chunkLanes(n, k + q);
    }
    for (int i = start; i < inBlock; ++i) {
        const quint8 *at = inner.at(i) + k * chunkStride;
        qint64 matches = 0;
#pragma GCC unroll 4
        for (int q = 0; q < G; ++q)
            matches += headMatches(at + q * chunkStride, lanes[q], bounds[q]);
        count[i] += qint32(matches);
    }
}

// Up to four chunks from k on, g of them.
template <typename Block>
__attribute__((target(TOVIX_AVX512), always_inline)) inline void
headGroup(const OuterBounds &outer, const Block &inner, qint64 chunkStride, const Count &n, int k,
          int g, int start, int inBlock, qint32 *count)
{
    switch (g) {
    case 1:
        headPass<1>(outer, inner, chunkStride, n, k, start, inBlock, count);
        break;
    case 2:
        headPass<2>(outer, inner, chunkStride, n, k, start, inBlock, count);
        break;
    case 3:
        headPass<3>(outer, inner, chunkStride, n, k, start, inBlock, count);
        break;
    default:
        headPass<4>(outer, inner, chunkStride, n, k, start, inBlock, count);
    }
}

// The block's files of one row whose counts reach `least`, as a mask.
__attribute__((target(TOVIX_AVX512), always_inline)) inline quint64 reaching(const qint32 *count,
                                                                             qint64 least)
{
    const __m512i bar = _mm512_set1_epi32(qint32(qMin<qint64>(least, 1 << 30)));
    quint64 mask = 0;
    for (int q = 0; q < kTileFiles / 16; ++q)
        mask |= quint64(_mm512_cmpge_epi32_mask(_mm512_load_si512(count + 16 * q), bar))
                << (16 * q);
    return mask;
}

// Many rows against blocks of 64 inner files, chunk by chunk: a block's
// chunks are read from memory once and from L1 by the other rows, and each
// row's bounds (sixteen rows' worth stay within L2) once for all the files.
// Every pair reads its head without a test or a branch; which pairs are still
// open is then a mask per row, made by comparing 16 counts at once, and the
// open pairs go on a chunk at a time, found by their bits, each count tested
// by adding its bit to the next mask: no branch a pair, however many of the
// pairs the head leaves open.
template <typename Files>
__attribute__((target(TOVIX_AVX512))) void
tileAvx512(const OuterBounds *outers, int rows, const SampleStore &store, const Count &n, int head,
           const Files &inner, const int *files, const int *rowFirst, int end,
           std::vector<int> *same)
{
    alignas(64) qint32 counts[kTileRows][kTileFiles];
    quint64 open[kTileRows];
    const int chunks = n.stride / kBlock;
    const qint64 headNeeded = seenBy(head * kBlock, n.samples) - n.allowed;
    const qint64 chunkStride = store.chunkStride;
    for (int r0 = 0; r0 < rows; r0 += kTileRows) {
        const int inTile = qMin(kTileRows, rows - r0);
        const OuterBounds *outer = outers + r0;
        const int *firstOf = rowFirst + r0;
        for (int from = firstOf[0]; from < end; from += kTileFiles) {
            const int inBlock = qMin(kTileFiles, end - from);
            const auto block = inner.from(from);
            // A row meets only the files after its own.
            int start[kTileRows];
            for (int r = 0; r < inTile; ++r) {
                start[r] = qBound(0, firstOf[r] - from, inBlock);
                for (int q = 0; q < kTileFiles; q += 16)
                    _mm512_store_si512(counts[r] + q, _mm512_setzero_si512());
            }
            for (int k = 0; k < head; k += 4)
                for (int r = 0; r < inTile; ++r)
                    headGroup(outer[r], block, chunkStride, n, k, qMin(4, head - k), start[r],
                              inBlock, counts[r]);
            const quint64 blockLanes =
                inBlock == kTileFiles ? ~quint64(0) : (quint64(1) << inBlock) - 1;
            quint64 stillOpen = 0;
            for (int r = 0; r < inTile; ++r) {
                const quint64 after = start[r] == kTileFiles ? 0 : ~quint64(0) << start[r];
                open[r] = reaching(counts[r], headNeeded) & blockLanes & after;
                stillOpen |= open[r];
            }
            for (int k = head; k < chunks && stillOpen; ++k) {
                const quint64 lanes = chunkLanes(n, k);
                // Fewer than this many agreeing points so far: more miss than may.
                const qint64 least = seenBy((k + 1) * kBlock, n.samples) - n.allowed;
                stillOpen = 0;
                for (int r = 0; r < inTile; ++r) {
                    if (!open[r])
                        continue;
                    const ChunkBounds bounds = chunkBounds(outer[r].lowerBytes + k * kBlock,
                                                           outer[r].upperBytes + k * kBlock);
                    qint32 *count = counts[r];
                    quint64 kept = 0;
                    for (quint64 bits = open[r]; bits; bits &= bits - 1) {
                        const int i = __builtin_ctzll(bits);
                        count[i] +=
                            qint32(headMatches(block.at(i) + k * chunkStride, lanes, bounds));
                        kept |= quint64(count[i] >= least) << i;
                    }
                    open[r] = kept;
                    stillOpen |= kept;
                }
            }
            // What is still open has read every chunk: its bytes let it pass.
            for (int r = 0; r < inTile; ++r)
                for (quint64 bits = open[r]; bits; bits &= bits - 1) {
                    const int f = files[from + __builtin_ctzll(bits)];
                    if (settleAvx512(outer[r], store, f, n))
                        same[r0 + r].push_back(f);
                }
        }
    }
}

// One chunk's head over `count` files, four at a time with one test for all
// four (a count at or over headNeeded makes its difference negative, and the
// OR of the differences with it); the rare file that reaches it goes on.
template <typename Block, typename Onward>
__attribute__((target(TOVIX_AVX512), always_inline)) inline void
firstChunkAvx512(const OuterBounds &outer, const Block &inner, const Count &n, int count,
                 const Onward &onward)
{
    const qint64 headNeeded = seenBy(kBlock, n.samples) - n.allowed;
    const ChunkBounds bounds = chunkBounds(outer.lowerBytes, outer.upperBytes);
    const quint64 lanes = chunkLanes(n, 0);
    const qint64 below = headNeeded - 1;
    int c = 0;
    for (; c + 4 <= count; c += 4) {
        const qint64 m0 = headMatches(inner.at(c), lanes, bounds);
        const qint64 m1 = headMatches(inner.at(c + 1), lanes, bounds);
        const qint64 m2 = headMatches(inner.at(c + 2), lanes, bounds);
        const qint64 m3 = headMatches(inner.at(c + 3), lanes, bounds);
        if (Q_UNLIKELY(((below - m0) | (below - m1) | (below - m2) | (below - m3)) < 0)) {
            const qint64 counts[4] = {m0, m1, m2, m3};
            for (int i = 0; i < 4; ++i)
                if (counts[i] >= headNeeded)
                    onward(c + i, inner.at(c + i), counts[i]);
        }
    }
    for (; c < count; ++c) {
        const quint8 *at = inner.at(c);
        const qint64 matches = headMatches(at, lanes, bounds);
        if (Q_UNLIKELY(matches >= headNeeded))
            onward(c, at, matches);
    }
}

// A file's first chunk of bytes is one 512-bit vector, so a head of one
// chunk costs each pair one load, one subtraction, one compare, one mask
// move and one popcount: a byte y is within [lower, upper] when y − lower,
// wrapped, is at most upper − lower (bounds' bytes never cross). The padded
// points of that chunk, whose bounds do cross, are left out by a lane mask.
// Every pair is read through its head before any test, as nearly every pair
// needs it; a longer head is read as a tile of one row.
__attribute__((target(TOVIX_AVX512))) void batchAvx512(const OuterBounds &outer,
                                                       const SampleStore &store, const Count &n,
                                                       const int *files, int count,
                                                       std::vector<int> &same)
{
    const int head = headChunks(n);
    if (outer.reach >= 0 && head == 1) {
        reachedAvx512(outer, store, n, files, count, same);
        return;
    }
    if (outer.reach >= 0) {
        thread_local std::vector<int> near;
        withinReachAvx512(outer, store, files, count, near);
        files = near.data();
        count = int(near.size());
    }
    // One run of neighbouring files, as every outer file meets outside
    // exact-match mode, or a list of them.
    const bool neighbours = count > 0 && files[count - 1] - files[0] == count - 1;
    if (head == 1) {
        const auto onward = [&](int c, const quint8 *bytes, qint64 matches) {
            if (bytesPassAvx512(outer, bytes, store.chunkStride, n, 1, matches) &&
                settleAvx512(outer, store, files[c], n))
                same.push_back(files[c]);
        };
        if (neighbours)
            firstChunkAvx512(outer, Neighbours{store.bytes, files}.from(0), n, count, onward);
        else
            firstChunkAvx512(outer, Listed{store.bytes, files}.from(0), n, count, onward);
        return;
    }
    const int first = 0;
    if (neighbours)
        tileAvx512(&outer, 1, store, n, head, Neighbours{store.bytes, files}, files, &first, count,
                   &same);
    else
        tileAvx512(&outer, 1, store, n, head, Listed{store.bytes, files}, files, &first, count,
                   &same);
}
#undef TOVIX_AVX512
#endif

bool hasAvx2()
{
#ifdef TOVIX_X86
    // Prepares the processor data that __builtin_cpu_supports reads, which matters if this runs
    // before the static constructors have.
    __builtin_cpu_init();
    // Both features are checked because the AVX2 functions are compiled for both.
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

// A reach of at most this much per sample excludes enough pairs to pay for
// the bound in the builds it helps (docs/benchmarks.md).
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

// Dropping the fraction can only make bytes more lenient: a value of 99.2 misses a lower bound of
// 99.9, yet both become 99 and agree. That is why passing the byte count is not yet a verdict.
quint8 sampleByte(float value)
{
    // Written so that +inf, -inf and NaN have bytes too (a padded bound is infinite).
    if (!(value > 0.0f))
        return 0;
    if (value >= 255.0f)
        return 255;
    // Only values above 0 and below 255 reach this cast. Outside the range of quint8 the
    // conversion would be undefined, so the two tests must come first.
    return quint8(value);
}

// Run it after fillBounds and over the full stride. Padding then becomes a lower byte of 255 and
// an upper byte of 0, which no byte can satisfy, so padded points miss in the byte count too.
void fillByteBounds(const float *lower, const float *upper, int stride, quint8 *lowerBytes,
                    quint8 *upperBytes)
{
    for (int i = 0; i < stride; ++i) {
        lowerBytes[i] = sampleByte(lower[i]);
        upperBytes[i] = sampleByte(upper[i]);
    }
}

qint64 sumReach(int samples, int tolerance, qint64 needed, Variant variant)
{
    const Variant build = variant == Variant::Best ? widest() : variant;
    if (samples <= 0 || needed > samples || build == Variant::Avx2 || build == Variant::Avx512)
        return -1;
    const qint64 reach =
        qint64(tolerance + 1) * samples + qint64(254 - tolerance) * (qint64(samples) - needed);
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

void agreeingTile(const OuterBounds *outers, int rows, const SampleStore &store, int samples,
                  int stride, qint64 needed, const int *files, const int *rowFirst, int end,
                  std::vector<int> *same, Variant variant)
{
    if (rows <= 0 || samples <= 0 || needed > samples)
        return;
    const Count n = countFor(samples, stride, needed);
    const int head = headChunks(n);
#ifdef TOVIX_X86
    const Variant build = variant == Variant::Best ? widest() : variant;
    // A head of one chunk is best read row by row from L1 (the block is small).
    if (build == Variant::Avx512 && head > 1 && hasAvx512() &&
        std::all_of(outers, outers + rows, [](const OuterBounds &o) { return o.reach < 0; })) {
        tileAvx512(outers, rows, store, n, head, Neighbours{store.bytes, files}, files, rowFirst,
                   end, same);
        return;
    }
#endif
    for (int r = 0; r < rows; ++r)
        if (rowFirst[r] < end)
            agreeingFiles(outers[r], store, samples, stride, needed, files + rowFirst[r],
                          end - rowFirst[r], same[r], variant);
}

// Asks kernelFor alone, but the answer holds for agreeingFiles too, because batchFor chooses by
// the same rules.
bool supported(Variant variant)
{
    return kernelFor(variant) != nullptr;
}

// Stops at samples and never touches padding, so plain unpadded arrays will do, such as those
// agreementOf passes. With 0 samples it returns 0 without reading the pointers.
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

} // namespace tovix
