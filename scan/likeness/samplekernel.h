// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <vector>

namespace tovix {

// The likeness test's count, made for judging one outer file against many
// inner ones. A verdict only counts agreeing points, so the points may be
// checked in any order and the count may stop as soon as it is settled.
//
// Samples are stored padded to a multiple of kChunk. A padded point never
// agrees: its lower bound is +inf and its upper bound -inf. The count goes
// through the samples one chunk at a time, and an inner file's chunks need not
// be next to each other: a run stores chunk c of every file together, so the
// first chunks, which settle most verdicts, are read as one stream.
namespace SampleKernel {

constexpr int kLanes = 8;
constexpr int kChunk = 64; // one 512-bit vector of bytes

inline int paddedStride(int samples)
{
    return (samples + kChunk - 1) / kChunk * kChunk;
}

// The fewest agreeing points of `samples` that make a pair the same:
// 100 × matches > (threshold − 1) × samples. More than samples when no count
// can pass.
qint64 neededMatches(qint64 samples, int threshold);

// The chunks every pair is read through before the count first asks whether
// it is settled: about what most pairs cost, in chunks.
int headChunks(int samples, int stride, qint64 needed);

// The outer file's agreeing range of every point, each bound formed in double
// precision and rounded to single, as the plain test does; padding never agrees.
void fillBounds(const float *values, int samples, int stride, int tolerance, float *lower,
                float *upper);

// The count's builds: the best this processor runs, or a named one (for tests
// and benchmarks). All are kept, and each gives the same verdicts.
enum class Variant { Best, Portable, Sse2, Avx2, Avx512 };
bool supported(Variant variant);
// The build Best stands for on this processor.
Variant bestVariant();
const char *variantName(Variant variant);

// True when at least `needed` points of `values` lie within [lower, upper].
// `stride` is the padded length of all three; chunk c of `values` starts at
// values + c × chunkStride (kChunk when they are contiguous).
bool agreesEnough(const float *lower, const float *upper, const float *values, int samples,
                  int stride, qint64 needed, Variant variant = Variant::Best,
                  qint64 chunkStride = kChunk);

// The full count of points of `values` within [lower, upper], with no early
// stop: how alike a pair was, for the record of a move.
qint64 countAgreeing(const float *lower, const float *upper, const float *values, int samples);

// Every value also has a byte: its whole part, clamped to 0..255 (a
// brightness never leaves that range). The byte of a bound is formed the
// same way, and the mapping never decreases, so a point that agrees in
// single precision agrees in bytes too: bytes never count fewer agreeing
// points than the values. A pair whose bytes miss too often is a pair whose
// values do, and the bulk count rejects most pairs on a quarter of the
// memory; the few it lets through are counted again on their values.
quint8 sampleByte(float value);
void fillByteBounds(const float *lower, const float *upper, int stride, quint8 *lowerBytes,
                    quint8 *upperBytes);

// A cheap exact bound on a pair, for strict settings. A point that agrees
// has bytes at most tolerance + 1 apart (its bounds round to single precision
// by far less than one), any other at most 255; so the sums of two files'
// bytes over their samples differ by at most
// (tolerance + 1) × samples + (254 − tolerance) × (samples − needed)
// when the pair is the same. A pair whose sums lie further apart is not.
// Used only where it pays (docs/benchmarks.md): at loose settings the reach
// is most of the sums' range and excludes almost nothing, and the AVX2 and
// AVX-512 builds settle a pair on its first chunk faster than they can
// sift it by its sum. -1 says it does not pay for this build and settings.
qint64 sumReach(int samples, int tolerance, qint64 needed, Variant variant = Variant::Best);
// The sum a file's bytes are bounded by, over its samples.
qint32 byteSum(const quint8 *bytes, int samples, qint64 chunkStride);

// One outer file's agreeing ranges, as values and as bytes, and the sum
// bound: its bytes' sum and the reach (-1 for no bound).
struct OuterBounds
{
    const float *lower;
    const float *upper;
    const quint8 *lowerBytes;
    const quint8 *upperBytes;
    qint32 sum = 0;
    qint64 reach = -1;
};

// A run's samples: file f's first chunk of values is at values + f × kChunk
// and of bytes at bytes + f × kChunk; chunk c of both is c × chunkStride
// further on. sums[f] is file f's byteSum (read only with a reach).
struct SampleStore
{
    const float *values;
    const quint8 *bytes;
    qint64 chunkStride;
    const qint32 *sums = nullptr;
};

// The same verdicts as agreesEnough, for many inner files of one store.
// Appends to `same` the files (of `files`, in their order) that agree enough.
void agreeingFiles(const OuterBounds &outer, const SampleStore &store, int samples, int stride,
                   qint64 needed, const int *files, int count, std::vector<int> &same,
                   Variant variant = Variant::Best);

// Many outer files against one run of inner files: row r meets files[from]
// … files[end − 1] for from = rowFirst[r] (each at least the first row's),
// and `files` lists neighbours in the store (files[i + 1] = files[i] + 1).
// Appends row r's files judged the same to same[r], in order: the verdicts of
// agreeingFiles row by row. Where a pair reads many chunks before its first
// test (the finest steps), each chunk of a few inner files is read once for
// all the rows, so that it comes from L1 for all but the first.
void agreeingTile(const OuterBounds *outers, int rows, const SampleStore &store, int samples,
                  int stride, qint64 needed, const int *files, const int *rowFirst, int end,
                  std::vector<int> *same, Variant variant = Variant::Best);

} // namespace SampleKernel

} // namespace tovix
