// Libraries: model
// Class-typed arguments of the services as clients post them: clinic details, form and document
// descriptors, and lists of patient details picked by their "ClassName". A read either fails
// with the JSON read error or gives an object whose written JSON reads back to the same object.
#include "fuzz_support.h"
#include "model/cp_content.h"
#include "model/dental_service_provider_details.h"
#include "model/model_registration.h"
#include "platform/json/object_json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

using namespace scrivana;
using fuzz::Check;

namespace {

template <class T> void ReadTyped(const json::TJson& value) {
  T object;
  try {
    json::ReadObject(value, object);
  } catch (const json::EJsonReadError&) {
    return;
  } catch (const json::EConvertError&) {
    return;
  }
  const json::TJson written = json::WriteObject(object);
  T again;
  json::ReadObject(written, again);
  Check(json::WriteObject(again) == written);
}

void ReadList(const json::TJson& value) {
  if (!value.is_array())
    return;
  for (const json::TJson& item : value) {
    std::unique_ptr<json::TPersistent> object;
    try {
      object = json::ReadNewObject(item);
    } catch (const json::EJsonReadError&) {
      continue;
    } catch (const json::EConvertError&) {
      continue;
    }
    Check(object != nullptr);
    const json::TJson written = json::WriteObject(*object, true);
    const auto again = json::ReadNewObject(written);
    Check(&again->ClassInfo() == &object->ClassInfo());
    Check(json::WriteObject(*again, true) == written);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RegisterModelClasses();
  const json::TJson value =
      json::ParseText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (value.is_discarded())
    return 0;
  ReadTyped<TDentalServiceProviderDetails>(value);
  ReadTyped<TCPContentForm>(value);
  ReadTyped<TCPContentPDFToSign>(value);
  ReadList(value);
  return 0;
}
