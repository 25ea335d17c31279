/*
 * Implements TBuiltInForm's two non-abstract members: CreateData builds an empty data object from
 * the class info that GetDataClass returns, and the default CreatePDF refuses.
 */
#include "builtin/built_in_form.h"

#include "builtin/cp_built_in_form_data.h"

#include <stdexcept>

namespace scrivana {

std::unique_ptr<TCPBuiltInFormData> TBuiltInForm::CreateData() const {
  const json::TClassInfo& dataClass = GetDataClass();
  std::unique_ptr<json::TPersistent> object = dataClass.Create();
  // A class info that creates some other class fails this cast; the throw then leaves object to
  // destroy what was made.
  auto* data = dynamic_cast<TCPBuiltInFormData*>(object.get());
  if (!data)
    throw std::logic_error("the data class " + dataClass.Name() + " of the built-in form " + Id() +
                           " cannot be created");
  object.release();
  return std::unique_ptr<TCPBuiltInFormData>(data);
}

void TBuiltInForm::CreatePDF(const TCPBuiltInFormData& FormData,
                             const std::filesystem::path& TemplatesFolder,
                             std::ostream& OutStream) {
  throw EBuiltInFormPDFNotAvailable(Id());
}

} // namespace scrivana
