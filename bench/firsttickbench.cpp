// SPDX-License-Identifier: GPL-3.0-or-later
// Which moves a plan ticks at first, against what the moves really are. On
// each corpus (what accuracy_corpus wrote: CORPUS/folder and CORPUS/truth.tsv)
// the engine makes a dry run at the default settings, its plan is made as
// `tovix scan --plan` makes it, and a move is right when its two files show
// one picture. Printed per corpus and keep rule: the run's share of wrong
// moves, then for the first ticks and for the other rules tried, the share of
// ticked moves that are right and the share of the right moves ticked. Every
// rule reads only what the run's plan holds.
//
// usage: firsttick_bench CORPUS... [--dump FILE]
//   --dump writes every move with the signals the rules read, one per line,
//   with the kinds of its two files (truth.tsv).

#include "bench/accuracyscore.h"

#include "scan/plan/firstticks.h"
#include "scan/plan/plan.h"
#include "scan/plan/planrecorder.h"
#include "scan/run/scanengine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <functional>

using namespace tovix;

namespace {

// Gives the engine what it asks of a host in this bench: the folder to read and
// default-constructed comparison settings. `folder` has to be set before the engine runs, as
// `folderPath` encodes whatever it holds at the time of the call.
class BenchHost : public ScanHost
{
public:
    QString folder;
    QByteArray folderPath() const override { return QFile::encodeName(folder); }
    CompareSettings compareSettings() const override { return {}; }
};

// Gives a percentage, with 0 for an empty whole so that a rule that ticks nothing prints 0.0 %
// instead of dividing by zero. 45 of 60 gives 75.
double share(qint64 part, qint64 whole)
{
    return whole ? 100.0 * double(part) / double(whole) : 0.0;
}

QString percent(double value)
{
    return QString::number(value, 'f', 1) + QStringLiteral(" %");
}

} // namespace

