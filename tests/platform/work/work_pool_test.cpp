/*
 * Checks TWorkPool: TryRun runs a call on a pool thread, waits for it, reports whether it was
 * admitted, and rethrows the call's exception in the caller. A pool admits at most max(workers, 1)
 * plus queue calls at once and turns the next away without waiting, and an idle callback runs once
 * nothing is left pending. TGate holds admitted calls so the tests can fill the pool on purpose,
 * and WaitForPending spins on Pending until the pool holds the wanted count.
 */
#include "platform/work/work_pool.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace scrivana::work {
namespace {

// Holds every call that waits on it until opened.
class TGate {
public:
  void Open() {
    std::lock_guard lock(FMutex);
    // The flag changes under the mutex so a waiter cannot check it and then miss the notify.
    FOpen = true;
    FChanged.notify_all();
  }
  void Wait() {
    std::unique_lock lock(FMutex);
    // The predicate covers spurious wakeups, and once the gate is open every later Wait returns at
    // once.
    FChanged.wait(lock, [this] { return FOpen; });
  }

private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FOpen = false;
};

// Blocks until the pool holds count calls, running or queued.
void WaitForPending(const TWorkPool& pool, std::size_t count) {
  // This only returns on an exact match, so a test that never reaches count hangs here.
  while (pool.Pending() != count)
    std::this_thread::yield();
}

TEST(WorkPoolTest, RunsTheCallOnAPoolThreadAndHandsBackItsException) {
  TWorkPool pool({.Workers = 2, .Queue = 0});
  std::thread::id ranOn;
  // TryRun returns only after the call has ended, so ranOn is already set when it is checked.
  ASSERT_TRUE(pool.TryRun([&] { ranOn = std::this_thread::get_id(); }));
  EXPECT_NE(ranOn, std::thread::id());
  EXPECT_NE(ranOn, std::this_thread::get_id());

  try {
    // The exception leaves TryRun in the calling thread, so nothing after it in the try should
    // run.
    pool.TryRun([] { throw std::runtime_error("page 3 does not render"); });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "page 3 does not render");
  }
  // A call that threw leaves its thread serving.
  int runs = 0;
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(pool.TryRun([&] { ++runs; }));
  EXPECT_EQ(runs, 4);
  // Pending drops back to 0 once every call has returned.
  EXPECT_EQ(pool.Pending(), 0u);
}

TEST(WorkPoolTest, TakesWorkersPlusQueueCallsAndTurnsAwayTheNextAtOnce) {
  struct TCase {
    unsigned workers;
    std::size_t queue;
  };
  // Zero workers still run one call at a time: for {0, 0} room is 1, and for {3, 1} three calls
  // run while one waits in the queue.
  const TCase cases[] = {{1, 0}, {1, 2}, {3, 1}, {0, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers, queue " + std::to_string(c.queue));
    TWorkPool pool({.Workers = c.workers, .Queue = c.queue});
    const std::size_t room = std::max(c.workers, 1u) + c.queue;
    TGate gate;
    std::atomic<int> started = 0;
    std::atomic<int> admitted = 0;
    std::vector<std::thread> callers;
    // One caller thread per slot is needed because TryRun blocks its caller until its call ends.
    for (std::size_t i = 0; i < room; ++i)
      callers.emplace_back([&] {
        admitted += pool.TryRun([&] {
          ++started;
          gate.Wait();
        });
      });
    const int threads = static_cast<int>(std::max(c.workers, 1u));
    // The pool is full only when all room calls are pending and every thread has started one.
    WaitForPending(pool, room);
    while (started < threads)
      std::this_thread::yield();

    bool ran = false;
    // The next call is refused at once and never runs.
    EXPECT_FALSE(pool.TryRun([&] { ran = true; }));
    EXPECT_FALSE(ran);
    // Queued calls stay queued while the threads are held at the gate.
    EXPECT_EQ(started.load(), threads) << "more ran than threads";

    gate.Open();
    for (std::thread& caller : callers)
      caller.join();
    EXPECT_EQ(admitted.load(), static_cast<int>(room));
    EXPECT_EQ(started.load(), static_cast<int>(room));
    // Once drained, the pool admits calls again.
    EXPECT_TRUE(pool.TryRun([&] { ran = true; }));
    EXPECT_TRUE(ran);
  }
}

TEST(WorkPoolTest, TheIdleCallRunsOnceTheLastCallHasEndedAndNotBefore) {
  std::mutex mutex;
  std::condition_variable changed;
  int idleCalls = 0;
  // 99 can never be a pending count here, so an idle call that never ran is easy to spot.
  std::size_t pendingWhenIdle = 99;
  // The idle callback reads Pending through this pointer. It is set just after construction,
  // before any call can end.
  TWorkPool* poolSeen = nullptr;
  TWorkPool pool({.Workers = 2, .Queue = 2}, [&] {
    std::lock_guard lock(mutex);
    ++idleCalls;
    pendingWhenIdle = poolSeen->Pending();
    changed.notify_all();
  });
  poolSeen = &pool;

  TGate gate;
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] { pool.TryRun([&] { gate.Wait(); }); });
  // Two workers and a queue of two hold all four calls, and the idle call must not have run yet.
  WaitForPending(pool, 4);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(idleCalls, 0);
  }
  gate.Open();
  for (std::thread& caller : callers)
    caller.join();
  std::unique_lock lock(mutex);
  // The idle call may run on a pool thread after the callers return, so this waits for it.
  changed.wait(lock, [&] { return idleCalls > 0; });
  EXPECT_EQ(pendingWhenIdle, 0u);
}

} // namespace
} // namespace scrivana::work
