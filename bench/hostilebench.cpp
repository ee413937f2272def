// SPDX-License-Identifier: GPL-3.0-or-later
// What hostile files cost the decoder: each case is decoded onto a canvas, as
// a decoding worker does, in a child process of its own, and the child's peak
// resident memory, its wall time and the failure it reported are printed.
// A clean photo-sized progressive JPEG is the peer every time is compared with.
//
//   hostile_bench [--runs N] [--timeout SECONDS] [--memory-limit-mb MB]
//
// The memory limit (address space, 8 GB unless told) and the timeout keep a
// bomb that the decoder does not refuse from taking the machine with it.

#include "pictures/tiffwriter.h"
#include "scan/decode/picturedecoder.h"
#include "scan/run/picslots.h"
#include "tests/support/badpictures.h"
#include "tests/support/fixtures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace tovix;

namespace {

// One row of the printed table and the way to make its file. `make` is called anew before every
// run, because the file is deleted after each, and returns false when it could not write it.
struct Case
{
    const char *title;
    QByteArray name;
    std::function<bool(const QByteArray &path)> make;
    bool grows = false; // another program keeps making it longer while it is read
};

// What one run of one case gave. The main loop sorts these by time to find the median, and takes
// the peak from all of them.
struct Measure
{
    QByteArray outcome; // "failure 5003", "decoded", "signal 6", "timeout"
    // From just before the fork until the child has been reaped, so starting and ending the
    // process count too.
    double ms = 0;
    double peakMb = 0;
};

// Writes a real beginning and then stretches the file to `length` with a hole, which reads as
// zeros and takes almost no disk space. Returns false when the file system refuses the write or
// the size.
bool writeSparse(const QByteArray &path, const QByteArray &head, qint64 length)
{
    if (!Fixtures::writeFile(path, head))
        return false;
    return ::truncate(path.constData(), off_t(length)) == 0;
}

// Makes the file longer by 64 MB a millisecond (sparse: no disk is used) until
// it is killed or reaches 64 GB.
pid_t startGrowing(const QByteArray &path)
{
    const pid_t child = ::fork();
    // The parent leaves here with the child's id, or with -1 when the fork failed, which the
    // caller treats as no grower. Only the child goes on, and it ends in `_exit` without returning
    // to the caller.
    if (child != 0)
        return child;
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    // At least a millisecond a step for about a thousand steps, so the file can grow for a second
    // or more. A failed open skips the loop.
    for (off_t length = 64 << 20; fd >= 0 && length < (off_t(64) << 30); length += 64 << 20) {
        if (::ftruncate(fd, length) != 0)
            break;
        ::usleep(1000);
    }
    ::_exit(0);
}

// Decodes in a forked child, so that a crash or a refused allocation ends that child and not the
// bench, and so that the memory limit and the peak belong to this one decode. The child sends its
// failure code through a pipe; the parent waits for it, kills the child at the timeout, and then
// makes the outcome from the pipe and the exit status together.
Measure decodeInChild(const QByteArray &path, int timeoutSeconds, qint64 memoryLimitMb, bool grows)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {"pipe failed"};
    // A growing file is already growing when it is opened.
    const pid_t grower = grows ? startGrowing(path) : -1;
    // Waits for the grower's first step. The 64 MB here is the length that `startGrowing` sets
    // first, so the two have to change together.
    for (struct stat st;
         grower > 0 && ::stat(path.constData(), &st) == 0 && st.st_size < (off_t(64) << 20);)
        ::usleep(100);
    // Started only now, so that waiting for the grower is not charged to the decoder.
    QElapsedTimer clock;
    clock.start();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // Megabytes to bytes: 8192 becomes 8,589,934,592. Set inside the child, the limit leaves
        // the parent free. It bounds mapped address space, not resident memory, so a mapped file
        // counts towards it as well.
        const rlim_t limit = rlim_t(memoryLimitMb) << 20;
        const struct rlimit asLimit = {limit, limit};
        ::setrlimit(RLIMIT_AS, &asLimit);
        const DecodeResult result = PictureDecoder(FileSystem::real(), PictureFormats::all())
                                        .decodeCanvas(path, PicSlots::kCanvasSide);
        // Zero stands for a decoded picture on the pipe; the parent turns any other value it reads
        // into "failure N".
        const int failure = result.ok ? 0 : result.failure;
        // A single int fits in the pipe's buffer, so the child can write it and exit without
        // waiting for the parent to read.
        const bool sent = ::write(channel[1], &failure, sizeof failure) == sizeof failure;
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);

    Measure measure;
    struct pollfd wait = {channel[0], POLLIN, 0};
    // Returns early when the code arrives or the pipe is closed, and 0 when the time, here in
    // milliseconds, has run out.
    const int ready = ::poll(&wait, 1, timeoutSeconds * 1000);
    int failure = -1;
    // A child that died before writing leaves fewer bytes than an int to read, so `got` stays
    // false and the outcome is taken from its exit status instead.
    const bool got = ready > 0 && ::read(channel[0], &failure, sizeof failure) == sizeof failure;
    // Without the kill the `wait4` below would block for as long as the decoder runs. The outcome
    // tests for the timeout before it looks for a signal, or this kill would be printed as "signal
    // 9".
    if (ready == 0)
        ::kill(child, SIGKILL);
    int status = 0;
    // `wait4` fills this for the one child it reaps, so earlier children and the grower do not
    // enter into the peak.
    struct rusage usage = {};
    ::wait4(child, &status, 0, &usage);
    measure.ms = double(clock.nsecsElapsed()) / 1e6;
    ::close(channel[0]);
    // Stopped only after the decode has ended, so that the file keeps changing while it is read,
    // and reaped so that no dead process is left behind.
    if (grower > 0) {
        ::kill(grower, SIGKILL);
        ::waitpid(grower, nullptr, 0);
    }
    // Linux gives the peak in units of 1024 bytes, so 2,097,152 becomes 2048 MB.
    measure.peakMb = double(usage.ru_maxrss) / 1024.0;
    if (ready == 0)
        measure.outcome = "timeout";
    else if (WIFSIGNALED(status))
        measure.outcome = "signal " + QByteArray::number(WTERMSIG(status));
    else if (!got)
        measure.outcome = "exit " + QByteArray::number(WEXITSTATUS(status));
    else if (failure == 0)
        measure.outcome = "decoded";
    else
        measure.outcome = "failure " + QByteArray::number(failure);
    return measure;
}

