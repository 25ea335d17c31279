#pragma once

#include "audit/audit_trail.h"
#include "host/refused_call_bound.h"
#include "platform/rest/rest_server.h"
#include "platform/store/object_store.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace scrivana {

// Adds to a session's audit trail what the services cannot see themselves: a call naming the
// session that the access guard refused ("call.refused", outcome "refused") or that was answered
// with an error status ("call.failed", outcome "error"), each with the call's name, the status
// and the error's class name, never its message or the call's values; and a read of the
// session's record through record REST ("data.read", "what": "record"). A call names a session
// by a "SID" argument, by a "DeviceId" argument or URL part whose device is bound to it, or by
// the record's ID. Calls that name no existing session are not recorded. Refusals are bounded
// per caller (peer and trusted X-Forwarded-For), session and status: one event in each
// `refusalWindow`, the ones left out counted in the next event's "omitted" (TRefusedCallBound).
class TCallAudit {
public:
  TCallAudit(store::IObjectStore& store, std::shared_ptr<audit::TAuditTrail> trail,
             std::chrono::seconds refusalWindow = std::chrono::seconds(60));

  // The router's call observer (rest::TCallObserver).
  void operator()(const http::THttpRequest& request, const rest::TCallTarget& target,
                  const rest::TCallContext& call, const rest::TCallOutcome& outcome) const;

private:
  std::optional<std::uint32_t> SessionOf(const http::THttpRequest& request,
                                         const rest::TCallTarget& target) const;
  std::optional<std::uint32_t> SessionOfDevice(std::optional<store::TRecord> device) const;
  std::optional<std::uint32_t> SessionOfRecord(store::TStoreId id) const;

  store::IObjectStore& FStore;
  std::shared_ptr<audit::TAuditTrail> FTrail;
  // Changed by const calls: the observer is called as const from every worker.
  mutable TRefusedCallBound FRefusals;
};

} // namespace scrivana
