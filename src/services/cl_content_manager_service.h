#pragma once

#include "model/cp_content.h"
#include "model/raw_value_pairs.h"
#include "services/service_scrivana_link.h"

#include <cstdint>
#include <memory>

namespace scrivana {

// IContentManager: the client gives a patient of a session a form or a document to sign. The
// checks run in a fixed order (content id, session, patient, id kind), then the session manager
// attaches and publishes the content under the session's lock.
class TCLContentManagerService : public TServiceScrivanaLink {
public:
  using TServiceScrivanaLink::TServiceScrivanaLink;

  void AddForm(std::uint32_t SID, std::int32_t PatientIdx, const TCPContentForm& Content,
               TRawValuePairs InitialValues);
  void AddPDFToSign(std::uint32_t SID, std::int32_t PatientIdx, const TCPContentPDFToSign& Content);

  // The interface's description for the REST server, bound to this instance.
  static rest::TServiceInfo Describe(std::shared_ptr<TCLContentManagerService> service);

private:
  // The session under its lock and its patient, after the checks shared by both methods.
  TLockedSession LockPatient(std::uint32_t SID, std::int32_t PatientIdx, std::string_view contentId,
                             TCPDocumentType kind, TPatient*& patient);
};

} // namespace scrivana
