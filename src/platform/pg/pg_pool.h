#pragma once

#include "platform/pg/pg_connection.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scrivana::pg {

// Whether the database answers, as the calls found it: stderr gets one line when it stops
// answering and one when it answers again, never one per call. Shared by every pool of a process.
class TPgHealth {
public:
  explicit TPgHealth(std::string description) : FDescription(std::move(description)) {}
  void NoteDown(const std::string& reason);
  void NoteUp();
  bool Down() const;
  const std::string& Description() const { return FDescription; }

private:
  const std::string FDescription; // "host H database D"
  mutable std::mutex FMutex;
  bool FDown = false;
};

// Connections made on demand, at most Max at once, kept for reuse while they stay healthy. A
// connection the server dropped (a restart) is noticed when it is taken and replaced, so the pool
// reconnects by itself.
class TPgPool {
public:
  TPgPool(TPgConnectInfo info, std::size_t maxConnections, std::shared_ptr<TPgHealth> health);
  ~TPgPool();
  TPgPool(const TPgPool&) = delete;
  TPgPool& operator=(const TPgPool&) = delete;

  // A connection taken from the pool, given back when the lease goes (dropped when broken).
  class TLease {
  public:
    TLease(TLease&& other) noexcept;
    TLease& operator=(TLease&&) = delete;
    TLease(const TLease&) = delete;
    ~TLease();
    TPgConnection& operator*() const { return *FConnection; }
    TPgConnection* operator->() const { return FConnection.get(); }

  private:
    friend class TPgPool;
    TLease(TPgPool* pool, std::unique_ptr<TPgConnection> connection)
        : FPool(pool), FConnection(std::move(connection)) {}
    TPgPool* FPool;
    std::unique_ptr<TPgConnection> FConnection;
  };

  // Throws EPgUnavailable when no connection can be made, or none is free within the wait.
  TLease Acquire(std::chrono::milliseconds wait = std::chrono::seconds(10));
  TPgHealth& Health() const { return *FHealth; }
  const TPgConnectInfo& Info() const { return FInfo; }

private:
  void GiveBack(std::unique_ptr<TPgConnection> connection);

  const TPgConnectInfo FInfo;
  const std::size_t FMax;
  const std::shared_ptr<TPgHealth> FHealth;
  std::mutex FMutex;
  std::condition_variable FFreed;
  std::vector<std::unique_ptr<TPgConnection>> FIdle;
  std::size_t FOpen = 0; // idle and leased
};

} // namespace scrivana::pg
