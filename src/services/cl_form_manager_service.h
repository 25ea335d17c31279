#pragma once

#include "builtin/cp_built_in_form_data.h"
#include "model/cp_content.h"
#include "platform/rest/rest_types.h"
#include "services/service_scrivana_link.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace scrivana {

// IFormManager: a device saves a built-in form's data, and the PDF of a filled form or the signed
// copy of a form or document is fetched, all by device id on the session the device is bound to.
// Built-in forms render themselves; template forms go through the report templates of the
// templates folder.
class TCLFormManagerService : public TServiceScrivanaLink {
public:
  using TServiceScrivanaLink::TServiceScrivanaLink;

  void Save(std::string_view DeviceID, std::int32_t PatientIdx, std::string_view formId,
            const std::vector<std::unique_ptr<TCPFormData>>& FormData);
  rest::TServiceCustomAnswer GetPDF(std::string_view DeviceId, std::int32_t PatientIdx,
                                    std::string_view formId);
  rest::TServiceCustomAnswer GetSignedPDF(std::string_view DeviceId, std::int32_t PatientIdx,
                                          std::string_view FormId);
  // One FP17 data object filled with fixed sample values: the shape clients post to Save.
  void GetFp17Spec(std::vector<std::unique_ptr<TCPFormData>>& FormData);

  // The folder of report templates, base PDFs and coordinates files.
  std::filesystem::path TemplatesFolder() const;

  static rest::TServiceInfo Describe(std::shared_ptr<TCLFormManagerService> service);

private:
  // The bound session's copy read under its lock, the lock released: rendering takes long and
  // only reads.
  TSQLContentSession ReadBoundSession(std::string_view DeviceId, TSQLDevice& device);
};

} // namespace scrivana
