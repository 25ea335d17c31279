#include "platform/work/work_pool.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace scrivana::work {

namespace {

// One call handed over, on its caller's stack. The fields after Call are guarded by the pool's
// mutex; the worker notifies Done while it holds that mutex and never touches the job after
// releasing it, so the caller may go on (and the job go) as soon as it sees Finished.
struct TJob {
  const std::function<void()>* Call = nullptr;
  std::condition_variable Done;
  bool Finished = false;
  std::exception_ptr Error;
};

} // namespace

struct TWorkPool::TImpl {
  TWorkPoolLimits Limits;
  std::function<void()> OnIdle;
  mutable std::mutex Mutex;
  std::condition_variable Wake;
  std::deque<TJob*> Queue;
  std::size_t Running = 0;
  bool Stopping = false;
  std::vector<std::thread> Threads;

  void Work() {
    std::unique_lock lock(Mutex);
    for (;;) {
      Wake.wait(lock, [this] { return Stopping || !Queue.empty(); });
      if (Queue.empty())
        return; // stopping, and nothing left to run
      TJob* job = Queue.front();
      Queue.pop_front();
      ++Running;
      lock.unlock();
      std::exception_ptr error;
      try {
        (*job->Call)();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      job->Error = std::move(error);
      job->Finished = true;
      job->Done.notify_one();
      --Running;
      if (Running == 0 && Queue.empty() && OnIdle) {
        lock.unlock();
        try {
          OnIdle();
        } catch (...) {
          // Idle work is a courtesy: its failure must not stop the thread.
        }
        lock.lock();
      }
    }
  }
};

TWorkPool::TWorkPool(TWorkPoolLimits limits, std::function<void()> onIdle)
    : FImpl(std::make_unique<TImpl>()) {
  if (limits.Workers == 0)
    limits.Workers = 1;
  FImpl->Limits = limits;
  FImpl->OnIdle = std::move(onIdle);
  FImpl->Threads.reserve(limits.Workers);
  for (unsigned i = 0; i < limits.Workers; ++i)
    FImpl->Threads.emplace_back([impl = FImpl.get()] { impl->Work(); });
}

TWorkPool::~TWorkPool() {
  {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Stopping = true;
  }
  FImpl->Wake.notify_all();
  for (std::thread& thread : FImpl->Threads)
    thread.join();
}

bool TWorkPool::TryRun(const std::function<void()>& call) {
  TJob job;
  job.Call = &call;
  std::unique_lock lock(FImpl->Mutex);
  // A queued call that no thread has taken yet counts against the queue, so at most Workers +
  // Queue calls are ever in the pool.
  if (FImpl->Running + FImpl->Queue.size() >= FImpl->Limits.Workers + FImpl->Limits.Queue)
    return false;
  FImpl->Queue.push_back(&job);
  FImpl->Wake.notify_one();
  job.Done.wait(lock, [&job] { return job.Finished; });
  if (job.Error)
    std::rethrow_exception(job.Error);
  return true;
}

const TWorkPoolLimits& TWorkPool::Limits() const {
  return FImpl->Limits;
}

std::size_t TWorkPool::Pending() const {
  std::lock_guard lock(FImpl->Mutex);
  return FImpl->Running + FImpl->Queue.size();
}

} // namespace scrivana::work
