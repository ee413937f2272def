// SPDX-License-Identifier: GPL-3.0-or-later
// The accuracy benchmark: how often a scan moves a file whose picture then has
// no copy left in the folder, and how many of the surplus copies it moves,
// for each stretch method and for a few strictness settings.
//
// usage: accuracy_bench CORPUS [--jobs N] [--orders N]
//   CORPUS is what accuracy_corpus wrote: CORPUS/folder and CORPUS/truth.tsv.
//
// Two ways of scoring, printed side by side:
// - model: the bench decodes every file once, stretches it with each method
//   (with and without a decoder pre-shrink), and replays the scan's pair order
//   and move rule with the engine's own likeness test. Cheap enough to compare
//   every method at every setting.
// - engine: the real ScanEngine runs headless on a hard-linked copy of the
//   folder, once per method (passed in the run's policy) and setting, all in
//   this process, and the files its run record says it moved are scored.
//   These are the figures that count; the model only explains them.

#include "bench/accuracyscore.h"

#include "bench/stretchmethods.h"
#include "scan/decode/picturedecoder.h"
#include "scan/decode/stretch.h"
#include "scan/files/folderlisting.h"
#include "scan/likeness/likeness.h"
#include "scan/run/picslots.h"
#include "scan/run/runsteps.h"
#include "scan/run/scanengine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QtConcurrent>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <random>

using namespace tovix;

namespace {

constexpr int kSide = PicSlots::kCanvasSide;

struct MethodName
{
    StretchMethod method;
    const char *name;
};
const MethodName kMethods[] = {
    {StretchMethod::Nearest, "nearest"},  {StretchMethod::Bilinear, "bilinear"},
    {StretchMethod::AreaAverage, "area"}, {StretchMethod::QtSmooth, "qt-smooth"},
    {StretchMethod::Tent, "tent"},        {StretchMethod::Lanczos3, "lanczos3"},
};

QStringList methodNames()
{
    QStringList names;
    for (const MethodName &m : kMethods)
        names << QString::fromLatin1(m.name);
    return names;
}

// A Markdown table's first two lines: the column titles and the rule below them.
void tableHeader(QTextStream &out, const char *first, const QStringList &columns)
{
    out << "| " << first << " |";
    for (const QString &column : columns)
        out << ' ' << column << " |";
    out << "\n|---|";
    for (qsizetype i = 0; i < columns.size(); ++i)
        out << "---|";
    out << "\n";
}

struct Setting
{
    const char *label;
    CompareSettings values;
};

// The rows of the table in docs/benchmarks.md: defaults, exact-match mode, and stricter
// positions of the three scroll bars (tolerance, step, threshold).
const Setting kTable[] = {
    {"defaults (30, 10, 80)", {30, 10, 80, 0}}, {"exact match", {30, 10, 80, 1}},
    {"stricter (20, 10, 90)", {20, 10, 90, 0}}, {"stricter (15, 5, 95)", {15, 5, 95, 0}},
    {"strictest (10, 5, 97)", {10, 5, 97, 0}},
};

QString settingText(const CompareSettings &s)
{
    if (s.exactMatch())
        return QStringLiteral("exact");
    return QStringLiteral("%1/%2/%3").arg(s.tolerance).arg(s.step).arg(s.threshold);
}

// ---------------------------------------------------------------------------
// Engine runs, one after the other in this process; each uses every core.

// A host that shows nothing and asks for no stop; what moved comes from the
// run's own record.
class BenchHost : public ScanHost
{
public:
    QString folder;
    CompareSettings settings;

    QByteArray folderPath() const override { return QFile::encodeName(folder); }
    CompareSettings compareSettings() const override { return settings; }
};

StretchFunction functionFor(StretchMethod method)
{
    switch (method) {
    case StretchMethod::Nearest:
        return stretchAs<StretchMethod::Nearest>;
    case StretchMethod::Bilinear:
        return stretchAs<StretchMethod::Bilinear>;
    case StretchMethod::AreaAverage:
        return stretchAs<StretchMethod::AreaAverage>;
    case StretchMethod::QtSmooth:
        return stretchAs<StretchMethod::QtSmooth>;
    case StretchMethod::Tent:
        return stretchAs<StretchMethod::Tent>;
    case StretchMethod::Lanczos3:
        break;
    }
    return stretchAs<StretchMethod::Lanczos3>;
}

struct EngineJob
{
    StretchMethod method;
    CompareSettings settings;
    QString label;
    // results
    std::vector<Move> moves;
    int errors = -1;
    double seconds = 0;
    bool ok = false;
};

bool linkCopy(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    const QStringList names = QDir(from).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        const QByteArray source = QFile::encodeName(from + QLatin1Char('/') + name);
        const QByteArray target = QFile::encodeName(to + QLatin1Char('/') + name);
        if (::link(source.constData(), target.constData()) != 0)
            return false;
    }
    return true;
}

