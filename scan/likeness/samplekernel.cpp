/*
 * Counts the sample points that lie between a lower and an upper bound and decides whether enough
 * of them do, in portable, SSE2 and AVX2 builds that give the same verdict. Callers prepare bounds
 * with fillBounds and then fillByteBounds, and take the required count from neededMatches.
 * agreesEnough judges one file on its values; agreeingFiles judges a list, letting the byte count
 * reject files before the values decide. The early-stopping counts read whole chunks, so their
 * arrays must be readable up to the padded stride.
 */
#include "scan/likeness/samplekernel.h"

#include <limits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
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
// the verdict can no longer change either way.
constexpr int kBlock = kChunk;

using Kernel = bool (*)(const float *, const float *, const float *, qint64, int, qint64, qint64);

// The reference for the vector builds, which must return the same verdicts. It expects stride to
// be a multiple of kBlock, and needed plus allowedMisses to equal stride.
bool agreesPortable(const float *lower, const float *upper, const float *values, qint64 chunkStride,
                    int stride, qint64 needed, qint64 allowedMisses)
{
    qint64 matches = 0;
    for (int at = 0; at < stride; at += kBlock) {
        const int end = at + kBlock;
        // Taking at off again lets index i serve the bounds and the values alike. With chunkStride
        // 3200 and at 64, chunk[64] is values[6400], the start of chunk 2.
        const float *chunk = values + at / kBlock * chunkStride - at;
        int agreeing = 0;
        for (int i = at; i < end; ++i)
            agreeing += int(lower[i] <= chunk[i]) & int(chunk[i] <= upper[i]);
        matches += agreeing;
        if (matches >= needed)
            return true;
        // Padded points are among these misses. Since needed and allowedMisses add up to stride,
        // the last chunk settles the verdict at the latest.
        if (end - matches > allowedMisses)
            return false;
    }
    return false;
}

#ifdef TOVIX_X86
// The baseline every x86-64 has.
bool agreesSse2(const float *lower, const float *upper, const float *values, qint64 chunkStride,
                int stride, qint64 needed, qint64 allowedMisses)
{
    static const unsigned char kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    qint64 matches = 0;
    for (int at = 0; at < stride; at += kBlock) {
        const int end = at + kBlock;
        const float *chunk = values + at / kBlock * chunkStride - at;
        for (int i = at; i < end; i += 4) {
            // Unaligned loads, so callers need not align their arrays to the vector size.
            const __m128 y = _mm_loadu_ps(chunk + i);
            const __m128 in = _mm_and_ps(_mm_cmple_ps(_mm_loadu_ps(lower + i), y),
                                         _mm_cmple_ps(y, _mm_loadu_ps(upper + i)));
            // The mask has one bit for each of the four lanes, so it is 0 to 15 and always a valid
            // index into kBits.
            matches += kBits[_mm_movemask_ps(in)];
        }
        if (matches >= needed)
            return true;
        if (end - matches > allowedMisses)
            return false;
    }
    return false;
}

// The target attribute allows these instructions here without building the whole program for them.
// Running it on a processor that lacks them would crash, so it is handed out only through
// buildFor, after hasAvx2 has agreed.
__attribute__((target("avx2,popcnt"))) bool agreesAvx2(const float *lower, const float *upper,
                                                       const float *values, qint64 chunkStride,
                                                       int stride, qint64 needed,
                                                       qint64 allowedMisses)
{
    qint64 matches = 0;
    for (int at = 0; at < stride; at += kBlock) {
        const int end = at + kBlock;
        const float *chunk = values + at / kBlock * chunkStride - at;
        for (int i = at; i < end; i += 8) {
            const __m256 y = _mm256_loadu_ps(chunk + i);
            // The ordered comparison is false for NaN, just as <= is in the portable build.
            const __m256 in =
                _mm256_and_ps(_mm256_cmp_ps(_mm256_loadu_ps(lower + i), y, _CMP_LE_OQ),
                              _mm256_cmp_ps(y, _mm256_loadu_ps(upper + i), _CMP_LE_OQ));
            matches += __builtin_popcount(unsigned(_mm256_movemask_ps(in)));
        }
        if (matches >= needed)
            return true;
        if (end - matches > allowedMisses)
            return false;
    }
    return false;
}
#endif

