#pragma once

#include "platform/access/failure_limiter.h"
#include "services/service_scrivana_link.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace scrivana {

// IDeviceManager: a tablet proves it knows its device's one-time pass and takes the device.
// Each pairing holds the device's lock from the read to the write, so a pass is spent once.
// After MaxWrongPasses wrong passes in a row for one device, Pair answers false for that device
// for PairingLockout whatever the pass, and one line on stderr says so.
class TCLDeviceManagerService : public TServiceScrivanaLink {
public:
  static constexpr std::size_t MaxWrongPasses = 5;
  static constexpr std::chrono::minutes PairingLockout{15};

  using TServiceScrivanaLink::TServiceScrivanaLink;
  // clock: the time the lockout counts by (tests move it); the steady clock when empty.
  TCLDeviceManagerService(rest::TRestServer& restServer, access::TFailureLimiter::TClock clock);

  bool Pair(std::string_view DeviceId, std::uint32_t PairingPass, std::string_view InstanceId);
  bool PairNoPass(std::string_view DeviceId, std::string_view InstanceId);
  std::int32_t IntegerId(std::string_view DeviceId);
  std::string getInstanceGUID(std::string_view InstanceId);

  // The interface's description for the REST server, bound to this instance.
  static rest::TServiceInfo Describe(std::shared_ptr<TCLDeviceManagerService> service);

private:
  // With anyPass every unspent pass is accepted; otherwise only a nonzero requiredPass that
  // equals the stored one.
  bool PairWith(std::string_view DeviceId, std::uint32_t requiredPass, bool anyPass,
                std::string_view InstanceId);

  access::TFailureLimiter FWrongPasses{MaxWrongPasses, PairingLockout};
};

} // namespace scrivana