void runEngineJob(EngineJob &job, const QString &folder, const QString &workRoot)
{
    const QString copy = workRoot + QLatin1Char('/') + job.label;
    QDir(copy).removeRecursively();
    if (!linkCopy(folder, copy)) {
        std::fprintf(stderr, "cannot link %s into %s\n", qPrintable(folder), qPrintable(copy));
        return;
    }
    BenchHost host;
    host.settings = job.settings;
    host.folder = copy;
    {
        ScanEngine engine(host);
        ScanPolicy policy;
        policy.stretch = functionFor(job.method);
        engine.setPolicy(policy);
        QElapsedTimer timer;
        timer.start();
        engine.startTimer();
        engine.performRun();
        job.seconds = double(timer.nsecsElapsed()) / 1e9;
        for (const RunRecord::Move &m : engine.record().moves)
            job.moves.push_back({QFile::decodeName(m.name), QFile::decodeName(m.sameAs)});
        job.errors = int(engine.ErrCount());
    }
    job.ok = true;
    QDir(copy).removeRecursively();
}

// ---------------------------------------------------------------------------
// The model: canvases computed here, the scan's order and move rule replayed.

struct FileEntry
{
    QString name;
    qint64 length = 0;
    // canvases[preshrink][method index]
    std::vector<QImage> canvases[2];
};

// The scan's pair order over precomputed canvases, with the files listed in
// the given order (no real run lists them so); the verdict is the engine's
// likeness test and the file that moves is the run steps' choice.
std::vector<Move> replay(const std::vector<FileEntry> &files, const std::vector<size_t> &order,
                         int preshrink, int method, const CompareSettings &settings)
{
    const size_t n = order.size();
    std::vector<bool> inPlay(n, true);
    std::vector<Move> moves;
    const auto at = [&](size_t position) -> const FileEntry & { return files[order[position]]; };
    for (size_t j = 0; j < n; ++j) {
        if (!inPlay[j])
            continue;
        const QImage &outer = at(j).canvases[preshrink][size_t(method)];
        bool outerHere = true;
        for (size_t k = j + 1; k < n; ++k) {
            if (!inPlay[k])
                continue;
            if (settings.exactMatch() && at(k).length != at(j).length)
                continue;
            if (!judgeCanvases(outer, at(k).canvases[preshrink][size_t(method)], settings))
                continue;
            const size_t x = RunSteps::whichMoves(j, k, outerHere, at(j).length, at(k).length);
            inPlay[x] = false;
            if (x == j)
                outerHere = false;
            moves.push_back({at(x).name, at(x == j ? k : j).name});
        }
    }
    return moves;
}

// Share of pairs of one relation that the likeness test calls the same.
struct PairRates
{
    std::map<QString, std::pair<qint64, qint64>> counts; // relation → (accepted, pairs)
};

QString relationOf(const Truth &truth, const QString &a, const QString &b)
{
    const TruthEntry &ea = truth.files.at(a);
    const TruthEntry &eb = truth.files.at(b);
    if (ea.picture == eb.picture) {
        const QString other = ea.kind == QLatin1String("original") ? eb.kind : ea.kind;
        return QStringLiteral("copy: ") + other;
    }
    if (ea.source == eb.source) {
        // A negative against its own original.
        const QString other = ea.kind == QLatin1String("original") ? eb.kind : ea.kind;
        return QStringLiteral("negative: ") + other;
    }
    return ea.set == eb.set ? QStringLiteral("negative: other picture, same set")
                            : QStringLiteral("negative: other set");
}

