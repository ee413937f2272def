// SPDX-License-Identifier: GPL-3.0-or-later
// The pair count alone, on one core: what one pair costs in each build of the
// sample kernel at each setting, against what the points it must read cost
// at the vector unit's limit (docs/benchmarks.md, "One pair at the limit").
//
//   kernel_bench FOLDER [FILES] [ROWS] [SETTING]
//
// KERNEL_BENCH_VARIANT=avx512 (or portable, sse2, avx2) times that build alone,
// KERNEL_BENCH_LAYOUT=tiles (or l1, l2, stream, scattered, holds, groups,
// ordered) that layout alone. KERNEL_BENCH_LENGTHS=N makes exact-match mode's
// groups N lengths in turn rather than the files' own lengths.
//
// Decodes the first FILES pictures of FOLDER (default 16384), as a run does,
// lays their samples out as a run does, and judges ROWS outer files (default
// 64) against every later one, in two ways: against the next 2,048 files (whose
// first chunks stay in the core's L2 from row to row) and against all of
// them (streamed from the shared cache). Prints one key=value block per
// setting and build: pairs, ns per pair and cycles per pair, and the chunks
// of 32 points each pair had to read before its verdict was certain. At the
// default step it also times exact-match mode's groups (files of one length)
// as a run judged them, row by row against files scattered over the store,
// and as it judges them now, each length's files side by side and a group's
// rows a task at a time, both forming each row's bounds as a worker does.

#include "scan/decode/picturedecoder.h"
#include "scan/likeness/likeness.h"
#include "scan/likeness/samplekernel.h"
#include "scan/run/picslots.h"
#include "scan/run/verdictpool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <vector>

using namespace tovix;

namespace {

using SampleKernel::kChunk;

struct Setting
{
    const char *name;
    int tolerance;
    int step;
    int threshold;
};

// A run's layout of many files' samples: chunk c of every file together.
struct Store
{
    int files = 0;
    int samples = 0;
    int stride = 0;
    std::vector<float> values;
    std::vector<quint8> bytes;
    std::vector<qint32> sums;
    quint8 *huge = nullptr; // the bytes again, in huge pages (never freed: the program ends)

