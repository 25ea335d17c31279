#pragma once

#include "model/cp_content.h"
#include "model/form_data_exchange.h"
#include "model/patient.h"
#include "model/raw_value_pairs.h"
#include "model/sql_content_session.h"
#include "platform/errors/service_error.h"
#include "platform/json/published.h"

#include <filesystem>
#include <memory>
#include <ostream>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace scrivana {

class TCPBuiltInFormData;

// The class of a built-in form's data: TCPBuiltInFormData or a descendant. Its Create() makes a
// new, empty data object; InheritsFrom tells whether a posted object is of this class.
using TCPBuiltInFormDataClass = const json::TClassInfo&;

// A form kind whose identity, data class, publication section and PDF are part of the system.
// Instances carry no state: one is made per call (TBuiltInFormsManager::TryGetForm) and owned by
// the caller.
class TBuiltInForm {
public:
  virtual ~TBuiltInForm() = default;

  // The form's identifier, letter case as registered ("FP17").
  virtual std::string Id() const = 0;

  // Writes or updates this form's section below ContentsNode, the "contents" element of a
  // patient's publication document. With InitialValues, the working list is that very list and
  // the caller sees the refreshed patient and provider pairs added to it; without, the pairs
  // stored in the section are read back and refreshed. Filled is set to "true" when
  // ChangeFilledToTrue and never cleared.
  virtual void AddBuiltInFormToContentXML(pugi::xml_node ContentsNode,
                                          const TCPContentForm& ContentForm,
                                          TRawValuePairs* InitialValues,
                                          const TSQLContentSession& Session,
                                          const TPatient& Patient, bool ChangeFilledToTrue) = 0;

  // Fills FormExchange from a JSON text of raw pairs ({"ClassName":"TRawValuePairs",...}): its
  // Name becomes Id() and every pair is added to its Data. A text that does not read as such an
  // object changes nothing.
  virtual void FeedFrom(std::string_view JsonFormData, TFormDataExchange& FormExchange) = 0;

  // The data class of this form kind.
  virtual TCPBuiltInFormDataClass GetDataClass() const = 0;

  // A new, empty object of GetDataClass().
  std::unique_ptr<TCPBuiltInFormData> CreateData() const;

  // Renders FormData with the templates of TemplatesFolder as a PDF into OutStream. A kind that
  // does not override it throws EBuiltInFormPDFNotAvailable naming Id().
  virtual void CreatePDF(const TCPBuiltInFormData& FormData,
                         const std::filesystem::path& TemplatesFolder, std::ostream& OutStream);
};

// A class reference to a built-in form kind: its Id and a way to make instances, without an
// instance at hand. TBuiltInFormClass::Of<T>() describes the kind T, which has a static
// ClassId() and a parameterless constructor.
class TBuiltInFormClass {
public:
  template <class T> static TBuiltInFormClass Of() {
    return TBuiltInFormClass(&T::ClassId,
                             [] { return std::unique_ptr<TBuiltInForm>(std::make_unique<T>()); });
  }

  std::string Id() const { return FId(); }
  std::unique_ptr<TBuiltInForm> Create() const { return FCreate(); }

private:
  using TIdFunction = std::string (*)();
  using TCreateFunction = std::unique_ptr<TBuiltInForm> (*)();
  TBuiltInFormClass(TIdFunction id, TCreateFunction create) : FId(id), FCreate(create) {}

  TIdFunction FId;
  TCreateFunction FCreate;
};

// CreatePDF of a built-in form in a build that has no renderer for it. Nothing was written.
class EBuiltInFormPDFNotAvailable : public EServiceError {
public:
  explicit EBuiltInFormPDFNotAvailable(std::string_view formId)
      : EServiceError("EBuiltInFormPDFNotAvailable", "PDF creation of the built-in form \"" +
                                                         std::string(formId) +
                                                         "\" is not available in this build") {}
};

} // namespace scrivana
