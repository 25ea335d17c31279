/*
 * Keeps database connections for reuse, up to a fixed count, and tracks whether the database
 * answers. Acquire hands out a TLease holding one connection. The lease's destructor calls
 * GiveBack, which keeps a healthy connection idle or forgets a broken one, and wakes one waiter
 * either way. FOpen counts idle plus leased connections under FMutex and is the only gate on
 * opening a new connection. TPgHealth prints only the changes between down and up.
 */
#include "platform/pg/pg_pool.h"

#include <cstdio>
#include <utility>

namespace scrivana::pg {

void TPgHealth::NoteDown(const std::string& reason) {
  std::lock_guard lock(FMutex);
  // Further reports during the same outage print nothing, so stderr gets one line per outage.
  if (FDown)
    return;
  FDown = true;
  std::fprintf(stderr, "The database (%s) does not answer: %s; calls answer 503 until it is back\n",
               FDescription.c_str(), reason.c_str());
}

void TPgHealth::NoteUp() {
  std::lock_guard lock(FMutex);
  if (!FDown)
    return;
  FDown = false;
  std::fprintf(stderr, "The database (%s) answers again\n", FDescription.c_str());
}

bool TPgHealth::Down() const {
  std::lock_guard lock(FMutex);
  return FDown;
}

// A maximum of zero is taken as one, so Acquire can always open at least one connection.
TPgPool::TPgPool(TPgConnectInfo info, std::size_t maxConnections, std::shared_ptr<TPgHealth> health)
    : FInfo(std::move(info)), FMax(maxConnections == 0 ? 1 : maxConnections),
      FHealth(std::move(health)) {}

TPgPool::~TPgPool() = default;

TPgPool::TLease::TLease(TLease&& other) noexcept
    : FPool(std::exchange(other.FPool, nullptr)), FConnection(std::move(other.FConnection)) {}

TPgPool::TLease::~TLease() {
  if (FPool != nullptr && FConnection)
    FPool->GiveBack(std::move(FConnection));
}

TPgPool::TLease TPgPool::Acquire(std::chrono::milliseconds wait) {
  std::unique_lock lock(FMutex);
  for (;;) {
    while (!FIdle.empty()) {
      std::unique_ptr<TPgConnection> connection = std::move(FIdle.back());
      FIdle.pop_back();
      if (connection->LooksAlive())
        return TLease(this, std::move(connection));
      --FOpen; // the server dropped it while it waited here
    }
    if (FOpen < FMax)
      break;
    // Waits until a connection is given back or a slot frees. If neither happens within the wait,
    // the caller gets EPgUnavailable.
    if (!FFreed.wait_for(lock, wait, [&] { return !FIdle.empty() || FOpen < FMax; }))
      throw EPgUnavailable("all " + std::to_string(FMax) + " database connections stayed busy");
  }
  // The slot is reserved before unlocking, so connecting runs outside the lock without another
  // caller going past FMax. A failed connect releases the slot and wakes one waiter.
  ++FOpen;
  lock.unlock();
  try {
    return TLease(this, std::make_unique<TPgConnection>(FInfo));
  } catch (...) {
    lock.lock();
    --FOpen;
    FFreed.notify_one();
    throw;
  }
}

void TPgPool::GiveBack(std::unique_ptr<TPgConnection> connection) {
  std::lock_guard lock(FMutex);
  // A connection that is not healthy is dropped and its slot freed. Either way a waiter is woken
  // to reuse it or open a new one.
  if (connection->Healthy())
    FIdle.push_back(std::move(connection));
  else
    --FOpen;
  FFreed.notify_one();
}

} // namespace scrivana::pg