    // Odd, as a run's pool lays them out, so that chunks fall in different cache sets.
    qint64 chunkStride() const { return qint64(files | 1) * kChunk; }
    size_t place(int file, int at) const
    {
        return size_t(at / kChunk) * size_t(chunkStride()) + size_t(file) * kChunk +
               size_t(at % kChunk);
    }
};

Store storeOf(const std::vector<std::vector<float>> &grids)
{
    Store store;
    store.files = int(grids.size());
    store.samples = int(grids.front().size());
    store.stride = SampleKernel::paddedStride(store.samples);
    store.values.assign(size_t(store.chunkStride()) * size_t(store.stride / kChunk), 0.0f);
    store.bytes.assign(store.values.size(), 0);
    store.sums.assign(size_t(store.files), 0);
    for (int f = 0; f < store.files; ++f)
        for (int i = 0; i < store.samples; ++i) {
            const float value = i < int(grids[size_t(f)].size()) ? grids[size_t(f)][size_t(i)] : 0;
            store.values[store.place(f, i)] = value;
            store.bytes[store.place(f, i)] = SampleKernel::sampleByte(value);
            store.sums[size_t(f)] += store.bytes[store.place(f, i)];
        }
    // In huge pages, as a run's pool asks for them.
    const size_t size = (store.bytes.size() + (2u << 20) - 1) / (2u << 20) * (2u << 20);
    store.huge = static_cast<quint8 *>(std::aligned_alloc(2u << 20, size));
    madvise(store.huge, size, MADV_HUGEPAGE);
    std::memcpy(store.huge, store.bytes.data(), store.bytes.size());
    return store;
}

struct Outer
{
    std::vector<float> lower, upper;
    std::vector<quint8> lowerBytes, upperBytes;
    SampleKernel::OuterBounds bounds;
};

// An outer file's bounds formed into buffers used again, as a run's worker holds them.
void holdInto(const Store &store, int file, int tolerance, qint64 reach, Outer &outer)
{
    thread_local std::vector<float> values;
    values.resize(size_t(store.stride));
    for (int c = 0; c < store.stride / kChunk; ++c)
        std::copy_n(store.values.data() + store.place(file, c * kChunk), kChunk,
                    values.data() + c * kChunk);
    for (auto *v : {&outer.lower, &outer.upper})
        v->resize(size_t(store.stride));
    outer.lowerBytes.resize(size_t(store.stride));
    outer.upperBytes.resize(size_t(store.stride));
    SampleKernel::fillBounds(values.data(), store.samples, store.stride, tolerance,
                             outer.lower.data(), outer.upper.data());
    SampleKernel::fillByteBounds(outer.lower.data(), outer.upper.data(), store.stride,
                                 outer.lowerBytes.data(), outer.upperBytes.data());
    outer.bounds = {outer.lower.data(),      outer.upper.data(),       outer.lowerBytes.data(),
                    outer.upperBytes.data(), store.sums[size_t(file)], reach};
}

Outer outerOf(const Store &store, int file, int tolerance, qint64 reach)
{
    Outer outer;
    holdInto(store, file, tolerance, reach, outer);
    return outer;
}

// The chunks a pair's bytes must be read through before its verdict is
// certain, at the earliest exit, and whether the bytes alone left it open.
struct Reading
{
    qint64 chunks = 0;
    qint64 pairs = 0;
    qint64 open = 0;
};

void readingOf(const Store &store, const Outer &outer, int file, qint64 needed, Reading &reading)
{
    const qint64 allowed = qint64(store.samples) - needed;
    qint64 matches = 0;
    ++reading.pairs;
    for (int c = 0; c < store.stride / kChunk; ++c) {
        ++reading.chunks;
        for (int i = c * kChunk; i < (c + 1) * kChunk; ++i) {
            const quint8 y = store.bytes[store.place(file, i)];
            matches +=
                int(y >= outer.lowerBytes[size_t(i)]) & int(y <= outer.upperBytes[size_t(i)]);
        }
        if (qMin((c + 1) * kChunk, store.samples) - matches > allowed)
            return;
    }
    ++reading.open;
}

#define KERNEL_BENCH_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,popcnt")))

KERNEL_BENCH_AVX512 inline __mmask64 inRange(const quint8 *bytes, __mmask64 lanes, __m512i lower,
                                             __m512i width)
{
    return _mm512_mask_cmple_epu8_mask(lanes, _mm512_sub_epi8(_mm512_loadu_si512(bytes), lower),
                                       width);
}

// The work one chunk of one pair needs at the vector unit's limit, without
// any test or branch, on files that stay in L1: one 512-bit load of the inner
// file's 64 bytes, one subtraction and one compare into a mask against the
// outer file's bounds, and with `count` the mask's move to an integer
// register and its popcount, as the kernel counts. Without, the masks are
// only kept (ORed into four masks apart, so that no chain of dependent
// instructions sets the pace). Returns ns per pair-chunk.
KERNEL_BENCH_AVX512 double limitLoop(const quint8 *bytes, const quint8 *lowerBytes,
                                     const quint8 *upperBytes, bool count, quint64 &sink)
{
    constexpr int kFiles = 256; // 16 KB: within L1
    constexpr int kRepeats = 40000;
    const __m512i lower = _mm512_loadu_si512(lowerBytes);
    const __m512i width = _mm512_sub_epi8(_mm512_loadu_si512(upperBytes), lower);
    const __mmask64 lanes = ~__mmask64(0);
    quint64 total = 0;
    __mmask64 a = 0, b = 0, c = 0, d = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < kRepeats; ++r) {
        for (int f = 0; f < kFiles; f += 4) {
            const quint8 *at = bytes + f * kChunk;
            const __mmask64 k0 = inRange(at, lanes, lower, width);
            const __mmask64 k1 = inRange(at + kChunk, lanes, lower, width);
            const __mmask64 k2 = inRange(at + 2 * kChunk, lanes, lower, width);
            const __mmask64 k3 = inRange(at + 3 * kChunk, lanes, lower, width);
            if (count) {
                total += __builtin_popcountll(k0) + __builtin_popcountll(k1) +
                         __builtin_popcountll(k2) + __builtin_popcountll(k3);
            } else {
                a = _kor_mask64(a, k0);
                b = _kor_mask64(b, k1);
                c = _kor_mask64(c, k2);
                d = _kor_mask64(d, k3);
            }
        }
        asm volatile("" ::: "memory");
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    sink += total + quint64(a) + quint64(b) + quint64(c) + quint64(d);
    return ns / (double(kRepeats) * kFiles);
}

// The clock: a chain of dependent adds takes one cycle each.
double cyclesPerNs()
{
    const auto start = std::chrono::steady_clock::now();
    quint64 x = 0;
    for (int i = 0; i < 50000000; ++i)
        asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return 200000000.0 / ns;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: kernel_bench FOLDER [FILES] [ROWS]\n");
        return 2;
    }
    const int wanted = args.size() > 2 ? args.at(2).toInt() : 16384;
    const int rows = args.size() > 3 ? args.at(3).toInt() : 64;
    const QString only = args.value(4); // one setting by name, or all
    QDir dir(args.at(1));
    QStringList names = dir.entryList({"*.jpg", "*.gif", "*.bmp"}, QDir::Files, QDir::Name);
    names = names.mid(0, wanted);
    const int files = int(names.size());
    // Exact-match mode's groups: the files of each length, in the scan's
    // order; with KERNEL_BENCH_LENGTHS=N, N lengths taken in turn instead (a
    // folder of uncompressed pictures of a few sizes).
    std::vector<std::vector<int>> groups;
    {
        const int lengths = qEnvironmentVariableIntValue("KERNEL_BENCH_LENGTHS");
        std::map<qint64, size_t> groupOf;
        for (int i = 0; i < files; ++i) {
            const qint64 length =
                lengths > 0 ? i % lengths : QFileInfo(dir.filePath(names.at(i))).size();
            auto it = groupOf.emplace(length, groups.size()).first;
            if (it->second == groups.size())
                groups.emplace_back();
            groups[it->second].push_back(i);
        }
    }
    if (files < 64 * rows + 64) {
        std::fprintf(stderr, "kernel_bench: too few pictures\n");
        return 2;
    }

