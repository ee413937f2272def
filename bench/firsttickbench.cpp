// Which moves a plan ticks at first, against what the moves really are: on
// each corpus (what accuracy_corpus wrote: CORPUS/folder and CORPUS/truth.tsv)
// the engine makes a dry run at the default settings, its plan is made as
// `tovix scan --plan` makes it, and each move is scored right when its two
// files show one picture. Printed per corpus and keep rule: the run's share
// of wrong moves, then for the first ticks and for each other rule tried the
// share of ticked moves that are right and the share of right moves ticked.
//
// usage: firsttick_bench CORPUS... [--dump FILE]
//   --dump writes every move with the signals the rules read, one per line.

#include "bench/accuracyscore.h"

#include "scan/decode/picturedecoder.h"
#include "scan/plan/firstticks.h"
#include "scan/plan/plan.h"
#include "scan/plan/planrecorder.h"
#include "scan/run/picslots.h"
#include "scan/run/scanengine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <functional>

namespace {

class BenchHost : public ScanHost
{
public:
    QString folder;
    QString folderText() const override { return folder; }
    void setFolderText(const QString &text) override { folder = text; }
    CompareSettings compareSettings() const override { return {}; }
};

struct Scored
{
    Plan plan;
    std::vector<bool> right; // per move: its two files show one picture
    std::vector<qint64> strict; // per move: points agreeing at tolerance 15
};

double share(qint64 part, qint64 whole)
{
    return whole ? 100.0 * double(part) / double(whole) : 0.0;
}

struct Figures
{
    qint64 ticked = 0, tickedRight = 0, right = 0;
    double precision() const { return share(tickedRight, ticked); }
    double recall() const { return share(tickedRight, right); }
};

Figures figuresOf(const Scored &s, const std::function<bool(int)> &rule)
{
    Figures f;
    for (size_t m = 0; m < s.plan.moves().size(); ++m) {
        const bool tick = rule(int(m));
        f.right += s.right[m];
        f.ticked += tick;
        f.tickedRight += tick && s.right[m];
    }
    return f;
}

double ratioOf(QSize size)
{
    return size.isValid() && size.height() > 0 ? double(size.width()) / size.height() : 0;
}

// Points of the grid where both colour differences (BT.601 Cb, Cr) agree.
int chromaAgreement(const QImage &a, const QImage &b, int step, int tolerance)
{
    int agreed = 0;
    for (int x = 0; x < a.width() && x < b.width(); x += step)
        for (int y = 0; y < a.height() && y < b.height(); y += step) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const auto cb = [](QRgb c) { return -0.168736 * qRed(c) - 0.331264 * qGreen(c) + 0.5 * qBlue(c); };
            const auto cr = [](QRgb c) { return 0.5 * qRed(c) - 0.418688 * qGreen(c) - 0.081312 * qBlue(c); };
            agreed += qAbs(cb(p) - cb(q)) <= tolerance && qAbs(cr(p) - cr(q)) <= tolerance;
        }
    return agreed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList corpora;
    QString dumpPath;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--dump") && i + 1 < args.size())
            dumpPath = args[++i];
        else
            corpora << args[i];
    }
    if (corpora.isEmpty()) {
        std::fprintf(stderr, "usage: firsttick_bench CORPUS... [--dump FILE]\n");
        return 2;
    }
    QFile dumpFile(dumpPath);
    QTextStream dump(&dumpFile);
    if (!dumpPath.isEmpty()) {
        if (!dumpFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        dump << "corpus\tkeep\torder\tmoved\tkept\tright\tagreed\tsamples\tstrict15\tidentical"
                "\tmw\tmh\tkw\tkh\tmlen\tklen\tkeptMoves\tgroupSize\tt5\tt10\tt20\tf10\tf15\tf20\tfs\tkag\tk15\tk10\tkf10\tstays\tc10\tc20\n";
    }
    QTextStream out(stdout);
    for (const QString &corpus : corpora) {
        Truth truth;
        if (!truth.load(corpus + QStringLiteral("/truth.tsv"))) {
            std::fprintf(stderr, "cannot read %s/truth.tsv\n", qPrintable(corpus));
            return 1;
        }
        const QString folder = QDir(corpus).absoluteFilePath(QStringLiteral("folder"));
        BenchHost host;
        host.folder = folder;
        PlanRecorder recorder;
        ScanEngine engine(host);
        ScanPolicy policy;
        policy.dryRun = true;
        engine.setPolicy(policy);
        engine.addObserver(&recorder);
        engine.startTimer();
        engine.performRun();
        if (!recorder.finished()) {
            std::fprintf(stderr, "the run on %s did not start\n", qPrintable(folder));
            return 1;
        }
        const PictureDecoder decoder;
        QHash<QByteArray, QImage> canvases;
        const auto canvasOf = [&](const QByteArray &name) {
            auto found = canvases.find(name);
            if (found == canvases.end())
                found = canvases.insert(
                    name, decoder.decodeCanvas(QFile::encodeName(folder) + '/' + name,
                                               PicSlots::kCanvasSide)
                              .image);
            return *found;
        };
        out << "## " << corpus << "\n\n";
        for (const KeepRule rule : {KeepRule::Bytes, KeepRule::Pixels}) {
            Scored s;
            s.plan = recorder.plan(rule);
            const auto &files = s.plan.files();
            CompareSettings strict;
            strict.tolerance = 15;
            for (const PlanMove &m : s.plan.moves()) {
                const TruthEntry &a = truth.files.at(QFile::decodeName(files[size_t(m.moved)].name));
                const TruthEntry &b = truth.files.at(QFile::decodeName(files[size_t(m.kept)].name));
                s.right.push_back(a.picture == b.picture);
                s.strict.push_back(agreementOf(canvasOf(files[size_t(m.moved)].name),
                                               canvasOf(files[size_t(m.kept)].name), strict)
                                       .agreed);
            }
            const char *keep = rule == KeepRule::Bytes ? "bytes" : "pixels";
            if (!dumpPath.isEmpty())
                for (size_t i = 0; i < s.plan.moves().size(); ++i) {
                    const PlanMove &m = s.plan.moves()[i];
                    const PlanFile &a = files[size_t(m.moved)];
                    const PlanFile &b = files[size_t(m.kept)];
                    dump << corpus << '\t' << keep << '\t' << m.order << '\t'
                         << QFile::decodeName(a.name) << '\t' << QFile::decodeName(b.name) << '\t'
                         << int(s.right[i]) << '\t' << m.agreedPoints << '\t' << m.samplePoints
                         << '\t' << s.strict[i] << '\t' << int(m.identical) << '\t'
                         << a.pixels.width() << '\t' << a.pixels.height() << '\t'
                         << b.pixels.width() << '\t' << b.pixels.height() << '\t'
                         << a.identity.size << '\t' << b.identity.size << '\t'
                         << int(s.plan.keptMoves(int(i))) << '\t'
                         << s.plan.groups()[size_t(m.group)].moves.size() + 1;
                    for (const CompareSettings cs : {CompareSettings{5, 10, 80, 0}, CompareSettings{10, 10, 80, 0},
                                                     CompareSettings{20, 10, 80, 0}, CompareSettings{10, 5, 80, 0},
                                                     CompareSettings{15, 5, 80, 0}, CompareSettings{20, 5, 80, 0}})
                        dump << '\t' << agreementOf(canvasOf(a.name), canvasOf(b.name), cs).agreed;
                    dump << '\t' << agreementOf(canvasOf(a.name), canvasOf(b.name), CompareSettings{15, 5, 80, 0}).samples;
                    const PlanFile &k = files[size_t(s.plan.stayingOf(int(i)))];
                    for (const CompareSettings cs : {CompareSettings{30, 10, 80, 0}, CompareSettings{15, 10, 80, 0}, CompareSettings{10, 10, 80, 0}, CompareSettings{10, 5, 80, 0}})
                        dump << '\t' << agreementOf(canvasOf(a.name), canvasOf(k.name), cs).agreed;
                    dump << '\t' << QFile::decodeName(k.name);
                    for (const int tol : {10, 20})
                        dump << '\t' << chromaAgreement(canvasOf(a.name), canvasOf(b.name), 10, tol);
                    dump << '\n';
                }
            const Figures all = figuresOf(s, [](int) { return true; });
            out << "keep " << keep << ": " << s.plan.moves().size() << " moves, "
                << all.right << " right, wrong " << QString::number(100 - all.precision(), 'f', 1)
                << " %\n\n| rule | ticked | right of ticked | right moves ticked |\n|---|---|---|---|\n";
            const Plan &plan = s.plan;
            const auto agreement = [&](int m) {
                const PlanMove &move = plan.moves()[size_t(m)];
                return move.samplePoints > 0 ? double(move.agreedPoints) / move.samplePoints : 0;
            };
            const std::pair<const char *, std::function<bool(int)>> rules[] = {
                {"**first ticks**", [&](int m) { return FirstTicks::ticked(plan, m); }},
                {"agreement ≥ 95 %", [&](int m) { return agreement(m) >= 0.95; }},
                {"no chain", [&](int m) { return !plan.keptMoves(m); }},
                {"same proportions (2 %)",
                 [&](int m) {
                     const PlanMove &move = plan.moves()[size_t(m)];
                     const double ra = ratioOf(plan.files()[size_t(move.moved)].pixels);
                     const double rb = ratioOf(plan.files()[size_t(move.kept)].pixels);
                     return ra > 0 && rb > 0 && qAbs(ra / rb - 1) <= 0.02;
                 }},
            };
            for (const auto &[label, tick] : rules) {
                const Figures f = figuresOf(s, tick);
                out << "| " << label << " | " << f.ticked << " | "
                    << QString::number(f.precision(), 'f', 1) << " % | "
                    << QString::number(f.recall(), 'f', 1) << " % |\n";
            }
            out << "\n";
            out.flush();
        }
    }
    return 0;
}