// Handles each corpus in turn: load its truth, make one dry run, then score two plans built from
// that run. Returns 2 for a call without a corpus and 1 when a truth file, the dump file or a run
// fails, which also leaves the later corpora unscored.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList corpora;
    QString dumpPath;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        // Takes the next argument as the file and steps over it. A `--dump` that comes last has no
        // file after it and falls through to the corpora.
        if (args[i] == QLatin1String("--dump") && i + 1 < args.size())
            dumpPath = args[++i];
        else
            corpora << args[i];
    }
    if (corpora.isEmpty()) {
        std::fprintf(stderr, "usage: firsttick_bench CORPUS... [--dump FILE]\n");
        return 2;
    }
    // Both objects exist even without `--dump`, but the file is opened only when a path was given,
    // and the loop below skips its dump part otherwise.
    QFile dumpFile(dumpPath);
    QTextStream dump(&dumpFile);
    if (!dumpPath.isEmpty()) {
        if (!dumpFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        // The sixteen columns stand in the order in which the loop at the end writes them, so a
        // column added or moved here has to change there too. The header is written once, as all
        // corpora share the file.
        dump << "corpus\tkeep\torder\tmoved\tkept\tmovedKind\tkeptKind\tright\tagreed\tsamples"
                "\tstrictAgreed\tcolourDifference\tidentical\tsameProportions\tkeptMoves\tticked\n";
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
        // Declared before the engine that observes through it, so that the engine is destroyed
        // first. A new one for each corpus keeps the runs apart.
        PlanRecorder recorder;
        ScanEngine engine(host);
        ScanPolicy policy;
        // The corpus must stay as truth.tsv describes it, so the run only plans its moves.
        policy.dryRun = true;
        engine.setPolicy(policy);
        // The recorder has to be attached before `performRun`, since both plans below are drawn
        // from what it collected.
        engine.addObserver(&recorder);
        QElapsedTimer timer;
        timer.start();
        engine.startTimer();
        engine.performRun();
        // Read before anything else is done, so the time covers the run alone and not the making
        // or scoring of the plans.
        const double runSeconds = double(timer.nsecsElapsed()) / 1e9;
        if (!recorder.finished()) {
            std::fprintf(stderr, "the run on %s did not start\n", qPrintable(folder));
            return 1;
        }

        out << "## " << corpus << "\n\n"
            << engine.record().fileCount << " files; the dry run took "
            << QString::number(runSeconds, 'f', 3) << " s.\n\n";
        // One run serves both keep rules: the recorder builds a plan for each, so the pictures are
        // not compared a second time.
        for (const KeepRule rule : {KeepRule::Bytes, KeepRule::Pixels}) {
            const Plan plan = recorder.plan(rule);
            // A reference into this round's plan; the moves name their two files by index into it.
            const auto &files = plan.files();
            const auto kindOf = [&](int file) {
                return truth.files.at(QFile::decodeName(files[size_t(file)].name)).kind;
            };
            // One entry for each move, in the order of `plan.moves()`, so the same index m serves
            // both. It holds 1 when the truth gives both files the same picture and 0 otherwise,
            // which lets the counts below simply add the entries up.
            std::vector<char> right;
            for (const PlanMove &m : plan.moves())
                right.push_back(
                    truth.files.at(QFile::decodeName(files[size_t(m.moved)].name)).picture ==
                    truth.files.at(QFile::decodeName(files[size_t(m.kept)].name)).picture);
            // The share of sample points that agree, from 0 to 1. A move without sample points
            // gets 0 and so fails the 95 % rule below.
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
            // The rule before the colours and the stricter count: proportions,
            // and 90 % of the points agreeing, 97 % through a file that moves.
            const auto earlier = [&](int m) {
                const PlanMove &move = plan.moves()[size_t(m)];
                // The limit is a whole percentage, compared by multiplying out so that nothing is
                // rounded. With 60 sample points, 90 % asks for 54 agreeing (5400 against 5400),
                // while 97 % asks for 59, since 58 gives 5800 against 5820.
                const qint64 needed =
                    plan.keptMoves(m) ? FirstTicks::kAgreedThroughMovingFile : FirstTicks::kAgreed;
                return move.identical ||
                       (proportions(m) && 100 * move.agreedPoints >= needed * move.samplePoints);
            };
            // A difference equal to the limit still passes.
            const auto colour = [&](int m) {
                return plan.moves()[size_t(m)].pairSignals.colourDifference <=
                       FirstTicks::kColourDifference;
            };
            // Holds back only moves whose kept file is itself moved; for the others it is true
            // whatever the count, so joining it to another rule leaves those unchanged.
            const auto strict = [&](int m) {
                const PlanMove &move = plan.moves()[size_t(m)];
                return !plan.keptMoves(m) ||
                       100 * move.pairSignals.strictAgreedPoints >=
                           FirstTicks::kStrictlyAgreedThroughMovingFile * move.samplePoints;
            };
            const auto identical = [&](int m) { return plan.moves()[size_t(m)].identical; };
            // Each rule takes the index of a move and says whether it would tick it. The lambdas
            // refer to this round's plan and to the helpers above, so the table cannot outlive the
            // round. The combined rules test `identical` first, so that neither the colours nor
            // the stricter count can untick an identical move.
            const std::pair<const char *, std::function<bool(int)>> rules[] = {
                {"**first ticks**", first},
                {"proportions and agreement alone (the earlier rule)", earlier},
                {"the earlier rule and the colours",
                 [&](int m) { return identical(m) || (earlier(m) && colour(m)); }},
                {"the earlier rule and the stricter count",
                 [&](int m) { return identical(m) || (earlier(m) && strict(m)); }},
                {"agreement ≥ 95 %", [&](int m) { return agreement(m) >= 0.95; }},
                {"no chain", [&](int m) { return !plan.keptMoves(m); }},
                {"same proportions", proportions},
            };
            // The same for every rule, as it depends on the plan alone; it is the whole that the
            // last column is measured against.
            qint64 rightMoves = 0;
            for (const char r : right)
                rightMoves += r;
            const qint64 moves = qint64(plan.moves().size());
            out << "keep " << (rule == KeepRule::Bytes ? "bytes" : "pixels") << ": " << moves
                << " moves, " << moves - rightMoves << " wrong ("
                << percent(share(moves - rightMoves, moves))
                << ")\n\n| rule | ticked | right of the ticked | right moves ticked |\n"
                   "|---|---|---|---|\n";
            for (const auto &[label, tick] : rules) {
                qint64 ticked = 0, tickedRight = 0;
                for (qint64 m = 0; m < moves; ++m)
                    if (tick(int(m))) {
                        ++ticked;
                        tickedRight += right[size_t(m)];
                    }
                // The two shares pull against each other: a stricter rule tends to raise the first
                // and lower the second. If 180 of 200 moves are right and a rule ticks 150, 147 of
                // them right, the row shows 98.0 % and 81.7 %.
                out << "| " << label << " | " << ticked << " | "
                    << percent(share(tickedRight, ticked)) << " | "
                    << percent(share(tickedRight, rightMoves)) << " |\n";
            }
            out << "\n";
            // Brings each finished table out before the next plan or corpus is worked on.
            out.flush();
            if (dumpPath.isEmpty())
                continue;
            // Each move is written once per keep rule, told apart by the `keep` column. The flags
            // are written as 0 or 1, and `ticked` is the plan's own `chosen`, not a fresh call of
            // the first rule in the table.
            for (qint64 m = 0; m < moves; ++m) {
                const PlanMove &move = plan.moves()[size_t(m)];
                dump << corpus << '\t' << (rule == KeepRule::Bytes ? "bytes" : "pixels") << '\t'
                     << move.order << '\t' << QFile::decodeName(files[size_t(move.moved)].name)
                     << '\t' << QFile::decodeName(files[size_t(move.kept)].name) << '\t'
                     << kindOf(move.moved) << '\t' << kindOf(move.kept) << '\t'
                     << int(right[size_t(m)]) << '\t' << move.agreedPoints << '\t'
                     << move.samplePoints << '\t' << move.pairSignals.strictAgreedPoints << '\t'
                     << move.pairSignals.colourDifference << '\t' << int(move.identical) << '\t'
                     << int(proportions(int(m))) << '\t' << int(plan.keptMoves(int(m))) << '\t'
                     << int(move.chosen) << '\n';
            }
        }
    }
    return 0;
}
