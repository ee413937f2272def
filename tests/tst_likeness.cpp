// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/likeness/likeness.h"
#include "scan/likeness/samplekernel.h"

#include <QTest>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

// Canvases with chosen brightness at chosen grid points.
namespace {

// Equal channels give a brightness equal to the grey value itself, so a grey of 130 against 100 is
// a difference of exactly 30.
QImage greyCanvas(int side, int grey)
{
    QImage canvas(side, side, QImage::Format_RGB32);
    canvas.fill(qRgb(grey, grey, grey));
    return canvas;
}

// Sets the first `count` grid points (column by column, as the test samples them).
void setGridPoints(QImage &canvas, int step, int count, QRgb colour)
{
    // Both loops test the count, so painting stops part-way down a column, or at the end of the
    // grid if the count is larger. With side 111, step 10 and count 30 a column holds 12 points:
    // columns 0 and 10 are filled, then the first 6 points of column 20.
    for (int x = 0; x < canvas.width() && count > 0; x += step)
        for (int y = 0; y < canvas.height() && count > 0; y += step, --count)
            canvas.setPixel(x, y, colour);
}

// An itti of 1 selects the exact mode, in which the other three values have no say; 0 and 2 both
// leave them in force.
CompareSettings settings(int tolerance, int step, int threshold, int itti = 0)
{
    CompareSettings s;
    s.tolerance = tolerance;
    s.step = step;
    s.threshold = threshold;
    s.itti = itti;
    return s;
}

// Inner files stored as a run stores them: chunk c of every file together,
// values and bytes alike, each run of a chunk an odd number of files long;
// the files' own padding is left as the run leaves it.
struct InnerStore
{
    std::vector<float> values;
    std::vector<quint8> bytes;
    std::vector<qint32> sums;
    qint64 chunkStride = 0;
    int fileCount = 0;

    InnerStore(const std::vector<std::vector<float>> &grids, int samples, int stride)
    {
        fileCount = int(grids.size());
        chunkStride = qint64(fileCount | 1) * SampleKernel::kChunk;
        values.assign(size_t(chunkStride) * size_t(stride / SampleKernel::kChunk), 0.0f);
        bytes.assign(values.size(), 0);
        for (size_t f = 0; f < grids.size(); ++f)
            for (int i = 0; i < samples; ++i) {
                const size_t place = size_t(i / SampleKernel::kChunk) * size_t(chunkStride) +
                                     f * SampleKernel::kChunk + size_t(i % SampleKernel::kChunk);
                values[place] = grids[f][size_t(i)];
                bytes[place] = SampleKernel::sampleByte(grids[f][size_t(i)]);
            }
        for (int f = 0; f < fileCount; ++f)
            sums.push_back(SampleKernel::byteSum(bytes.data() + f * SampleKernel::kChunk, samples,
                                                 chunkStride));
    }

    SampleKernel::SampleStore store() const
    {
        return {values.data(), bytes.data(), chunkStride, sums.data()};
    }

    // The files of `files` judged the same as the outer file whose bounds
    // these are; reach -1 leaves the sum bound out.
    std::vector<int> agreeing(const std::vector<float> &lower, const std::vector<float> &upper,
                              int samples, int stride, qint64 needed, SampleKernel::Variant variant,
                              const std::vector<int> &files, qint64 reach = -1,
                              qint32 outerSum = 0) const
    {
        Bounds bounds(lower, upper, stride, outerSum, reach);
        std::vector<int> same;
        SampleKernel::agreeingFiles(bounds.outer, store(), samples, stride, needed, files.data(),
                                    int(files.size()), same, variant);
        return same;
    }
    std::vector<int> agreeing(const std::vector<float> &lower, const std::vector<float> &upper,
                              int samples, int stride, qint64 needed,
                              SampleKernel::Variant variant) const
    {
        std::vector<int> all(static_cast<size_t>(fileCount));
        std::iota(all.begin(), all.end(), 0);
        return agreeing(lower, upper, samples, stride, needed, variant, all);
    }

