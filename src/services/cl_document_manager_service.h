#pragma once

#include "platform/rest/rest_types.h"
#include "services/service_scrivana_link.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace scrivana {

// IDocumentManager: a tablet fetches one page of a document to sign as a PNG image, so that the
// patient sees the document before signing it.
class TCLDocumentManagerSerivce : public TServiceScrivanaLink {
public:
  using TServiceScrivanaLink::TServiceScrivanaLink;

  // PageId counts from 0. 404 with a plain-text header for a document the patient does not have
  // or whose file is gone; 500 "Unable to generate page." for a page that cannot be rendered.
  rest::TServiceCustomAnswer GetPage(std::string_view DeviceId, std::int32_t PatientIdx,
                                     std::string_view DocToSignId, std::int32_t PageId);

  // The PDF DocumentManager.VerifyPDF checks for content ContentId of the patient at PatientIdx
  // of session SID: its signed copy when there is one, else a document to sign as uploaded.
  // InvalidSessionException, InvalidPatientIndexException, InvalidContentFileName, and
  // DocToSignNotFound for content the patient does not have or whose file is gone.
  std::string PDFToVerify(std::uint32_t SID, std::int32_t PatientIdx, std::string_view ContentId);

  static rest::TServiceInfo Describe(std::shared_ptr<TCLDocumentManagerSerivce> service);
};

} // namespace scrivana