// The length the file claims, not the disk it takes, in powers of ten: the sparse 64 GB file,
// 68,719,476,736 bytes, prints as 68.7 GB. Gives "?" when the file cannot be looked up.
QByteArray fileSize(const QByteArray &path)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return "?";
    const double bytes = double(st.st_size);
    if (bytes >= 1e9)
        return QByteArray::number(bytes / 1e9, 'f', 1) + " GB";
    if (bytes >= 1e6)
        return QByteArray::number(bytes / 1e6, 'f', 1) + " MB";
    return QByteArray::number(bytes / 1e3, 'f', 1) + " KB";
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before the application object is made, which picks its platform then; with it
    // the bench needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int runs = 3;
    int timeoutSeconds = 120;
    qint64 memoryLimitMb = 8192;
    // Reads names and values in pairs. An unknown name is passed over with its value, and a last
    // name without a value is ignored. Text that is no number reads as 0 and is raised to the
    // least value allowed: 1 run, 1 second or 64 MB.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--timeout"))
            timeoutSeconds = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--memory-limit-mb"))
            memoryLimitMb = std::max(64, std::atoi(argv[i + 1]));
    }

    using namespace BadPictures;
    // Wraps bytes that already exist as a `make` function. The function keeps its own copy, so it
    // can be called once for each run after the argument is gone.
    auto content = [](QByteArray bytes) {
        return [bytes](const QByteArray &path) { return Fixtures::writeFile(path, bytes); };
    };
    const QByteArray smallJpeg = jpeg(Fixtures::pattern(1, QSize(64, 48)));
    const QByteArray smallBmp = Fixtures::encode(Fixtures::pattern(1, QSize(64, 48)), "bmp");
    const QByteArray smallGif = Fixtures::encodeGif(Fixtures::pattern(1, QSize(64, 48)));
    const QImage small = Fixtures::pattern(1, QSize(64, 48));
    const QByteArray smallPng = Fixtures::encode(small, "png");
    const QByteArray smallWebp = Fixtures::encode(small, "webp");
    const QByteArray smallTiff = TiffWriter::encode({small});
    const QByteArray smallHeic = Fixtures::encode(small, "heic");
    // Made when their case comes, so that no child inherits their memory;
    // PNG at zlib's middle level (Qt's quality 50), HEIC at libheif's 50.
    auto large = [](const char *format) {
        return [format](const QByteArray &path) {
            // Drawn inside the call and freed on return, before the child is forked.
            const QImage picture = Fixtures::pattern(3, QSize(6000, 5000));
            return Fixtures::writeFile(path, qstrcmp(format, "tiff") == 0
                                                 ? TiffWriter::encode({picture})
                                                 : Fixtures::encode(picture, format, 50));
        };
    };
    // The clean JPEG has to stay first: the loop takes its reference time from the first case it
    // measures. Bytes given through `content` are built here, once, while the lambdas and `large`
    // do their work when their case is run.
    const std::vector<Case> cases = {
        {"clean 3000 x 2000 progressive JPEG (peer)", "peer.jpg",
         content(jpeg(Fixtures::pattern(2, QSize(3000, 2000)), true, 0, 90))},
        {"sparse 64 GB JPEG", "sparse.jpg",
         [&](const QByteArray &p) { return writeSparse(p, smallJpeg, qint64(64) << 30); }},
        {"sparse 2 GB BMP", "sparse.bmp",
         [&](const QByteArray &p) { return writeSparse(p, smallBmp, qint64(2) << 30); }},
        {"growing BMP", "growing.bmp", content(smallBmp), true},
        {"JPEG header 60000 x 60000", "huge.jpg", content(withJpegSize(smallJpeg, 60000, 60000))},
        {"GIF screen 65535 x 65535", "huge.gif",
         content(withGifSize(smallGif, 65535, 65535, 64, 48))},
        {"GIF frame 65535 x 65535", "frame.gif",
         content(withGifSize(smallGif, 64, 48, 65535, 65535))},
        {"BMP header 60000 x 60000", "huge.bmp", content(withBmpSize(smallBmp, 60000, 60000))},
        {"progressive JPEG claiming 32000 x 32000", "prog32k.jpg",
         content(progressiveBomb(32000, 32000))},
        {"progressive JPEG claiming 20000 x 20000", "prog20k.jpg",
         content(progressiveBomb(20000, 20000))},
        {"multi-scan JPEG claiming 32000 x 32000", "multi32k.jpg",
         content(multiScanBomb(32000, 32000))},
        {"3000 scans claiming 4000 x 4000", "scans3000.jpg", content(scanBomb(3000, 4000, 4000))},
        {"12000 scans claiming 2000 x 2000", "scans12000.jpg",
         content(scanBomb(12000, 2000, 2000))},
        // The worst that passes: coefficient buffers just under the limit,
        // with as many scans as allowed.
        {"accepted: progressive claiming 10000 x 8000", "prog80mp.jpg",
         content(progressiveBomb(10000, 8000))},
        {"accepted: 100 scans claiming 10000 x 8000", "scans100.jpg",
         content(scanBomb(100, 10000, 8000))},
        // The formats a run reads when asked for them.
        {"PNG header 60000 x 60000", "huge.png", content(withPngSize(smallPng, 60000, 60000))},
        {"WebP frame 16383 x 16383", "huge.webp", content(withWebpSize(smallWebp, 16383, 16383))},
        {"TIFF page 60000 x 60000", "huge.tif",
         content(TiffWriter::withSize(smallTiff, 60000, 60000))},
        {"HEIF images 60000 x 60000", "huge.heic", content(withHeifSize(smallHeic, 60000, 60000))},
        {"HEIF grid of 1025 coded images", "grid1025.heic", content(heifGrid(1025))},
        {"HEIF grid of 200 tiles of 2048 x 2048", "tiles.heic", content(heifGrid(200, 2048))},
        // The largest that pass.
        {"accepted: PNG of 6000 x 5000", "large.png", large("png")},
        {"accepted: TIFF of 6000 x 5000", "large.tif", large("tiff")},
        {"accepted: HEIC of 6000 x 5000", "large.heic", large("heic")},
    };

    // Removed with whatever is still in it when `main` returns, also on the early return below.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    std::printf("# hostile_bench: %d run(s) per case, median wall time and the largest peak RSS;"
                " timeout %d s, address-space limit %lld MB\n",
                runs, timeoutSeconds, static_cast<long long>(memoryLimitMb));
    std::printf("%-44s %10s %-14s %10s %8s %10s\n", "case", "size", "outcome", "wall ms", "x peer",
                "peak MB");
    double peerMs = 0;
    for (const Case &c : cases) {
        const QByteArray path = QFile::encodeName(dir.filePath(QString::fromLatin1(c.name)));
        std::vector<Measure> measures;
        QByteArray size;
        // The file is made afresh for each run; the growing one in particular has to start small
        // again.
        for (int run = 0; run < runs; ++run) {
            if (!c.make(path)) {
                std::fprintf(stderr, "cannot write %s\n", c.name.constData());
                return 1;
            }
            // Taken before the child starts, so the growing file is listed at the size it begins
            // with.
            size = fileSize(path);
            measures.push_back(decodeInChild(path, timeoutSeconds, memoryLimitMb, c.grows));
            ::unlink(path.constData());
        }
        // Whole measures are sorted, not bare times, so that the outcome printed is that of the
        // run whose time is printed.
        std::sort(measures.begin(), measures.end(),
                  [](const Measure &a, const Measure &b) { return a.ms < b.ms; });
        // With 3 runs this is index 1, the middle one; with an even number it is the slower of the
        // two in the middle, as index 2 of 4.
        const Measure &median = measures[measures.size() / 2];
        double peak = 0;
        for (const Measure &m : measures)
            peak = std::max(peak, m.peakMb);
        // Still zero only at the first case, the peer, whose own row therefore shows 1.00. With a
        // peer of 50 ms, a case of 125 ms shows 2.50.
        if (peerMs == 0)
            peerMs = median.ms;
        // The column widths match those of the heading printed before the loop.
        std::printf("%-44s %10s %-14s %10.1f %8.2f %10.1f\n", c.title, size.constData(),
                    median.outcome.constData(), median.ms, median.ms / peerMs, peak);
        // Shows the row as soon as its case ends, even when the output goes to a file or pipe; at
        // the default settings a single case may take up to three timeouts of 120 s.
        std::fflush(stdout);
    }
    return 0;
}