    struct Bounds
    {
        std::vector<quint8> lowerBytes;
        std::vector<quint8> upperBytes;
        SampleKernel::OuterBounds outer;
        Bounds(const std::vector<float> &lower, const std::vector<float> &upper, int stride,
               qint32 sum, qint64 reach)
            : lowerBytes(static_cast<size_t>(stride)), upperBytes(static_cast<size_t>(stride))
        {
            SampleKernel::fillByteBounds(lower.data(), upper.data(), stride, lowerBytes.data(),
                                         upperBytes.data());
            outer = {lower.data(), upper.data(), lowerBytes.data(), upperBytes.data(), sum, reach};
        }
    };
};

} // namespace

// Qt Test runs a slot once for each row added by the slot of the same name ending in _data, and
// QFETCH reads that row's columns by name and type.
class TestLikeness : public QObject
{
    Q_OBJECT
private slots:
    void brightnessOfPrimaries();
    void workedJudgements_data();
    void workedJudgements();
    void toleranceBoundary_data();
    void toleranceBoundary();
    void onlyGridPointsMatter();
    void equalBrightnessColoursAgreeInExactMode();
    void integerFormMatchesSinglePrecisionForm();
    void kernelAtEveryBoundary_data();
    void kernelAtEveryBoundary();
    void kernelBoundsRoundAsThePlainTest();
    void bulkCountAsThePlainTest_data();
    void bulkCountAsThePlainTest();
};

void TestLikeness::brightnessOfPrimaries()
{
    // The primaries show the weights: 255 × 0.299 = 76.245, 255 × 0.587 = 149.685 and 255 × 0.114
    // = 29.07, which add up to 255 for white.
    QCOMPARE(brightness(qRgb(255, 0, 0)), 76.24500274658203f);
    QCOMPARE(brightness(qRgb(0, 255, 0)), 149.68499755859375f);
    QCOMPARE(brightness(qRgb(0, 0, 255)), 29.06999969482422f);
    QCOMPARE(brightness(qRgb(255, 255, 255)), 255.0f);
    QCOMPARE(brightness(qRgb(0, 0, 0)), 0.0f);
    // The other tests rely on this identity when they use a grey level as a brightness.
    for (int v = 0; v < 256; ++v)
        QCOMPARE(brightness(qRgb(v, v, v)), float(v));
}

// Disagreeing points out of the grid, and the verdict the rules give.
void TestLikeness::workedJudgements_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<CompareSettings>("s");
    QTest::addColumn<int>("disagreeing");
    QTest::addColumn<bool>("same");
    // Taken at face value these settings would let one or two points off among 12321 pass, so the
    // rows expecting a difference at 2 off prove that they are ignored.
    const CompareSettings exact = settings(50, 1, 50, 1); // scroll bars ignored when ticked
    // Side 111 at step 10 has points 0 to 110, 12 on each axis and 144 in all; side 109 ends at
    // 100, giving 11 and 121. The verdicts fit a threshold of 100: 143 agreeing gives 14300 > 99 ×
    // 144 = 14256, while 142 gives 14200.
    QTest::newRow("exact, 144 grid, 1 off") << 111 << exact << 1 << true;
    QTest::newRow("exact, 144 grid, 2 off") << 111 << exact << 2 << false;
    QTest::newRow("exact, 121 grid, 1 off") << 109 << exact << 1 << true;
    QTest::newRow("exact, 121 grid, 2 off") << 109 << exact << 2 << false;
    QTest::newRow("exact, identical") << 111 << exact << 0 << true;
    const CompareSettings defaults = settings(30, 10, 80);
    // 114 of 144 agree, and 11400 > 79 × 144 = 11376; one fewer gives 11300 and fails. On the 121
    // grid the limit is 79 × 121 = 9559, which 96 points pass and 95 do not.
    QTest::newRow("default, 144 grid, 30 off") << 111 << defaults << 30 << true;
    QTest::newRow("default, 144 grid, 31 off") << 111 << defaults << 31 << false;
    QTest::newRow("default, 121 grid, 25 off") << 109 << defaults << 25 << true;
    QTest::newRow("default, 121 grid, 26 off") << 109 << defaults << 26 << false;
    // Step 12 gives 100 points on both sides: 80 agreeing is 81 > 80, 79 is exactly 80.
    QTest::newRow("step 12, 111, 80 agree") << 111 << settings(30, 12, 80) << 20 << true;
    QTest::newRow("step 12, 111, 79 agree") << 111 << settings(30, 12, 80) << 21 << false;
    QTest::newRow("step 12, 109, 79 agree") << 109 << settings(30, 12, 80) << 21 << false;
    // 71 agreeing gives 7100 > 49 × 144 = 7056, and 70 gives 7000.
    QTest::newRow("threshold 50, 71 agree") << 111 << settings(30, 10, 50) << 73 << true;
    QTest::newRow("threshold 50, 70 agree") << 111 << settings(30, 10, 50) << 74 << false;
    // In exact mode 30 points off would be far too many, so this verdict shows that an itti of 2
    // is not treated as ticked.
    QTest::newRow("greyed switch uses scroll bars") << 111 << settings(30, 10, 80, 2) << 30 << true;
    // Step 20 visits 0 to 100, 6 points on each axis. 29 agreeing gives 2900 > 79 × 36 = 2844, and
    // 28 gives 2800.
    QTest::newRow("step 20, 36 points, 7 off") << 111 << settings(30, 20, 80) << 7 << true;
    QTest::newRow("step 20, 36 points, 8 off") << 111 << settings(30, 20, 80) << 8 << false;
    // The limit is 79 × 12321 = 973359: 9734 agreeing points give 973400 and pass, 9733 give
    // 973300 and fail. With tolerance 0 the untouched points still agree because they are
    // identical.
    QTest::newRow("step 1, 12321 points, 2587 off") << 111 << settings(0, 1, 80) << 2587 << true;
    QTest::newRow("step 1, 12321 points, 2588 off") << 111 << settings(0, 1, 80) << 2588 << false;
}

