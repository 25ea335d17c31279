#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace scrivana::work {

struct TWorkPoolLimits {
  unsigned Workers = 1;  // threads that run calls; 0 counts as 1
  std::size_t Queue = 0; // calls that may wait for a thread while every thread is busy
};

// A fixed set of threads that run the calls handed to them, one call per thread at a time, with
// a bounded queue in front of them. The caller hands a call over and waits for its end; when
// every thread is busy and the queue is full, the call is not taken and the caller learns it at
// once, so load beyond what the threads can do is turned away instead of piling up in memory.
//
//   work::TWorkPool pool({.Workers = 4, .Queue = 8}, work::ReturnFreeHeapToSystem);
//   if (!pool.TryRun([&] { png = RenderPage(bytes, page); }))
//     AnswerBusy();
//
// Whatever a call keeps in thread-local caches stays on the pool's threads, so their number
// bounds those caches too.
class TWorkPool {
public:
  // Starts the threads. onIdle, when given, runs on a pool thread each time the last running call
  // has ended and none is queued (for example to give freed memory back); what it throws is
  // dropped. Calls that arrive meanwhile wait in the queue or take another thread.
  explicit TWorkPool(TWorkPoolLimits limits, std::function<void()> onIdle = {});
  // Lets the calls running and queued end, then joins the threads.
  ~TWorkPool();
  TWorkPool(const TWorkPool&) = delete;
  TWorkPool& operator=(const TWorkPool&) = delete;

  // Runs call on one of the pool's threads and returns true once it has ended; an exception it
  // throws is thrown here. False, at once and without running it, when Workers calls are running
  // and Queue more are waiting. Must not be called from a call running on the same pool.
  bool TryRun(const std::function<void()>& call);

  const TWorkPoolLimits& Limits() const;
  // Calls running or waiting now; for figures and tests.
  std::size_t Pending() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace scrivana::work
