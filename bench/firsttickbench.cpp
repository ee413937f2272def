// SPDX-License-Identifier: GPL-3.0-or-later
// Which moves a plan ticks at first, against what the moves really are. On
// each corpus (what accuracy_corpus wrote: CORPUS/folder and CORPUS/truth.tsv)
// the engine makes a dry run at the default settings, its plan is made as
// `tovix scan --plan` makes it, and a move is right when its two files show
// one picture. Printed per corpus and keep rule: the run's share of wrong
// moves, then for the first ticks and for the other rules tried, the share of
// ticked moves that are right and the share of the right moves ticked.
//
// Two of the rules read what a plan does not have: a count of the pair's
// points at a stricter tolerance (15) and a count of its points whose colour
// agrees, both on canvases this benchmark decodes again. Beside them, what
// that second look costs: its decodes on all cores against the dry run.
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
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QtConcurrent>

#include <cstdio>
#include <functional>

namespace {

class BenchHost : public ScanHost
{
public:
    QString folder;
    QByteArray folderPath() const override { return QFile::encodeName(folder); }
    CompareSettings compareSettings() const override { return {}; }
};

// What the rules read of one move besides the plan.
struct Signals
{
    bool right = false;  // its two files show one picture
    double stricter = 0; // points agreeing at tolerance 15, of all
    double colour = 0;   // points whose colour differences agree within 20, of all
};

// Points of the canvases' grid (the run's step) where both colour
// differences (BT.601 Cb and Cr) agree within the tolerance.
double colourAgreement(const QImage &a, const QImage &b, int step, int tolerance)
{
    const auto cb = [](QRgb c) {
        return -0.168736 * qRed(c) - 0.331264 * qGreen(c) + 0.5 * qBlue(c);
    };
    const auto cr = [](QRgb c) {
        return 0.5 * qRed(c) - 0.418688 * qGreen(c) - 0.081312 * qBlue(c);
    };
    int agreed = 0, points = 0;
    for (int x = 0; x < a.width() && x < b.width(); x += step)
        for (int y = 0; y < a.height() && y < b.height(); y += step) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            ++points;
            agreed += qAbs(cb(p) - cb(q)) <= tolerance && qAbs(cr(p) - cr(q)) <= tolerance;
        }
    return points ? double(agreed) / points : 0;
}

double share(qint64 part, qint64 whole)
{
    return whole ? 100.0 * double(part) / double(whole) : 0.0;
}