void TestLikeness::workedJudgements()
{
    QFETCH(int, side);
    QFETCH(CompareSettings, s);
    QFETCH(int, disagreeing);
    QFETCH(bool, same);
    // Exact mode samples every tenth pixel whatever the step says, so the points must be painted
    // on that grid to be seen.
    const int step = s.exactMatch() ? 10 : s.step;
    const QImage one = greyCanvas(side, 100);
    QImage two = one;
    // 200 is 100 away from the base grey, outside the largest tolerance used in the rows, so each
    // painted point is a certain disagreement. Painting detaches the copy and leaves the first
    // canvas as it was.
    setGridPoints(two, step, disagreeing, qRgb(200, 200, 200));
    QCOMPARE(judgeCanvases(one, two, s), same);
}

// Both ends of the range are inclusive: around 100 with tolerance 30, the values 70 and 130 agree
// while 69 and 131 do not.
void TestLikeness::toleranceBoundary_data()
{
    QTest::addColumn<int>("grey2");
    QTest::addColumn<bool>("same");
    QTest::newRow("upper bound agrees") << 130 << true;
    QTest::newRow("past upper bound") << 131 << false;
    QTest::newRow("lower bound agrees") << 70 << true;
    QTest::newRow("past lower bound") << 69 << false;
}

void TestLikeness::toleranceBoundary()
{
    QFETCH(int, grey2);
    QFETCH(bool, same);
    // Every point differs by the same amount: all agree or none do.
    QCOMPARE(judgeCanvases(greyCanvas(111, 100), greyCanvas(111, grey2), settings(30, 10, 80)),
             same);
}

void TestLikeness::onlyGridPointsMatter()
{
    const QImage one = greyCanvas(111, 100);
    QImage two = one;
    for (int x = 0; x < 111; ++x)
        for (int y = 0; y < 111; ++y)
            if (x % 10 != 0 || y % 10 != 0)
                two.setPixel(x, y, qRgb(255, 0, 255));
    // Every pixel off the ten-pixel grid was changed, yet the exact mode sees 144 equal points.
    QVERIFY(judgeCanvases(one, two, settings(0, 1, 100, 1)));
    // The same pair with the switch off is read at step 1, where 12177 of 12321 points differ.
    // Magenta has a brightness of about 105.3 against 100, and the tolerance is 0.
    QVERIFY(!judgeCanvases(one, two, settings(0, 1, 100, 0)));
}

// The judgement compares brightness and not colour, even in exact mode: 89 × 0.299 + 99 × 0.587 +
// 134 × 0.114 = 26.611 + 58.113 + 15.276 = 100.
void TestLikeness::equalBrightnessColoursAgreeInExactMode()
{
    QImage one(111, 111, QImage::Format_RGB32);
    one.fill(qRgb(89, 99, 134));
    QCOMPARE(brightness(qRgb(89, 99, 134)), 100.0f);
    QVERIFY(judgeCanvases(one, greyCanvas(111, 100), settings(30, 10, 80, 1)));
}