    const Setting settings[] = {
        {"defaults", 30, 10, 80},       {"step1", 30, 1, 80},
        {"exact", 0, 10, 100},          {"strict-20-10-90", 20, 10, 90},
        {"strict-15-5-95", 15, 5, 95},  {"strict-10-5-97", 10, 5, 97},
        {"loose-50-10-50", 50, 10, 50},
    };
    std::vector<int> steps = {10, 5, 1};
    // Step 1 takes 49 KB a file: only the first few files.
    const int step1Files = qMin(files, 4096);
    std::vector<std::vector<std::vector<float>>> grids(steps.size());
    for (auto &g : grids)
        g.resize(size_t(files));
    const PictureDecoder decoder;
    std::vector<int> order(static_cast<size_t>(files));
    for (int i = 0; i < files; ++i)
        order[size_t(i)] = i;
    QtConcurrent::blockingMap(order, [&](int i) {
        const DecodeResult decoded = decoder.decodeCanvas(
            QFile::encodeName(dir.filePath(names.at(i))), PicSlots::kCanvasSide);
        for (size_t s = 0; s < steps.size(); ++s) {
            if (steps[s] == 1 && i >= step1Files)
                continue;
            grids[s][size_t(i)] =
                decoded.ok
                    ? sampleGrid(decoded.image, steps[s]).values
                    : std::vector<float>(size_t(gridSamples(PicSlots::kCanvasSide, steps[s])));
        }
    });
    const double ghz = cyclesPerNs();
    std::printf("files=%d\nrows=%d\nghz=%.3f\nbest=%s\n", files, rows, ghz,
                SampleKernel::variantName(SampleKernel::Variant::Best));

