#include "platform/store/commit_scope.h"

#include <algorithm>
#include <cstdio>

namespace scrivana::store {

namespace {

thread_local TCommitScope* Current = nullptr;

} // namespace

TCommitScope::TCommitScope() : FOuter(Current) {
  if (FOuter == nullptr)
    Current = this;
}

TCommitScope::~TCommitScope() {
  try {
    Commit();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot write the store: %s\n", e.what());
  }
  if (Current == this)
    Current = nullptr;
}

bool TCommitScope::Defer(const void* key, std::uint64_t seq, bool written,
                         const std::function<void(std::uint64_t)>& commit) {
  TCommitScope* scope = Current;
  if (scope == nullptr)
    return false;
  for (TPending& pending : scope->FPending)
    if (pending.Key == key) {
      pending.Seq = std::max(pending.Seq, seq);
      pending.Written = pending.Written || written;
      return true;
    }
  scope->FPending.push_back({key, seq, written, commit});
  return true;
}

void TCommitScope::Run(const TPending& pending) {
  if (pending.Written) {
    pending.Commit(pending.Seq);
    return;
  }
  try {
    pending.Commit(pending.Seq);
  } catch (const std::exception&) {
    // Answered to the call whose write failed; the store retries it with its next write.
  }
}

void TCommitScope::Commit() {
  if (Current != this)
    return;
  std::vector<TPending> pending;
  pending.swap(FPending);
  // One after the other: the call has let go of its locks by now, so other calls' work and their
  // syncs overlap these, and calls ending together share each store's next sync.
  std::exception_ptr error;
  for (const TPending& entry : pending) {
    try {
      Run(entry);
    } catch (...) {
      if (!error)
        error = std::current_exception();
    }
  }
  if (error)
    std::rethrow_exception(error);
}

} // namespace scrivana::store