// The shortcut the engine takes, checked against the literal single-precision
// form for every count the 144-point grid can give and every threshold.
void TestLikeness::integerFormMatchesSinglePrecisionForm()
{
    // These are the grid sizes that the worked judgements produce, from step 20 on side 111 up to
    // every pixel of it.
    for (int samples : {36, 100, 121, 144, 12321}) {
        for (int threshold = 50; threshold <= 100; ++threshold) {
            for (int matches = 0; matches <= samples; ++matches) {
                // Ties are the delicate cases. 79 of 100 at threshold 80 is exactly 80 on paper,
                // and a result rounded slightly upwards would turn the strict comparison from
                // different to same.
                const float value =
                    float(double(float(matches)) / double(float(samples)) * 100.0 + 1.0);
                const bool literal = value > float(threshold);
                // Obtained by taking 1 from both sides of matches / samples × 100 + 1 > threshold
                // and multiplying by samples, which leaves no division to round.
                const bool integer = 100 * qint64(matches) > qint64(threshold - 1) * samples;
                if (literal != integer)
                    QFAIL(qPrintable(
                        QStringLiteral("%1/%2 at %3").arg(matches).arg(samples).arg(threshold)));
            }
        }
    }
}

void TestLikeness::kernelAtEveryBoundary_data()
{
    QTest::addColumn<SampleKernel::Variant>("variant");
    QTest::newRow("best") << SampleKernel::Variant::Best;
    QTest::newRow("portable") << SampleKernel::Variant::Portable;
    if (SampleKernel::supported(SampleKernel::Variant::Sse2))
        QTest::newRow("sse2") << SampleKernel::Variant::Sse2;
    if (SampleKernel::supported(SampleKernel::Variant::Avx2))
        QTest::newRow("avx2") << SampleKernel::Variant::Avx2;
    if (SampleKernel::supported(SampleKernel::Variant::Avx512))
        QTest::newRow("avx512") << SampleKernel::Variant::Avx512;
}