PairRates pairRates(const Truth &truth, const std::vector<FileEntry> &files, int preshrink,
                    int method, const CompareSettings &settings)
{
    // Originals against each of their copies and negatives, and originals
    // against each other: the pairs that decide whether a scan goes wrong.
    PairRates rates;
    std::map<QString, std::vector<size_t>> bySource;
    std::vector<size_t> originals;
    for (size_t i = 0; i < files.size(); ++i) {
        const TruthEntry &e = truth.files.at(files[i].name);
        bySource[e.source].push_back(i);
        if (e.kind == QLatin1String("original"))
            originals.push_back(i);
    }
    const auto judge = [&](size_t a, size_t b) {
        auto &c = rates.counts[relationOf(truth, files[a].name, files[b].name)];
        c.second++;
        if (judgeCanvases(files[a].canvases[preshrink][size_t(method)],
                          files[b].canvases[preshrink][size_t(method)], settings))
            c.first++;
    };
    for (size_t o : originals) {
        for (size_t i : bySource[truth.files.at(files[o].name).source])
            if (i != o && truth.files.at(files[i].name).kind != QLatin1String("identical"))
                judge(o, i);
    }
    for (size_t a = 0; a < originals.size(); ++a)
        for (size_t b = a + 1; b < originals.size(); ++b)
            judge(originals[a], originals[b]);
    return rates;
}

QString fmt(double v, int decimals = 3)
{
    return std::isnan(v) ? QStringLiteral("—") : QString::number(v, 'f', decimals);
}

