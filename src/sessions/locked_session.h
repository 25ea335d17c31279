#pragma once

#include "model/sql_content_session.h"
#include "platform/store/keyed_mutex.h"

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

private:
  friend class TContentSessionManager;
  TLockedSession(store::TKeyedMutex::TLock lock, TSQLContentSession session)
      : FLock(std::move(lock)), FSession(std::move(session)) {}

  store::TKeyedMutex::TLock FLock;
  TSQLContentSession FSession;
};

} // namespace scrivana