// The bulk count against the rule itself, 100 × matches > (threshold − 1) ×
// samples, just below and at the fewest agreeing points that pass, for grid
// sizes on both sides of the vector width and of a chunk, and every
// threshold. The agreeing points sit at the start, at the end, or spread out,
// so the count's early exits for "same" and for "different" are both taken at
// every place; the samples are read contiguous and chunk by chunk.
void TestLikeness::kernelAtEveryBoundary()
{
    QFETCH(SampleKernel::Variant, variant);
    const int tolerance = 30;
    const float outer = 100.0f;
    // Both ends of the agreeing range agree; the nearest floats outside do not.
    const float agreeing[] = {outer - tolerance, outer + tolerance};
    // Each is the very next float beyond its end of the range, so a bound that is off by a single
    // rounding step shows up as a wrong verdict.
    const float missing[] = {std::nextafter(outer - tolerance, 0.0f),
                             std::nextafter(outer + tolerance, 1000.0f)};
    for (int samples : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 36, 100, 121, 144, 12321}) {
        const int stride = SampleKernel::paddedStride(samples);
        QVERIFY(stride >= samples && stride % SampleKernel::kLanes == 0);
        std::vector<float> values(size_t(stride), outer);
        std::vector<float> lower(static_cast<size_t>(stride));
        std::vector<float> upper(static_cast<size_t>(stride));
        // Takes both the sample count and the stride, as the places from samples up to stride must
        // get bounds that no value satisfies.
        SampleKernel::fillBounds(values.data(), samples, stride, tolerance, lower.data(),
                                 upper.data());
        for (int threshold = 50; threshold <= 100; ++threshold) {
            // Found by plain search, so neededMatches is checked against the rule and not against
            // a second copy of its own formula. For 144 samples at threshold 80 the search stops
            // at 114. It ends for every threshold here, since all samples agreeing passes even at
            // 100.
            int least = 0;
            while (!(100 * qint64(least) > qint64(threshold - 1) * samples))
                ++least;
            QCOMPARE(SampleKernel::neededMatches(samples, threshold), qint64(least));
            for (int matches : {least - 1, least, samples}) {
                if (matches < 0 || matches > samples)
                    continue;
                for (const char *placement : {"start", "end", "spread"}) {
                    // The padding holds the outer value, which lies inside the real range, so a
                    // count that let padding agree would come out too high.
                    std::vector<float> inner(size_t(stride), outer); // padding too
                    for (int i = 0; i < samples; ++i) {
                        // The first letter picks out "end", and the second separates "start" from
                        // "spread". A spread point agrees where the rounded-down share of matches
                        // steps up, which happens exactly matches times: with 8 samples and 3
                        // matches, at points 2, 5 and 7.
                        bool agrees = false;
                        if (placement[0] == 's' && placement[1] == 't')
                            agrees = i < matches;
                        else if (placement[0] == 'e')
                            agrees = i >= samples - matches;
                        else
                            agrees =
                                qint64(i + 1) * matches / samples > qint64(i) * matches / samples;
                        // Odd and even points alternate between the upper and lower end, so both
                        // comparisons are exercised in each pattern.
                        inner[size_t(i)] = agrees ? agreeing[i % 2] : missing[i % 2];
                    }
                    const bool expected = 100 * qint64(matches) > qint64(threshold - 1) * samples;
                    const qint64 needed = SampleKernel::neededMatches(samples, threshold);
                    const bool same = SampleKernel::agreesEnough(
                        lower.data(), upper.data(), inner.data(), samples, stride, needed, variant);
                    // The same samples stored chunk by chunk among other files' chunks,
                    // which would all agree if they were counted.
                    const int chunks = stride / SampleKernel::kChunk;
                    // Room for three files, of which the tested one takes the first place: its
                    // chunk c starts at c × 3 × kChunk. If the kernel stepped by one chunk instead
                    // of three it would read the neighbours' agreeing values.
                    std::vector<float> spread(size_t(3 * stride), outer);
                    for (int i = 0; i < stride; ++i)
                        spread[size_t(i / SampleKernel::kChunk * 3 * SampleKernel::kChunk +
                                      i % SampleKernel::kChunk)] = inner[size_t(i)];
                    QVERIFY(chunks * SampleKernel::kChunk == stride);
                    const bool sameSpread = SampleKernel::agreesEnough(
                        lower.data(), upper.data(), spread.data(), samples, stride, needed, variant,
                        3 * SampleKernel::kChunk);
                    // And in bulk, beside a file that agrees everywhere.
                    const std::vector<int> bulk =
                        InnerStore({values, inner}, samples, stride)
                            .agreeing(lower, upper, samples, stride, needed, variant);
                    // The tested file has index 1 and may be listed once at most. File 0 is the
                    // outer file itself, so it must head the list whatever the verdict on the
                    // other.
                    const bool sameBulk = std::count(bulk.begin(), bulk.end(), 1) == 1;
                    if (same != expected || sameSpread != expected || sameBulk != expected ||
                        bulk.empty() || bulk.front() != 0)
                        QFAIL(qPrintable(QStringLiteral("%1 of %2 agreeing (%3) at threshold %4")
                                             .arg(matches)
                                             .arg(samples)
                                             .arg(placement)
                                             .arg(threshold)));
                }
            }
        }
    }
}

// The kernel's bounds are the plain test's, bit for bit, at every tolerance
// and for brightness values whose bounds round differently in single precision.
void TestLikeness::kernelBoundsRoundAsThePlainTest()
{
    LumaGrid grid;
    // 52 reds by 16 greens, with blue falling as red rises, make 832 brightness values, most of
    // them not whole numbers.
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 17)
            grid.values.push_back(brightness(qRgb(r, g, 255 - r)));
    const int samples = int(grid.values.size());
    const int stride = SampleKernel::paddedStride(samples);
    grid.values.resize(size_t(stride), 0.0f);
    std::vector<float> lower(static_cast<size_t>(stride));
    std::vector<float> upper(static_cast<size_t>(stride));
    for (int tolerance = 0; tolerance <= 50; ++tolerance) {
        SampleKernel::fillBounds(grid.values.data(), samples, stride, tolerance, lower.data(),
                                 upper.data());
        // The grid is already padded here, so the plain bounds also cover padding; only the first
        // samples entries are compared.
        const GridBounds plain = boundsFor(grid, tolerance);
        for (int i = 0; i < samples; ++i) {
            QCOMPARE(lower[size_t(i)], plain.lower[size_t(i)]);
            QCOMPARE(upper[size_t(i)], plain.upper[size_t(i)]);
        }
        // Written as a negated comparison, so that reversed bounds and NaN bounds both count as
        // never agreeing.
        for (int i = samples; i < stride; ++i)
            QVERIFY(!(lower[size_t(i)] <= upper[size_t(i)])); // padding never agrees
    }
}