QString falseKinds(const Score &s)
{
    QStringList parts;
    for (const auto &[kind, count] : s.falseByKind)
        parts << QStringLiteral("%1 %2").arg(kind).arg(count);
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    QString corpus;
    int jobs = QThread::idealThreadCount();
    int orderCount = 20;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--jobs") && i + 1 < args.size())
            jobs = qMax(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--orders") && i + 1 < args.size())
            orderCount = qMax(1, args[++i].toInt());
        else
            corpus = args[i];
    }
    if (corpus.isEmpty()) {
        std::fprintf(stderr, "usage: accuracy_bench CORPUS [--jobs N] [--orders N]\n");
        return 2;
    }
    const QString folder = QDir(corpus).absoluteFilePath(QStringLiteral("folder"));
    Truth truth;
    if (!truth.load(corpus + QStringLiteral("/truth.tsv"))) {
        std::fprintf(stderr, "cannot read %s/truth.tsv\n", qPrintable(corpus));
        return 1;
    }
    QThreadPool::globalInstance()->setMaxThreadCount(jobs);
    QTextStream out(stdout);
    QElapsedTimer total;
    total.start();

    // The files in the engine's own listing order.
    std::vector<FileEntry> files;
    for (const ListedFile &f : listImageFiles(FileSystem::real(), QFile::encodeName(folder))) {
        const QString name = QFile::decodeName(f.name);
        if (!truth.files.count(name)) {
            std::fprintf(stderr, "%s is not in the ground truth\n", qPrintable(name));
            return 1;
        }
        files.push_back({name, f.length, {}});
    }
    if (files.size() != truth.files.size()) {
        std::fprintf(stderr, "the folder holds %zu of the %zu files of the ground truth\n",
                     files.size(), truth.files.size());
        return 1;
    }
    out << "# Accuracy benchmark\n\n"
        << files.size() << " files, " << truth.pictureCount() << " pictures, " << truth.surplus()
        << " surplus copies, " << truth.setCount() << " sets; canvas " << kSide << " × " << kSide
        << ".\n\n";
    out.flush();

    // Model canvases: every file decoded once per decode path, stretched with every method.
    const size_t methodCount = std::size(kMethods);
    QtConcurrent::blockingMap(files, [&](FileEntry &entry) {
        QFile file(folder + QLatin1Char('/') + entry.name);
        file.open(QIODevice::ReadOnly);
        const QByteArray content = file.readAll();
        for (int pre = 0; pre < 2; ++pre) {
            // The engine's decoder, whole or reduced by libjpeg as a run asks of it.
            const DecodeResult d = PictureDecoder::decodeBytes(content, pre ? 2 * kSide : 0);
            for (size_t m = 0; m < methodCount; ++m)
                entry.canvases[pre].push_back(d.ok ? stretchWith(d.image, kSide, kMethods[m].method)
                                                   : QImage());
        }
    });
    for (const FileEntry &f : files)
        if (f.canvases[0][0].isNull()) {
            std::fprintf(stderr, "cannot decode %s\n", qPrintable(f.name));
            return 1;
        }

    // Model scores: every method, both decode paths, every setting of the table.
    struct ModelCell
    {
        int pre, method, setting;
        Score score;
    };
    std::vector<ModelCell> cells;
    for (int pre = 0; pre < 2; ++pre)
        for (int m = 0; m < int(methodCount); ++m)
            for (int s = 0; s < int(std::size(kTable)); ++s)
                cells.push_back({pre, m, s, {}});
    std::vector<size_t> listing(files.size());
    std::iota(listing.begin(), listing.end(), 0);
    QtConcurrent::blockingMap(cells, [&](ModelCell &c) {
        c.score = truth.score(replay(files, listing, c.pre, c.method, kTable[c.setting].values));
    });

    // The same model over shuffled listing orders: which file of a pair goes
    // depends on the order, so a lead smaller than this spread means little.
    struct SpreadCell
    {
        int method, setting, order;
        Score score;
    };
    std::vector<std::vector<size_t>> orders(size_t(orderCount), listing);
    for (int o = 1; o < orderCount; ++o) {
        std::mt19937 random{static_cast<unsigned>(o)};
        std::shuffle(orders[size_t(o)].begin(), orders[size_t(o)].end(), random);
    }
    std::vector<SpreadCell> spread;
    for (int m = 0; m < int(methodCount); ++m)
        for (int s = 0; s < int(std::size(kTable)); ++s)
            if (!kTable[s].values.exactMatch())
                for (int o = 0; o < orderCount; ++o)
                    spread.push_back({m, s, o, {}});
    QtConcurrent::blockingMap(spread, [&](SpreadCell &c) {
        c.score = truth.score(
            replay(files, orders[size_t(c.order)], 1, c.method, kTable[c.setting].values));
    });
    const auto cell = [&](int pre, int m, int s) -> const Score & {
        return cells[size_t((pre * int(methodCount) + m) * int(std::size(kTable)) + s)].score;
    };

    // Engine runs: every method at the defaults, and every setting of the table for each.
    std::vector<EngineJob> engineJobs;
    for (const MethodName &m : kMethods)
        for (const Setting &s : kTable)
            engineJobs.push_back(
                {m.method,
                 s.values,
                 QStringLiteral("%1-%2").arg(QLatin1String(m.name),
                                             settingText(s.values).replace('/', '-')),
                 {},
                 -1,
                 0,
                 false});
    const QString workRoot = QDir(corpus).absoluteFilePath(QStringLiteral("runs"));
    QDir(workRoot).removeRecursively();
    for (EngineJob &job : engineJobs)
        runEngineJob(job, folder, workRoot);
    QDir(workRoot).removeRecursively();

    const auto engineScore = [&](StretchMethod method, int s, const EngineJob **jobOut) {
        for (const EngineJob &job : engineJobs)
            if (job.method == method && job.settings.tolerance == kTable[s].values.tolerance &&
                job.settings.step == kTable[s].values.step &&
                job.settings.threshold == kTable[s].values.threshold &&
                job.settings.itti == kTable[s].values.itti) {
                *jobOut = &job;
                return job.ok ? truth.score(job.moves) : Score();
            }
        *jobOut = nullptr;
        return Score();
    };

    // The choice: best precision among the methods whose engine recall at the
    // defaults is at least 0.99; ties go to the higher recall.
    int chosen = -1;
    for (int m = 0; m < int(methodCount); ++m) {
        const EngineJob *job;
        const Score s = engineScore(kMethods[m].method, 0, &job);
        if (!job || !job->ok || !(s.recall() >= 0.99))
            continue;
        if (chosen < 0)
            chosen = m;
        const EngineJob *best;
        const Score b = engineScore(kMethods[chosen].method, 0, &best);
        if (s.precision() > b.precision() ||
            (s.precision() == b.precision() && s.recall() > b.recall()))
            chosen = m;
    }

    out << "## Stretch methods at the defaults (tolerance 30, step 10, threshold 80)\n\n"
        << "Engine: the real scan on a copy of the folder. Model: the same scan replayed on "
           "canvases computed by the bench, with the whole picture decoded, or with libjpeg "
           "shrinking a JPEG first (in steps of 1/8, each side kept at least "
        << 2 * kSide << ") as a run does.\n\n"
        << "| method | engine precision | engine recall | moves | false moves (by kind) | "
           "model precision / recall | pre-shrunk model precision / recall | engine = pre-shrunk "
           "model |\n"
        << "|---|---|---|---|---|---|---|---|\n";
    for (int m = 0; m < int(methodCount); ++m) {
        const EngineJob *job;
        const Score e = engineScore(kMethods[m].method, 0, &job);
        const Score &full = cell(0, m, 0);
        const Score &pre = cell(1, m, 0);
        // The engine decodes JPEGs reduced, so it should agree with the pre-shrunk model.
        QString agree = QStringLiteral("—");
        if (job && job->ok)
            agree = e.movedSet() == pre.movedSet()    ? QStringLiteral("yes")
                    : e.movedSet() == full.movedSet() ? QStringLiteral("no (= whole decode)")
                                                      : QStringLiteral("no");
        out << "| " << kMethods[m].name << (m == chosen ? " (chosen)" : "") << " | "
            << fmt(e.precision()) << " | " << fmt(e.recall()) << " | " << e.moves() << " | "
            << e.falseMoves() << " (" << falseKinds(e) << ") | " << fmt(full.precision()) << " / "
            << fmt(full.recall()) << " | " << fmt(pre.precision()) << " / " << fmt(pre.recall())
            << " | " << agree << " |\n";
    }
    out << "\n";

    out << "## Strictness, engine runs, every method\n\n";
    tableHeader(out, "setting", methodNames());
    for (int s = 0; s < int(std::size(kTable)); ++s) {
        out << "| " << kTable[s].label << " |";
        for (const MethodName &m : kMethods) {
            const EngineJob *job;
            const Score e = engineScore(m.method, s, &job);
            out << ' ' << fmt(e.precision()) << " / " << fmt(e.recall()) << " (" << e.falseMoves()
                << " false) |";
        }
        out << "\n";
    }
    out << "\nEach cell: precision / recall (false moves).\n\n";

    if (chosen >= 0) {
        const StretchMethod method = kMethods[chosen].method;
        out << "## The chosen method, " << kMethods[chosen].name << ", engine runs\n\n"
            << "| setting | precision | recall | moved | false moves | false moves by kind | "
               "surplus copies left |\n|---|---|---|---|---|---|---|\n";
        for (int s = 0; s < int(std::size(kTable)); ++s) {
            const EngineJob *job;
            const Score e = engineScore(method, s, &job);
            out << "| " << kTable[s].label << " | " << fmt(e.precision()) << " | "
                << fmt(e.recall()) << " | " << e.moves() << " | " << e.falseMoves() << " | "
                << falseKinds(e) << " | " << e.surplusLeft() << " |\n";
        }
        out << "\n";
    } else {
        out << "No method reached a recall of 0.99 at the defaults.\n\n";
    }

    out << "## Spread over " << orderCount
        << " listing orders (model, decoded as a run decodes)\n\n";
    QStringList scrollBarSettings;
    for (const Setting &s : kTable)
        if (!s.values.exactMatch())
            scrollBarSettings << QString::fromUtf8(s.label);
    tableHeader(out, "method", scrollBarSettings);
    for (int m = 0; m < int(methodCount); ++m) {
        out << "| " << kMethods[m].name << " |";
        for (int s = 0; s < int(std::size(kTable)); ++s) {
            if (kTable[s].values.exactMatch())
                continue;
            double falseSum = 0, recallSum = 0;
            int low = INT_MAX, high = 0;
            for (const SpreadCell &c : spread)
                if (c.method == m && c.setting == s) {
                    falseSum += c.score.falseMoves();
                    recallSum += c.score.recall();
                    low = qMin(low, c.score.falseMoves());
                    high = qMax(high, c.score.falseMoves());
                }
            out << ' ' << fmt(falseSum / orderCount, 1) << " (" << low << "–" << high << "), "
                << fmt(recallSum / orderCount) << " |";
        }
        out << "\n";
    }
    out << "\nEach cell: mean false moves (lowest–highest), mean recall. The first order is the "
           "engine's.\n\n";

    // Pairwise rates at the defaults: why a method wins or loses.
    out << "## Pairs called the same at the defaults (model, decoded as a run decodes)\n\n";
    tableHeader(out, "pair", methodNames());
    std::vector<PairRates> rates(methodCount);
    std::vector<int> indices(methodCount);
    std::iota(indices.begin(), indices.end(), 0);
    QtConcurrent::blockingMap(indices, [&](int m) {
        rates[size_t(m)] = pairRates(truth, files, 1, m, kTable[0].values);
    });
    for (const auto &[relation, counts] : rates[0].counts) {
        out << "| " << relation << " (" << counts.second << ") |";
        for (size_t m = 0; m < methodCount; ++m) {
            const auto &c = rates[m].counts[relation];
            out << ' ' << fmt(c.second ? double(c.first) / double(c.second) : NAN) << " |";
        }
        out << "\n";
    }
    out << "\nCopies should be called the same (1.000 is best); negatives should not (0.000 is "
           "best). In brackets: the number of pairs.\n\n";

    double engineSeconds = 0;
    for (const EngineJob &job : engineJobs)
        engineSeconds += job.seconds;
    out << "Wall time " << fmt(double(total.elapsed()) / 1000, 1) << " s; " << engineJobs.size()
        << " engine runs took " << fmt(engineSeconds, 1) << " s of run time together.\n";
    return 0;
}
