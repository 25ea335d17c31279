#include "platform/store/keyed_mutex.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace scrivana::store {
namespace {

TEST(TKeyedMutexTest, OneHolderPerKey) {
  TKeyedMutex locks;
  std::atomic<int> inside[2] = {0, 0};
  std::atomic<int> overlaps{0};
  int counters[2] = {0, 0}; // plain ints: a missing exclusion shows as a lost increment
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      const int key = t % 2;
      for (int i = 0; i < 2000; ++i) {
        TKeyedMutex::TLock lock = locks.Lock(1000 + key);
        if (++inside[key] != 1)
          ++overlaps;
        ++counters[key];
        --inside[key];
      }
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(counters[0], 8000);
  EXPECT_EQ(counters[1], 8000);
  EXPECT_EQ(locks.Size(), 0u) << "unused keys are removed";
}

TEST(TKeyedMutexTest, OtherKeysDoNotWait) {
  TKeyedMutex locks;
  TKeyedMutex::TLock held = locks.Lock(1);
  bool done = false;
  std::thread other([&] {
    TKeyedMutex::TLock lock = locks.Lock(2);
    done = true;
  });
  other.join(); // would hang if key 2 waited for key 1
  EXPECT_TRUE(done);
  EXPECT_EQ(locks.Size(), 1u);
}

TEST(TKeyedMutexTest, ALockCanBeMovedAndUnlockedEarly) {
  TKeyedMutex locks;
  TKeyedMutex::TLock first = locks.Lock(5);
  TKeyedMutex::TLock moved = std::move(first);
  EXPECT_FALSE(first.OwnsLock());
  EXPECT_TRUE(moved.OwnsLock());
  EXPECT_EQ(locks.Size(), 1u);
  moved.Unlock();
  moved.Unlock();
  EXPECT_EQ(locks.Size(), 0u);
  TKeyedMutex::TLock again = locks.Lock(5); // free again, so this does not block
  EXPECT_TRUE(again.OwnsLock());
}

TEST(TKeyedMutexTest, AWaiterGetsTheKeyWhenItIsReleased) {
  TKeyedMutex locks;
  TKeyedMutex::TLock held = locks.Lock(7);
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    TKeyedMutex::TLock lock = locks.Lock(7);
    acquired = true;
  });
  // Time for a broken exclusion to show; a sound one keeps the waiter blocked however long.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(acquired);
  held.Unlock();
  waiter.join();
  EXPECT_TRUE(acquired);
  EXPECT_EQ(locks.Size(), 0u);
}

} // namespace
} // namespace scrivana::store