// The byte counts: true when more points miss than may.
using ByteKernel = bool (*)(const quint8 *, const quint8 *, const quint8 *, qint64, int, qint64);

// A true result is final, but false only means that the bytes could not rule the file out: the
// values must still be counted.
bool bytesMissPortable(const quint8 *lower, const quint8 *upper, const quint8 *bytes,
                       qint64 chunkStride, int stride, qint64 allowedMisses)
{
    qint64 misses = 0;
    for (int at = 0; at < stride; at += kBlock) {
        const quint8 *chunk = bytes + at / kBlock * chunkStride - at;
        for (int i = at; i < at + kBlock; ++i)
            misses += int(chunk[i] < lower[i]) | int(chunk[i] > upper[i]);
        if (misses > allowedMisses)
            return true;
    }
    return false;
}

#ifdef TOVIX_X86
bool bytesMissSse2(const quint8 *lower, const quint8 *upper, const quint8 *bytes,
                   qint64 chunkStride, int stride, qint64 allowedMisses)
{
    // Counts matches although the question is about misses; the misses follow as the points seen
    // so far less the matches.
    qint64 matches = 0;
    for (int at = 0; at < stride; at += kBlock) {
        const quint8 *chunk = bytes + at / kBlock * chunkStride - at;
        for (int i = at; i < at + kBlock; i += 16) {
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chunk + i));
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lower + i));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(upper + i));
            // Unsigned: y is within [lo, hi] when neither bound moves it.
            const __m128i in = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(y, lo), y),
                                             _mm_cmpeq_epi8(_mm_min_epu8(y, hi), y));
            // One mask bit for each of the 16 bytes; two such vectors make up a chunk.
            matches += __builtin_popcount(unsigned(_mm_movemask_epi8(in)));
        }
        if (at + kBlock - matches > allowedMisses)
            return true;
    }
    return false;
}

__attribute__((target("avx2,popcnt"))) bool bytesMissAvx2(const quint8 *lower, const quint8 *upper,
                                                          const quint8 *bytes, qint64 chunkStride,
                                                          int stride, qint64 allowedMisses)
{
    static_assert(kBlock == 32, "one chunk of bytes is one 256-bit vector");
    qint64 matches = 0;
    for (int at = 0; at < stride; at += kBlock) {
        // A single load covers the whole chunk, so the pointer needs no shift by at as in the
        // other builds.
        const __m256i y = _mm256_loadu_si256(
            reinterpret_cast<const __m256i *>(bytes + at / kBlock * chunkStride));
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(lower + at));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(upper + at));
        const __m256i in = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(y, lo), y),
                                            _mm256_cmpeq_epi8(_mm256_min_epu8(y, hi), y));
        matches += __builtin_popcount(unsigned(_mm256_movemask_epi8(in)));
        if (at + kBlock - matches > allowedMisses)
            return true;
    }
    return false;
}
#endif

// The verdicts of many inner files against one outer file's bounds: the
// bytes reject what they can, the values decide the rest.
using BatchKernel = void (*)(const OuterBounds &, const SampleStore &, int, qint64, qint64,
                             const int *, int, std::vector<int> &);

// File 3 starts at offset 96, and its later chunks lie chunkStride apart. The order of the two
// tests matters for speed alone: the values are read only for files that the bytes let through.
void batchPortable(const OuterBounds &outer, const SampleStore &store, int stride, qint64 needed,
                   qint64 allowedMisses, const int *files, int count, std::vector<int> &same)
{
    for (int c = 0; c < count; ++c) {
        const qint64 at = qint64(files[c]) * kChunk;
        if (!bytesMissPortable(outer.lowerBytes, outer.upperBytes, store.bytes + at,
                               store.chunkStride, stride, allowedMisses) &&
            agreesPortable(outer.lower, outer.upper, store.values + at, store.chunkStride, stride,
                           needed, allowedMisses))
            same.push_back(files[c]);
    }
}

