#pragma once

#include "model/dental_service_provider_details.h"
#include "model/patient_data_exchange.h"
#include "model/patient_details.h"
#include "model/raw_value_pairs.h"
#include "services/service_scrivana_link.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana {

// ISessionManager: a session is made, bound to a tablet, fed with posted form data, read back and
// deleted. Every read-change-write of a session holds its lock from the read until the last file
// and record are written; binding, unbinding and deleting also hold the device's lock, always
// taken after the session's.
class TCLSessionManagerService : public TServiceScrivanaLink {
public:
  using TServiceScrivanaLink::TServiceScrivanaLink;

  std::uint32_t create(const TDentalServiceProviderDetails& SiteDetails,
                       const std::vector<std::unique_ptr<TPatientDetails>>& PatienstDetails);
  bool delete_(std::uint32_t SID);
  bool BindDevice(std::uint32_t SID, std::string_view DeviceId);
  bool UnBindDevice(std::string_view DeviceId);
  std::vector<std::string> Patients(std::string_view DeviceId);
  void GetData(std::uint32_t SID, TPatientExcangeCollection& PatientsPacket);
  rest::TServiceCustomAnswer GetSignedPDF(std::uint32_t SID, std::int32_t PatientIdx,
                                          std::string_view FormId);
  void PutData(std::string_view DeviceId, std::int32_t PatientIdx, std::string_view FormId,
               const TRawValuePairs& FormData, std::vector<std::string>& Result);
  std::uint32_t GetSession(std::string_view DeviceId);
  // The session's audit trail as JSON ({"sid","started","deleted","head","events"}), also after
  // the session was deleted; checked first (EAuditTrailBroken names the first event that does
  // not fit). ENoAuditTrail when there is none.
  rest::TServiceCustomAnswer GetAuditTrail(std::uint32_t SID);
  // The same trail as a signed PDF evidence report ("audit_<SID>.pdf").
  rest::TServiceCustomAnswer GetAuditReport(std::uint32_t SID);

  // The interface's description for the REST server, bound to this instance.
  static rest::TServiceInfo Describe(std::shared_ptr<TCLSessionManagerService> service);
};

} // namespace scrivana