void TestLikeness::bulkCountAsThePlainTest_data()
{
    QTest::addColumn<SampleKernel::Variant>("variant");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("sumBound");
    for (const SampleKernel::Variant variant :
         {SampleKernel::Variant::Best, SampleKernel::Variant::Portable, SampleKernel::Variant::Sse2,
          SampleKernel::Variant::Avx2, SampleKernel::Variant::Avx512}) {
        if (!SampleKernel::supported(variant))
            continue;
        // A run of neighbouring files (every file meets every later one), a
        // scattered list (exact-match mode's groups), and a tile of rows.
        for (const char *layout : {"run", "scattered", "tile"})
            for (const bool sumBound : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2%3").arg(
                    SampleKernel::variantName(variant), layout, sumBound ? " with sum bound" : "")))
                    << variant << QString::fromLatin1(layout) << sumBound;
    }
}

// Every build of the bulk count, bytes first, against the plain test. The
// inner files are adversarial or random: agreeing at just below, at and just
// above the fewest points that pass, their agreeing points mostly on the very
// ends of the ranges and their missing points just outside, where a byte
// formed differently for a bound than for a value would reject a pair that
// agrees; pulled to one side as far as they may while still passing, where
// the sum bound is at its tightest; and random brightness. Values over 127
// and bounds below 0 and above 255 are all met; grid sizes below, at and over
// a chunk, and long enough that pairs read many chunks before their first
// test. The sum bound, forced on whatever the settings, never changes a verdict.
void TestLikeness::bulkCountAsThePlainTest()
{
    QFETCH(SampleKernel::Variant, variant);
    QFETCH(QString, layout);
    QFETCH(bool, sumBound);
    std::mt19937 random(20261220);
    const auto channel = [&] { return int(random() % 256); };
    const auto colour = [&] { return brightness(qRgb(channel(), channel(), channel())); };
    int sameSeen = 0;
    int differentSeen = 0;
    for (int tolerance : {0, 1, 7, 30, 50}) {
        for (int threshold : {50, 80, 99, 100}) {
            for (int samples : {1, 33, 64, 65, 144, 529, 3000}) {
                const int stride = SampleKernel::paddedStride(samples);
                LumaGrid outer;
                for (int i = 0; i < samples; ++i)
                    outer.values.push_back(i % 9 == 0 ? float(i % 2 ? 255 : 0) : colour());
                const GridBounds bounds = boundsFor(outer, tolerance);
                std::vector<float> lower(static_cast<size_t>(stride));
                std::vector<float> upper(static_cast<size_t>(stride));
                outer.values.resize(size_t(stride), 0.0f);
                SampleKernel::fillBounds(outer.values.data(), samples, stride, tolerance,
                                         lower.data(), upper.data());
                const qint64 needed = SampleKernel::neededMatches(samples, threshold);
                std::vector<quint8> outerBytes;
                for (int i = 0; i < samples; ++i)
                    outerBytes.push_back(SampleKernel::sampleByte(outer.values[size_t(i)]));
                const qint32 outerSum =
                    SampleKernel::byteSum(outerBytes.data(), samples, SampleKernel::kChunk);
                const qint64 reach = sumBound
                                         ? qint64(tolerance + 1) * samples +
                                               qint64(254 - tolerance) * (qint64(samples) - needed)
                                         : -1;

                std::vector<std::vector<float>> files;
                std::vector<char> plain;
                for (int f = 0; f < 40; ++f) {
                    const int kind = f % 5;
                    const qint64 agreeing = qBound<qint64>(0, needed - 1 + f % 3, qint64(samples));
                    std::vector<int> order(static_cast<size_t>(samples));
                    std::iota(order.begin(), order.end(), 0);
                    // Kind 2 misses first, so that a pair may have used up
                    // every miss it may have by the count's first test.
                    if (kind == 2)
                        std::rotate(order.begin(), order.begin() + (samples - agreeing),
                                    order.end());
                    else
                        std::shuffle(order.begin(), order.end(), random);
                    LumaGrid inner;
                    inner.values.assign(size_t(samples), 0.0f);
                    for (int at = 0; at < samples; ++at) {
                        const size_t i = size_t(order[size_t(at)]);
                        const float lo = bounds.lower[i];
                        const float hi = bounds.upper[i];
                        float value;
                        if (kind == 4) {
                            value = colour();
                        } else if (kind == 3) {
                            // As far up as may agree, and as far down as may not.
                            value = at < agreeing ? qMin(hi, 255.0f) : 0.0f;
                            if (at >= agreeing && lo <= 0.0f)
                                value = 255.0f;

                        } else if (at < agreeing) {
                            const int pick = int(random() % 4);
                            value = pick == 0 ? lo : pick == 1 ? hi : outer.values[i];
                            if (pick == 3)
                                value = std::nextafter(lo, hi);
                        } else {
                            // Missing within 0 … 255, as every brightness lies: below
                            // the range where it leaves room, else above it.
                            const bool below = (random() % 2 == 0 && lo > 1.5f) || hi >= 253.0f;
                            value =
                                below ? std::nextafter(lo, -1000.0f) : std::nextafter(hi, 1000.0f);
                            // Kind 2 misses in bytes too: its count of bytes is its count.
                            if (random() % 4 == 0 || kind == 2)
                                value = below ? lo - 1.5f : hi + 1.5f;
                        }
                        inner.values[i] = value;
                    }
                    const bool same = compareWithBounds(bounds, inner, threshold);
                    plain.push_back(same);
                    same ? ++sameSeen : ++differentSeen;
                    files.push_back(inner.values);
                }
                const InnerStore store(files, samples, stride);
                // Each row's files, and what the plain test says of them.
                std::vector<std::vector<int>> meets;
                if (layout == QLatin1String("scattered")) {
                    meets.emplace_back();
                    for (int f = 0; f < int(files.size()); ++f)
                        if (f % 3 != 1)
                            meets.back().push_back(f);
                } else {
                    // A tile's rows start at later files, each a later one.
                    for (const int first : {0, 3, 17})
                        if (layout == QLatin1String("tile") || first == 0) {
                            meets.emplace_back(files.size() - size_t(first));
                            std::iota(meets.back().begin(), meets.back().end(), first);
                        }
                }
                std::vector<std::vector<int>> same(meets.size());
                if (layout == QLatin1String("tile")) {
                    InnerStore::Bounds held(lower, upper, stride, outerSum, reach);
                    const std::vector<SampleKernel::OuterBounds> outers(meets.size(), held.outer);
                    std::vector<int> all(files.size()), rowFirst;
                    std::iota(all.begin(), all.end(), 0);
                    for (const std::vector<int> &row : meets)
                        rowFirst.push_back(row.front());
                    SampleKernel::agreeingTile(outers.data(), int(outers.size()), store.store(),
                                               samples, stride, needed, all.data(), rowFirst.data(),
                                               int(files.size()), same.data(), variant);
                } else {
                    same[0] = store.agreeing(lower, upper, samples, stride, needed, variant,
                                             meets[0], reach, outerSum);
                }
                for (size_t r = 0; r < meets.size(); ++r) {
                    std::vector<int> expected;
                    for (const int f : meets[r])
                        if (plain[size_t(f)])
                            expected.push_back(f);
                    if (same[r] != expected)
                        QFAIL(qPrintable(QStringLiteral("tolerance %1, threshold %2, %3 samples, "
                                                        "row %4: %5 judged the same, %6 expected")
                                             .arg(tolerance)
                                             .arg(threshold)
                                             .arg(samples)
                                             .arg(r)
                                             .arg(same[r].size())
                                             .arg(expected.size())));
                }
            }
        }
    }
    QVERIFY(sameSeen > 500 && differentSeen > 500);
}

// No application object is created, so tests added here must keep to code that works without one,
// as QImage pixels do.
QTEST_APPLESS_MAIN(TestLikeness)
#include "tst_likeness.moc"