QString percent(double value)
{
    return QString::number(value, 'f', 1) + QStringLiteral(" %");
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
        dump << "corpus\tkeep\torder\tmoved\tkept\tright\tagreed\tsamples\tstricter\tcolour"
                "\tidentical\tsameProportions\tkeptMoves\tticked\n";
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
        QElapsedTimer timer;
        timer.start();
        engine.startTimer();
        engine.performRun();
        const double runSeconds = double(timer.nsecsElapsed()) / 1e9;
        if (!recorder.finished()) {
            std::fprintf(stderr, "the run on %s did not start\n", qPrintable(folder));
            return 1;
        }

        // The second look: every file of a move decoded again onto its canvas.
        const Plan bytes = recorder.plan(KeepRule::Bytes);
        QList<QByteArray> names;
        for (const PlanFile &file : bytes.files())
            names << file.name;
        timer.restart();
        const PictureDecoder decoder;
        const QList<QImage> decoded = QtConcurrent::blockingMapped(names, [&](const QByteArray &n) {
            return decoder.decodeCanvas(QFile::encodeName(folder) + '/' + n, PicSlots::kCanvasSide)
                .image;
        });
        const double lookSeconds = double(timer.nsecsElapsed()) / 1e9;
        QHash<QByteArray, QImage> canvases;
        for (qsizetype i = 0; i < names.size(); ++i)
            canvases.insert(names[i], decoded[i]);

        out << "## " << corpus << "\n\n"
            << engine.record().fileCount << " files; the dry run took "
            << QString::number(runSeconds, 'f', 3) << " s, decoding its " << names.size()
            << " files of moves again " << QString::number(lookSeconds, 'f', 3) << " s ("
            << QString::number(lookSeconds / runSeconds, 'f', 2) << " of the run).\n\n";
        for (const KeepRule rule : {KeepRule::Bytes, KeepRule::Pixels}) {
            const Plan plan = recorder.plan(rule);
            const auto &files = plan.files();
            std::vector<Signals> signal;
            CompareSettings stricter;
            stricter.tolerance = 15;
            for (const PlanMove &m : plan.moves()) {
                const QByteArray &a = files[size_t(m.moved)].name;
                const QByteArray &b = files[size_t(m.kept)].name;
                Signals s;
                s.right = truth.files.at(QFile::decodeName(a)).picture ==
                          truth.files.at(QFile::decodeName(b)).picture;
                const Agreement strict = agreementOf(canvases[a], canvases[b], stricter);
                s.stricter = strict.samples ? double(strict.agreed) / double(strict.samples) : 0;
                s.colour = colourAgreement(canvases[a], canvases[b], stricter.step, 20);
                signal.push_back(s);
            }
            const auto agreement = [&](int m) {
                const PlanMove &move = plan.moves()[size_t(m)];
                return move.samplePoints > 0 ? double(move.agreedPoints) / double(move.samplePoints)
                                             : 0.0;
            };
            const auto proportions = [&](int m) {
                const PlanMove &move = plan.moves()[size_t(m)];
                return FirstTicks::sameProportions(files[size_t(move.moved)].pixels,
                                                   files[size_t(move.kept)].pixels);
            };
            const auto first = [&](int m) { return FirstTicks::ticked(plan, m); };
            const auto identical = [&](int m) { return plan.moves()[size_t(m)].identical; };
            const std::pair<const char *, std::function<bool(int)>> rules[] = {
                {"**first ticks**", first},
                {"agreement ≥ 95 %", [&](int m) { return agreement(m) >= 0.95; }},
                {"no chain", [&](int m) { return !plan.keptMoves(m); }},
                {"same proportions", proportions},
                {"first ticks, and ≥ 85 % at tolerance 15 (second look)",
                 [&](int m) {
                     return identical(m) || (first(m) && signal[size_t(m)].stricter >= 0.85);
                 }},
                {"first ticks, and colour ≥ 95 % (second look)",
                 [&](int m) {
                     return identical(m) || (first(m) && signal[size_t(m)].colour >= 0.95);
                 }},
                {"first ticks and both (second look)",
                 [&](int m) {
                     return identical(m) || (first(m) && signal[size_t(m)].stricter >= 0.85 &&
                                             signal[size_t(m)].colour >= 0.95);
                 }},
            };
            qint64 right = 0;
            for (const Signals &s : signal)
                right += s.right;
            const qint64 moves = qint64(plan.moves().size());
            out << "keep " << (rule == KeepRule::Bytes ? "bytes" : "pixels") << ": " << moves
                << " moves, " << moves - right << " wrong (" << percent(share(moves - right, moves))
                << ")\n\n| rule | ticked | right of the ticked | right moves ticked |\n"
                   "|---|---|---|---|\n";
            for (const auto &[label, tick] : rules) {
                qint64 ticked = 0, tickedRight = 0;
                for (qint64 m = 0; m < moves; ++m)
                    if (tick(int(m))) {
                        ++ticked;
                        tickedRight += signal[size_t(m)].right;
                    }
                out << "| " << label << " | " << ticked << " | "
                    << percent(share(tickedRight, ticked)) << " | "
                    << percent(share(tickedRight, right)) << " |\n";
            }
            out << "\n";
            out.flush();
            if (dumpPath.isEmpty())
                continue;
            for (qint64 m = 0; m < moves; ++m) {
                const PlanMove &move = plan.moves()[size_t(m)];
                const Signals &s = signal[size_t(m)];
                dump << corpus << '\t' << (rule == KeepRule::Bytes ? "bytes" : "pixels") << '\t'
                     << move.order << '\t' << QFile::decodeName(files[size_t(move.moved)].name)
                     << '\t' << QFile::decodeName(files[size_t(move.kept)].name) << '\t'
                     << int(s.right) << '\t' << move.agreedPoints << '\t' << move.samplePoints
                     << '\t' << s.stricter << '\t' << s.colour << '\t' << int(move.identical)
                     << '\t' << int(proportions(int(m))) << '\t' << int(plan.keptMoves(int(m)))
                     << '\t' << int(move.chosen) << '\n';
            }
        }
    }
    return 0;
}