#ifdef TOVIX_X86
void batchSse2(const OuterBounds &outer, const SampleStore &store, int stride, qint64 needed,
               qint64 allowedMisses, const int *files, int count, std::vector<int> &same)
{
    for (int c = 0; c < count; ++c) {
        const qint64 at = qint64(files[c]) * kChunk;
        if (!bytesMissSse2(outer.lowerBytes, outer.upperBytes, store.bytes + at, store.chunkStride,
                           stride, allowedMisses) &&
            agreesSse2(outer.lower, outer.upper, store.values + at, store.chunkStride, stride,
                       needed, allowedMisses))
            same.push_back(files[c]);
    }
}

// Has the same target as the two counts it calls, so that the compiler may inline them into this
// loop. The variant is thus chosen once for a whole list and not again for each file.
__attribute__((target("avx2,popcnt"))) void
batchAvx2(const OuterBounds &outer, const SampleStore &store, int stride, qint64 needed,
          qint64 allowedMisses, const int *files, int count, std::vector<int> &same)
{
    for (int c = 0; c < count; ++c) {
        const qint64 at = qint64(files[c]) * kChunk;
        if (!bytesMissAvx2(outer.lowerBytes, outer.upperBytes, store.bytes + at, store.chunkStride,
                           stride, allowedMisses) &&
            agreesAvx2(outer.lower, outer.upper, store.values + at, store.chunkStride, stride,
                       needed, allowedMisses))
            same.push_back(files[c]);
    }
}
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

// A build of a count by its variant: null when this processor cannot run it.
template <typename Build> Build buildFor(Variant variant, Build portable, Build sse2, Build avx2)
{
    // Asked once for each Build type and then kept, as the processor's features do not change
    // during a run.
    static const bool avx2Runs = hasAvx2();
    switch (variant) {
    case Variant::Sse2:
        return sse2;
    case Variant::Avx2:
        return avx2Runs ? avx2 : nullptr;
    case Variant::Best:
        if (avx2Runs)
            return avx2;
        // Best never yields null: it falls back from AVX2 to SSE2 and, where that was not built,
        // to the portable version.
        return sse2 ? sse2 : portable;
    case Variant::Portable:
        break;
    }
    return portable;
}

Kernel kernelFor(Variant variant)
{
#ifdef TOVIX_X86
    return buildFor<Kernel>(variant, agreesPortable, agreesSse2, agreesAvx2);
#else
    return buildFor<Kernel>(variant, agreesPortable, nullptr, nullptr);
#endif
}

BatchKernel batchFor(Variant variant)
{
#ifdef TOVIX_X86
    return buildFor<BatchKernel>(variant, batchPortable, batchSse2, batchAvx2);
#else
    return buildFor<BatchKernel>(variant, batchPortable, nullptr, nullptr);
#endif
}

} // namespace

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

void agreeingFiles(const OuterBounds &outer, const SampleStore &store, int samples, int stride,
                   qint64 needed, const int *files, int count, std::vector<int> &same,
                   Variant variant)
{
    static const BatchKernel best = batchFor(Variant::Best);
    const BatchKernel batch = variant == Variant::Best ? best : batchFor(variant);
    // In these cases nothing is appended, and an unsupported variant looks the same as no file
    // agreeing. Earlier entries in same are kept, since it is never cleared here.
    if (samples <= 0 || needed > samples || !batch)
        return;
    // With 100 samples, stride 128 and needed 80, 48 misses are allowed: 28 go to the padding,
    // which leaves 20 for real points.
    batch(outer, store, stride, needed, qint64(stride) - needed, files, count, same);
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
    // Chosen on the first call and reused, so the default variant costs no new selection for each
    // pair.
    static const Kernel best = kernelFor(Variant::Best);
    const Kernel kernel = variant == Variant::Best ? best : kernelFor(variant);
    // Having no samples gives false even when needed is 0, whereas with samples present a needed
    // of 0 passes after the first chunk.
    if (samples <= 0 || needed > samples || !kernel)
        return false;
    // Padded points count as misses, so they widen what may miss.
    return kernel(lower, upper, values, chunkStride, stride, needed, qint64(stride) - needed);
}

} // namespace SampleKernel
