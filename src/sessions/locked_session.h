#pragma once

#include "model/sql_content_session.h"
#include "model/sql_device.h"
#include "platform/store/keyed_mutex.h"

#include <optional>
#include <utility>

namespace scrivana {

class TContentSessionManager;

// A session record read under the session's lock, which it holds until it goes (moving hands the
// lock on). Only the session manager makes one (TryLockSession, TryLockSessionById, NewSession),
// and every operation that changes a session, its folder or its publication takes one, so code
// that forgets the lock does not compile:
//
//   std::optional<TLockedSession> locked = manager.TryLockSession(sid);
//   if (!locked) throw InvalidSessionException();
//   TPatient* patient = locked->Session().GetPatient(index);
//   manager.AddContentForm(*locked, *patient, form, &values, false);
//
// The record is the caller's copy: changes reach the store through the manager's Update or the
// operations that write it themselves.
class TLockedSession {
public:
  TLockedSession(TLockedSession&&) noexcept = default;
  TLockedSession& operator=(TLockedSession&&) noexcept = default;
  TLockedSession(const TLockedSession&) = delete;
  TLockedSession& operator=(const TLockedSession&) = delete;

  TSQLContentSession& Session() { return FSession; }
  const TSQLContentSession& Session() const { return FSession; }
  // The device record bound to the session as read under this lock (binding changes only under
  // it), so that the operations of the call need not read it again; they use it while the
  // session still names its ID.
  void SetBoundDevice(TSQLDevice device) { FBoundDevice = std::move(device); }
  const std::optional<TSQLDevice>& BoundDevice() const { return FBoundDevice; }

private:
  friend class TContentSessionManager;
  TLockedSession(store::TKeyedMutex::TLock lock, TSQLContentSession session)
      : FLock(std::move(lock)), FSession(std::move(session)) {}

  store::TKeyedMutex::TLock FLock;
  TSQLContentSession FSession;
  std::optional<TSQLDevice> FBoundDevice;
};

} // namespace scrivana
