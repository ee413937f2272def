// The pair count alone, on one core: what one pair costs in each build of the
// sample kernel at each setting, against what the points it must read cost
// at the vector unit's limit (docs/benchmarks.md, "One pair at the limit").
//
//   kernel_bench FOLDER [FILES] [ROWS]
//
// Decodes the first FILES pictures of FOLDER (default 16384), as a run does,
// lays their samples out as a run does, and judges ROWS outer files (default
// 64) against every later one, twice: against the next 2,048 files (whose
// first chunks stay in the core's L2 from row to row) and against all of
// them (streamed from the shared cache). Prints one key=value block per
// setting and build: pairs, ns per pair and cycles per pair, and the chunks
// of 32 points each pair had to read before its verdict was certain.

#include "scan/decode/picturedecoder.h"
#include "scan/likeness/likeness.h"
#include "scan/likeness/samplekernel.h"
#include "scan/run/picslots.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtConcurrent>

#include <chrono>
#include <cstdio>
#include <vector>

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

    qint64 chunkStride() const { return qint64(files) * kChunk; }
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
    return store;
}

struct Outer
{
    std::vector<float> lower, upper;
    std::vector<quint8> lowerBytes, upperBytes;
    SampleKernel::OuterBounds bounds;
};

Outer outerOf(const Store &store, int file, int tolerance, qint64 reach)
{
    Outer outer;
    std::vector<float> values(size_t(store.stride), 0.0f);
    for (int i = 0; i < store.samples; ++i)
        values[size_t(i)] = store.values[store.place(file, i)];
    for (auto *v : {&outer.lower, &outer.upper})
        v->resize(size_t(store.stride));
    outer.lowerBytes.resize(size_t(store.stride));
    outer.upperBytes.resize(size_t(store.stride));
    SampleKernel::fillBounds(values.data(), store.samples, store.stride, tolerance,
                             outer.lower.data(), outer.upper.data());
    SampleKernel::fillByteBounds(outer.lower.data(), outer.upper.data(), store.stride,
                                 outer.lowerBytes.data(), outer.upperBytes.data());
    outer.bounds = {outer.lower.data(),      outer.upper.data(),         outer.lowerBytes.data(),
                    outer.upperBytes.data(), store.sums[size_t(file)], reach};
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
            matches += int(y >= outer.lowerBytes[size_t(i)]) & int(y <= outer.upperBytes[size_t(i)]);
        }
        if (qMin((c + 1) * kChunk, store.samples) - matches > allowed)
            return;
    }
    ++reading.open;
}

