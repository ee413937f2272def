// SPDX-License-Identifier: GPL-3.0-or-later
// What a long or crafted journal costs its readers: the tovix program itself,
// run as a child process on folders whose journal is written here, its wall
// time and peak resident memory printed for each case. Every case has a peer
// in the same round (the same command on a journal of one run), so the
// figures compare on a noisy machine.
//
//   journalread_bench --tovix PROGRAM [--rounds R] [--dir FOLDER] [--case TEXT]
//
// Cases: review and restore --all of one run of 100,000 moves, all restored;
// review of that run followed by 1,000,000 restored lines for moves that do
// not exist; a scan that moves one file beside 200,000 run lines (below the
// compaction size), 1,000,000 (past it: compacted) and one run of 400,000
// unfinished moves (past it, nothing to drop).

#include "bench/benchreport.h"
#include "scan/record/journalformat.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tovix;

namespace {

struct Sample
{
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

Sample runChild(const QByteArray &program, const QList<QByteArray> &args)
{
    QElapsedTimer timer;
    timer.start();
    // Spawned, not forked: a forked child's peak memory would count the
    // journals this process holds.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.constData()));
    for (const QByteArray &a : args)
        argv.push_back(const_cast<char *>(a.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Sample sample;
    if (spawned != 0)
        return sample;
    int status = 0;
    struct rusage usage = {};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    sample.seconds = double(timer.nsecsElapsed()) / 1e9;
    sample.peakKb = usage.ru_maxrss;
    sample.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return sample;
}

bool writeFile(const QByteArray &path, const QByteArray &content)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Journals are written as they are made, never held whole: this process's
// memory is the floor of every child's peak, which counts what the child
// shared with it before it started the program.
class Writer
{
public:
    explicit Writer(const QByteArray &path) : m_file(QFile::decodeName(path))
    {
        m_file.open(QIODevice::WriteOnly);
        line(JournalFormat::kFirstLine);
    }
    ~Writer() { m_file.write(m_buffer); }
    void line(const QByteArray &text)
    {
        m_buffer += text;
        m_buffer += '\n';
        if (m_buffer.size() > (1 << 20)) {
            m_file.write(m_buffer);
            m_buffer.clear();
        }
    }
    void run(qint64 id)
    {
        line(JournalFormat::runLine(id, "2026-01-01T00:00:00Z", 1, "/nowhere", {}, 100000));
    }
    // One run of `moves` moves as a run writes them, each intent followed by
    // its outcome, then restored as restore does it: newest first.
    void restoredRun(qint64 moves)
    {
        run(1);
        for (qint64 m = 1; m <= moves; ++m) {
            const QByteArray name = "p" + QByteArray::number(m) + ".bmp";
            line(
                JournalFormat::intentLine(1, m, name, {1, quint64(m), 3, 4}, false, "kept.bmp", 3));
            line(JournalFormat::movedLine(1, m, name, {1, quint64(m), 3, 4}));
        }
        for (qint64 m = moves; m >= 1; --m)
            line(JournalFormat::restoredLine(1, m, "2026-01-01T00:00:01Z"));
    }

private:
    QFile m_file;
    QByteArray m_buffer;
};

void restoredRun(const QByteArray &path, qint64 moves)
{
    Writer(path).restoredRun(moves);
}

// Restored lines for moves the run of 100,000 never made.
void unknownRestored(const QByteArray &path, qint64 lines)
{
    Writer w(path);
    w.restoredRun(100000);
    for (qint64 m = 100001; m <= lines + 100000; ++m)
        w.line(JournalFormat::restoredLine(1, m, "2026-01-01T00:00:01Z"));
}

// A run killed during each of its moves: nothing a compaction may drop.
void unfinishedRun(const QByteArray &path, qint64 moves)
{
    Writer w(path);
    w.run(1);
    for (qint64 m = 1; m <= moves; ++m)
        w.line(JournalFormat::intentLine(1, m, "p" + QByteArray::number(m) + ".bmp",
                                         {1, quint64(m), 3, 4}, false, "kept.bmp", 3));
}

void manyRuns(const QByteArray &path, qint64 runs)
{
    Writer w(path);
    for (qint64 r = 1; r <= runs; ++r)
        w.run(r);
}

struct Case
{
    const char *name;
    std::function<void(const QByteArray &path)> make;
    QByteArray command; // review, restore, scan
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QHash<QString, QString> options = namedOptions(app.arguments());
    const QByteArray tovix = QFile::encodeName(options.value("--tovix"));
    const int rounds = options.value("--rounds", "3").toInt();
    // A case whose name contains this, or all.
    const QByteArray only = options.value("--case").toUtf8();
    const QString base = options.value("--dir", QDir::tempPath());
    if (tovix.isEmpty()) {
        std::fprintf(stderr, "usage: journalread_bench --tovix PROGRAM [--rounds R] [--dir D]\n");
        return 2;
    }
    QTemporaryDir scratch(base + QStringLiteral("/journalread-bench-XXXXXX"));
    const QByteArray root = QFile::encodeName(scratch.path());
    QImage picture(16, 12, QImage::Format_RGB32);
    picture.fill(qRgb(10, 200, 30));
    QByteArray bmp;
    {
        const QString path = QFile::decodeName(root + "/master.bmp");
        picture.save(path, "BMP");
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        bmp = file.readAll();
    }

    const QByteArray peerJournal = root + "/peer-journal";
    restoredRun(peerJournal, 1);
    const std::vector<Case> cases = {
        {"review 100,000 restored moves", [](auto &p) { restoredRun(p, 100000); }, "review"},
        {"restore --all 100,000 restored moves", [](auto &p) { restoredRun(p, 100000); },
         "restore"},
        {"review 100,000 + 1,000,000 unknown restored",
         [](auto &p) { unknownRestored(p, 1000000); }, "review"},
        // Below the compaction size: only the journal's end is read.
        {"scan beside 200,000 run lines", [](auto &p) { manyRuns(p, 200000); }, "scan"},
        // Past it: compacted to the newest run.
        {"scan beside 1,000,000 run lines", [](auto &p) { manyRuns(p, 1000000); }, "scan"},
        // Past it, and nothing to drop: the cost each such run pays.
        {"scan beside 400,000 unfinished moves", [](auto &p) { unfinishedRun(p, 400000); }, "scan"},
    };
    const QByteArray caseJournal = root + "/case-journal";
    for (const Case &c : cases) {
        if (!QByteArray(c.name).contains(only))
            continue;
        QFile::remove(QFile::decodeName(caseJournal));
        c.make(caseJournal);
        std::vector<double> times[2];
        long peaks[2] = {0, 0};
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < 2; ++k) {
                const bool peer = (round + k) % 2 == 1;
                const QByteArray folder = root + "/f";
                QDir(QFile::decodeName(folder)).removeRecursively();
                QDir().mkpath(QFile::decodeName(folder + "/Tovix_Temp"));
                QFile::copy(QFile::decodeName(peer ? peerJournal : caseJournal),
                            QFile::decodeName(folder + "/Tovix_Temp/.tovix-journal"));
                writeFile(folder + "/a.bmp", bmp + "tail");
                writeFile(folder + "/b.bmp", bmp);
                QList<QByteArray> arguments = {c.command, folder};
                if (c.command == "restore")
                    arguments << "--all";
                const Sample s = runChild(tovix, arguments);
                times[peer].push_back(s.seconds);
                peaks[peer] = std::max(peaks[peer], s.peakKb);
                std::printf("  %-42s %s %.3f s, peak %ld kB, exit %d\n", c.name,
                            peer ? "peer" : "case", s.seconds, s.peakKb, s.status);
            }
        }
        const double a = median(times[0]);
        const double b = median(times[1]);
        std::printf("%s: median %.3f s (peer %.3f s, ratio %.1f), peak %ld kB (peer %ld kB), "
                    "%d rounds\n",
                    c.name, a, b, a / b, peaks[0], peaks[1], rounds);
        std::fflush(stdout);
    }
    return 0;
}
