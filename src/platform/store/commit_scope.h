#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

namespace scrivana::store {

// The unit of durability of one call: while a scope is open on a thread, the stores' writes made
// on that thread apply in memory and queue their journal entries at once, but their syncs wait
// for the scope's Commit, which makes every one of them durable (each store once, whatever the
// number of writes) before the caller answers. The writer thus holds its record locks only for
// the in-memory work, and calls that end together share one sync per store. Reads made in the
// scope count too: Commit also waits for the changes they saw, so no answer shows a change a crash
// could still take back. A server-backed store maps the same scope to one transaction per call.
//
//   store::TCommitScope commit;
//   store.Update(...);   // in memory, journal entry queued
//   commit.Commit();     // synced; throws when a write failed
//   Answer(...);
//
// Without a scope a write is durable when it returns, as before. Scopes nest: an inner scope's
// changes are committed by the outermost one. Lives on the stack of the thread it was made on.
class TCommitScope {
public:
  TCommitScope();
  // Commits what Commit has not yet; a failure is written on stderr, since a destructor cannot
  // throw it (the call is failing already when a scope ends without Commit).
  ~TCommitScope();
  TCommitScope(const TCommitScope&) = delete;
  TCommitScope& operator=(const TCommitScope&) = delete;

  // Returns once every change written or read in the scope is durable; throws what the first
  // failing store write threw. Outside the outermost scope it does nothing.
  void Commit();

  // For stores: the changes of the store at `key` up to `seq` must be durable before the scope
  // ends, through commit(seq); `written` when the thread wrote them itself (a failure then fails
  // the scope) rather than read them (a failure is its writer's to answer). False when this thread
  // has no open scope: the store then commits a write itself.
  static bool Defer(const void* key, std::uint64_t seq, bool written,
                    const std::function<void(std::uint64_t)>& commit);

private:
  struct TPending {
    const void* Key;
    std::uint64_t Seq;
    bool Written;
    std::function<void(std::uint64_t)> Commit;
  };
  static void Run(const TPending& pending);
  TCommitScope* FOuter;
  std::vector<TPending> FPending;
};

} // namespace scrivana::store
