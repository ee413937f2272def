// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/threads/threadgroup.h"

#include <QTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace tovix;

namespace {

// Holds a thread at work until let go.
struct Gate
{
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

} // namespace

// Who waits for what at exit rests on these: an owner's wait covers its own
// threads and what their jobs hold, and the program's covers every thread.
class TestThreadGroup : public QObject
{
    Q_OBJECT
private slots:
    void waitEndsAfterTheJobLetGoOfWhatItHeld();
    void eachGroupWaitsForItsOwnAndTheProgramForAll();
};

void TestThreadGroup::waitEndsAfterTheJobLetGoOfWhatItHeld()
{
    ThreadGroup group;
    auto held = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 4; ++i)
        group.start([held] { ++*held; });
    // A copy of the handle counts the same threads.
    const ThreadGroup copy = group;
    copy.wait();
    // Nothing of the jobs is left: the fd or seam they used may go now.
    QCOMPARE(held.use_count(), 1L);
    QCOMPARE(held->load(), 4);
    QVERIFY(group.waitFor(0));
}

void TestThreadGroup::eachGroupWaitsForItsOwnAndTheProgramForAll()
{
    Gate gate;
    std::atomic<bool> otherRan{false};
    ThreadGroup blocked;
    ThreadGroup other;
    {
        // The handle may go before its thread ends.
        ThreadGroup shortLived;
        shortLived.start([&gate] { gate.pass(); });
        blocked = shortLived;
    }
    other.start([&otherRan] { otherRan = true; });
    other.wait();
    QVERIFY(otherRan);
    QVERIFY(!blocked.waitFor(20));
    QVERIFY(!ThreadGroup::everyThread().waitFor(20));
    gate.release();
    QVERIFY(ThreadGroup::everyThread().waitFor(30000));
    QVERIFY(blocked.waitFor(0));
}

QTEST_APPLESS_MAIN(TestThreadGroup)
#include "tst_threadgroup.moc"