    using SampleKernel::Variant;
    const Variant variants[] = {Variant::Portable, Variant::Sse2, Variant::Avx2, Variant::Avx512};
    for (const Setting &setting : settings) {
        if (!only.isEmpty() && only != QLatin1String(setting.name))
            continue;
        const size_t s =
            size_t(std::find(steps.begin(), steps.end(), setting.step) - steps.begin());
        std::vector<std::vector<float>> own = grids[s];
        if (setting.step == 1)
            own.resize(size_t(step1Files));
        const Store store = storeOf(own);
        const qint64 needed = SampleKernel::neededMatches(store.samples, setting.threshold);
        const qint64 reach = SampleKernel::sumReach(store.samples, setting.tolerance, needed);
        // With step 1 every file's samples are 49 KB: fewer rows, but two
        // tiles' worth, or a round takes too little time to be timed on a
        // shared machine.
        const int settingRows = setting.step == 1 ? qMin(rows, 32) : rows;
        const int head = SampleKernel::headChunks(store.samples, store.stride, needed);
        // As many files as keep their head within half of L2.
        const int near =
            qMin(qMin(2048, (512 << 10) / (head * kChunk)), store.files - 64 * settingRows - 1);
        // And as many as keep it within half of L1.
        const int nearL1 = qMax(16, qMin(near, (24 << 10) / (head * kChunk)));

        // What the points demand: the chunks each pair must read.
        Reading reading;
        for (int r = 0; r < settingRows; ++r) {
            const Outer outer = outerOf(store, r, setting.tolerance, -1);
            for (int f = r + 1; f < store.files; ++f)
                readingOf(store, outer, f, needed, reading);
        }
        // How often the sum bound would exclude a pair.
        const qint64 forcedReach =
            qint64(setting.tolerance + 1) * store.samples +
            qint64(254 - setting.tolerance) * (qint64(store.samples) - needed);
        qint64 excluded = 0;
        for (int r = 0; r < settingRows; ++r)
            for (int f = r + 1; f < store.files; ++f)
                excluded +=
                    qAbs(qint64(store.sums[size_t(r)]) - store.sums[size_t(f)]) > forcedReach;
        std::printf("\nsetting=%s\nsamples=%d\nneeded=%lld\nsum_reach=%lld\nhead_chunks=%d\n"
                    "chunks_per_pair=%.3f\nopen_after_bytes=%.6f\nsum_bound_excludes=%.4f\n",
                    setting.name, store.samples, needed, reach, head,
                    double(reading.chunks) / double(reading.pairs),
                    double(reading.open) / double(reading.pairs),
                    double(excluded) / double(reading.pairs));
        if (SampleKernel::supported(SampleKernel::Variant::Avx512)) {
            const Outer outer = outerOf(store, 0, setting.tolerance, -1);
            quint64 sink = 0;
            const double counted = limitLoop(store.bytes.data(), outer.lowerBytes.data(),
                                             outer.upperBytes.data(), true, sink);
            const double bare = limitLoop(store.bytes.data(), outer.lowerBytes.data(),
                                          outer.upperBytes.data(), false, sink);
            const double perPair = double(reading.chunks) / double(reading.pairs);
            std::printf(
                "limit_cycles_per_pair_chunk=%.3f\nlimit_vector_only_cycles_per_pair_chunk=%.3f\n"
                "limit_cycles_per_pair=%.2f\nlimit_ns_per_pair=%.3f\nsink=%llu\n",
                counted * ghz, bare * ghz, perPair * counted * ghz, perPair * counted,
                static_cast<unsigned long long>(sink & 1));
        }

        // Exact-match mode's groups side by side, as a run's table lays them out.
        std::vector<size_t> groupAt(size_t(store.files));
        std::vector<int> rankAt(size_t(store.files));
        std::vector<int> fileAtPlace;
        std::vector<std::vector<float>> byGroup;
        for (size_t g = 0; g < groups.size(); ++g)
            for (size_t m = 0; m < groups[g].size(); ++m) {
                const int f = groups[g][m];
                if (f >= store.files)
                    continue;
                groupAt[size_t(f)] = g;
                rankAt[size_t(f)] = int(m);
                fileAtPlace.push_back(f);
                byGroup.push_back(own[size_t(f)]);
            }
        const Store ordered = storeOf(byGroup);
        byGroup.clear();
        std::vector<int> placesAll(size_t(store.files));
        std::iota(placesAll.begin(), placesAll.end(), 0);
        std::vector<int> all(size_t(store.files));
        std::vector<int> scattered;
        for (int f = 0; f < store.files; ++f) {
            all[size_t(f)] = f;
            if (f % 3 != 1)
                scattered.push_back(f);
        }
        std::map<std::string, std::vector<int>> reference;
        for (const Variant variant : variants) {
            if (!SampleKernel::supported(variant) ||
                (qEnvironmentVariableIsSet("KERNEL_BENCH_VARIANT") &&
                 qgetenv("KERNEL_BENCH_VARIANT") != SampleKernel::variantName(variant)))
                continue;
            for (const bool bound : {false, true}) {
                // The bound forced on where the rule leaves it off, to show what it would save.
                for (const char *layout :
                     {"l1", "l2", "stream", "tiles", "scattered", "holds", "groups", "ordered"}) {
                    if (qEnvironmentVariableIsSet("KERNEL_BENCH_LAYOUT") &&
                        qgetenv("KERNEL_BENCH_LAYOUT") != layout)
                        continue;
                    const std::string name = layout;
                    const char kind = name == "l1"          ? '1'
                                      : name == "l2"        ? '2'
                                      : name == "scattered" ? 'x'
                                      : name == "holds"     ? 'h'
                                      : name == "groups"    ? 'g'
                                      : name == "ordered"   ? 'G'
                                                            : layout[0];
                    // Exact-match mode's groups are timed at the default step only.
                    if ((kind == 'h' || kind == 'g' || kind == 'G') && setting.step != 10)
                        continue;
                    const int tileRows = VerdictPool::kTileRows;
                    // Within L1 or L2 many rows meet the same few files;
                    // streamed, few rows meet all; in tiles, as a run's pool
                    // judges them, a few rows at a time meet all in blocks;
                    // scattered, as exact-match mode's groups are, few rows
                    // meet two files of every three.
                    const bool grouped = kind == 'h' || kind == 'g' || kind == 'G';
                    const int timedRows = grouped       ? 0
                                          : kind == '1' ? settingRows * 64
                                          : kind == '2' ? settingRows * 16
                                          : kind == 't' ? qMax(settingRows, tileRows)
                                                        : settingRows;
                    std::vector<Outer> outers(static_cast<size_t>(timedRows));
                    for (int r = 0; r < timedRows; ++r)
                        outers[size_t(r)] =
                            outerOf(store, r, setting.tolerance, bound ? forcedReach : -1);
                    const SampleKernel::SampleStore inner = {
                        store.values.data(), store.huge, store.chunkStride(), store.sums.data()};
                    const int block =
                        VerdictPool::tileBlockFiles(store.samples, store.stride, needed);
                    std::vector<int> same;
                    qint64 pairs = 0;
                    double ns = 1e300;
                    // The best of three rounds: the machine is shared.
                    for (int round = 0; round < 3; ++round) {
                        same.clear();
                        pairs = 0;
                        const auto start = std::chrono::steady_clock::now();
                        if (kind == 't') {
                            std::vector<SampleKernel::OuterBounds> bounds;
                            for (const Outer &outer : outers)
                                bounds.push_back(outer.bounds);
                            std::vector<std::vector<int>> lists(static_cast<size_t>(tileRows));
                            std::vector<int> rowFirst(static_cast<size_t>(tileRows));
                            for (int r0 = 0; r0 < timedRows; r0 += tileRows) {
                                const int rowsHere = qMin(tileRows, timedRows - r0);
                                for (int from = r0 + 1; from < store.files; from += block) {
                                    for (int r = 0; r < rowsHere; ++r)
                                        rowFirst[size_t(r)] = qMax(from, r0 + r + 1);
                                    const int last = qMin(from + block, store.files);
                                    SampleKernel::agreeingTile(bounds.data() + r0, rowsHere, inner,
                                                               store.samples, store.stride, needed,
                                                               all.data(), rowFirst.data(), last,
                                                               lists.data(), variant);
                                    for (int r = 0; r < rowsHere; ++r)
                                        pairs += qMax(0, last - rowFirst[size_t(r)]);
                                }
                                for (auto &list : lists) {
                                    same.insert(same.end(), list.begin(), list.end());
                                    list.clear();
                                }
                            }
                        } else if (kind == 'h') {
                            // Only the bounds exact-match mode's rows must
                            // form, per pair of the groups: what the other
                            // two layouts spend beyond their counts.
                            Outer held;
                            for (int f = 0; f < store.files; ++f) {
                                const int count =
                                    int(groups[groupAt[size_t(f)]].size()) - rankAt[size_t(f)] - 1;
                                if (count <= 0)
                                    continue;
                                holdInto(store, f, setting.tolerance, bound ? forcedReach : -1,
                                         held);
                                pairs += count;
                            }
                        } else if (kind == 'g') {
                            // As the run judged them: row by row in the
                            // scan's order, each row's bounds held and its
                            // group's later files read where they lie.
                            Outer held;
                            for (int f = 0; f < store.files; ++f) {
                                const std::vector<int> &group = groups[groupAt[size_t(f)]];
                                const int rank = rankAt[size_t(f)];
                                const int count = int(group.size()) - rank - 1;
                                if (count <= 0)
                                    continue;
                                holdInto(store, f, setting.tolerance, bound ? forcedReach : -1,
                                         held);
                                SampleKernel::agreeingFiles(
                                    held.bounds, inner, store.samples, store.stride, needed,
                                    group.data() + rank + 1, count, same, variant);
                                pairs += count;
                            }
                        } else if (kind == 'G') {
                            // As the run judges them now: each length's
                            // files side by side, a group's rows a task at
                            // a time (up to 64, or a tile's 16 where a row
                            // meets more than a block), a block at a time.
                            const SampleKernel::SampleStore side = {
                                ordered.values.data(), ordered.huge, ordered.chunkStride(),
                                ordered.sums.data()};
                            std::vector<Outer> held(64);
                            std::vector<SampleKernel::OuterBounds> bounds;
                            std::vector<int> rowFirst;
                            std::vector<std::vector<int>> lists;
                            int base = 0;
                            for (const std::vector<int> &group : groups) {
                                const int size = int(group.size());
                                for (int r0 = 0; r0 + 1 < size;) {
                                    const int most = size - r0 - 1 > block ? tileRows : 64;
                                    const int rowsHere = qMin(most, size - r0 - 1);
                                    bounds.clear();
                                    for (int r = 0; r < rowsHere; ++r) {
                                        holdInto(ordered, base + r0 + r, setting.tolerance,
                                                 bound ? forcedReach : -1, held[size_t(r)]);
                                        bounds.push_back(held[size_t(r)].bounds);
                                        pairs += size - r0 - r - 1;
                                    }
                                    lists.assign(size_t(rowsHere), {});
                                    rowFirst.resize(size_t(rowsHere));
                                    for (int from = base + r0 + 1; from < base + size;
                                         from += block) {
                                        for (int r = 0; r < rowsHere; ++r)
                                            rowFirst[size_t(r)] = qMax(from, base + r0 + r + 1);
                                        SampleKernel::agreeingTile(
                                            bounds.data(), rowsHere, side, store.samples,
                                            store.stride, needed, placesAll.data(), rowFirst.data(),
                                            qMin(from + block, base + size), lists.data(), variant);
                                    }
                                    for (const auto &list : lists)
                                        for (const int at : list)
                                            same.push_back(fileAtPlace[size_t(at)]);
                                    r0 += rowsHere;
                                }
                                base += size;
                            }
                        } else if (kind == 'x') {
                            for (int r = 0; r < timedRows; ++r) {
                                const int count = int(scattered.size()) - (r + 1);
                                SampleKernel::agreeingFiles(
                                    outers[size_t(r)].bounds, inner, store.samples, store.stride,
                                    needed, scattered.data() + r + 1, count, same, variant);
                                pairs += count;
                            }
                        } else {
                            for (int r = 0; r < timedRows; ++r) {
                                const int count = kind == '1'   ? nearL1
                                                  : kind == '2' ? near
                                                                : store.files - r - 1;
                                SampleKernel::agreeingFiles(
                                    outers[size_t(r)].bounds, inner, store.samples, store.stride,
                                    needed, all.data() + r + 1, count, same, variant);
                                pairs += count;
                            }
                        }
                        ns = qMin(ns, std::chrono::duration<double, std::nano>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
                    }
                    // Tiles give their rows' files in another order.
                    std::sort(same.begin(), same.end());
                    std::string key = kind == 'G' ? "groups" : layout;
                    if (!reference.count(key))
                        reference[key] = same;
                    const bool agrees = same == reference[key];
                    std::printf("variant=%s bound=%d cache=%s pairs=%lld ns_per_pair=%.3f "
                                "cycles_per_pair=%.2f same=%zu%s\n",
                                SampleKernel::variantName(variant), int(bound), layout, pairs,
                                ns / double(pairs), ns * ghz / double(pairs), same.size(),
                                agrees ? "" : " VERDICTS-DIFFER");
                }
            }
        }
    }
    return 0;
}