// The clock: a chain of dependent adds takes one cycle each.
double cyclesPerNs()
{
    const auto start = std::chrono::steady_clock::now();
    quint64 x = 0;
    for (int i = 0; i < 50000000; ++i)
        asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() -
                                                               start)
                          .count();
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
    QDir dir(args.at(1));
    QStringList names = dir.entryList({"*.jpg", "*.gif", "*.bmp"}, QDir::Files, QDir::Name);
    names = names.mid(0, wanted);
    const int files = int(names.size());
    if (files < 2 * rows + 2048) {
        std::fprintf(stderr, "kernel_bench: too few pictures\n");
        return 2;
    }

    const Setting settings[] = {
        {"defaults", 30, 10, 80},     {"step1", 30, 1, 80},        {"exact", 0, 10, 100},
        {"strict-20-10-90", 20, 10, 90}, {"strict-15-5-95", 15, 5, 95}, {"strict-10-5-97", 10, 5, 97},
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
                decoded.ok ? sampleGrid(decoded.image, steps[s]).values
                           : std::vector<float>(size_t(gridSamples(PicSlots::kCanvasSide, steps[s])));
        }
    });
    const double ghz = cyclesPerNs();
    std::printf("files=%d\nrows=%d\nghz=%.3f\nbest=%s\n", files, rows, ghz,
                SampleKernel::variantName(SampleKernel::Variant::Best));

    using SampleKernel::Variant;
    const Variant variants[] = {Variant::Portable, Variant::Sse2, Variant::Avx2, Variant::Avx512};
    for (const Setting &setting : settings) {
        const size_t s = size_t(std::find(steps.begin(), steps.end(), setting.step) - steps.begin());
        std::vector<std::vector<float>> own = grids[s];
        if (setting.step == 1)
            own.resize(size_t(step1Files));
        const Store store = storeOf(own);
        const qint64 needed = SampleKernel::neededMatches(store.samples, setting.threshold);
        const qint64 reach = SampleKernel::sumReach(store.samples, setting.tolerance, needed);
        // With step 1 every file's samples are 49 KB: fewer rows.
        const int settingRows = setting.step == 1 ? qMin(rows, 8) : rows;
        const int near = qMin(2048, store.files - 16 * settingRows - 1);

        // What the points demand: the chunks each pair must read.
        Reading reading;
        for (int r = 0; r < settingRows; ++r) {
            const Outer outer = outerOf(store, r, setting.tolerance, -1);
            for (int f = r + 1; f < store.files; ++f)
                readingOf(store, outer, f, needed, reading);
        }
        std::printf("\nsetting=%s\nsamples=%d\nneeded=%lld\nsum_reach=%lld\n"
                    "chunks_per_pair=%.3f\nopen_after_bytes=%.6f\n",
                    setting.name, store.samples, needed, reach,
                    double(reading.chunks) / double(reading.pairs),
                    double(reading.open) / double(reading.pairs));

        std::vector<int> all(size_t(store.files));
        for (int f = 0; f < store.files; ++f)
            all[size_t(f)] = f;
        std::vector<int> reference[2];
        for (const Variant variant : variants) {
            if (!SampleKernel::supported(variant))
                continue;
            for (const bool bound : {false, true}) {
                // The bound forced on where the rule leaves it off, to show what it would save.
                const qint64 forcedReach =
                    qint64(setting.tolerance + 1) * store.samples +
                    qint64(254 - setting.tolerance) * (qint64(store.samples) - needed);
                for (const bool inL2 : {true, false}) {
                    // Within L2 many rows meet the same few files; streamed, few rows meet all.
                    const int timedRows = inL2 ? settingRows * 16 : settingRows;
                    std::vector<Outer> outers;
                    for (int r = 0; r < timedRows; ++r)
                        outers.push_back(
                            outerOf(store, r, setting.tolerance, bound ? forcedReach : -1));
                    std::vector<int> same;
                    qint64 pairs = 0;
                    double ns = 1e300;
                    // The best of three rounds: the machine is shared.
                    for (int round = 0; round < 3; ++round) {
                        same.clear();
                        pairs = 0;
                        const auto start = std::chrono::steady_clock::now();
                        for (int r = 0; r < timedRows; ++r) {
                            const int count = inL2 ? near : store.files - r - 1;
                            SampleKernel::agreeingFiles(
                                outers[size_t(r)].bounds,
                                {store.values.data(), store.bytes.data(), store.chunkStride(),
                                 store.sums.data()},
                                store.samples, store.stride, needed, all.data() + r + 1, count,
                                same, variant);
                            pairs += count;
                        }
                        ns = qMin(ns, std::chrono::duration<double, std::nano>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
                    }
                    if (variant == Variant::Portable && !bound)
                        reference[inL2] = same;
                    const bool agrees = same == reference[inL2];
                    std::printf("variant=%s bound=%d cache=%s pairs=%lld ns_per_pair=%.3f "
                                "cycles_per_pair=%.2f same=%zu%s\n",
                                SampleKernel::variantName(variant), int(bound),
                                inL2 ? "l2" : "stream", pairs, ns / double(pairs),
                                ns * ghz / double(pairs), same.size(),
                                agrees ? "" : " VERDICTS-DIFFER");
                }
            }
        }
    }
    return 0;
}
