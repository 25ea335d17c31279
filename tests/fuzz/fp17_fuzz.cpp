// Libraries: builtin
// The first byte picks one of the four FP17 data classes (and the host decimal separator); the
// rest is read as the JSON a tablet posts, as the raw pairs kept with a patient and as the text
// FeedFrom reads. Whatever one form gives, the other must give back unchanged.
#include "builtin/built_in_form_fp17.h"
#include "builtin/built_in_forms_manager.h"
#include "builtin/cp_fp17_form_data.h"
#include "builtin/host_number_format.h"
#include "model/form_data_exchange.h"
#include "model/raw_value_pairs.h"
#include "platform/json/object_json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

using namespace scrivana;

namespace {

std::unique_ptr<TCPBuiltInFormData_FP17Base> Create(const json::TClassInfo& info) {
  std::unique_ptr<json::TPersistent> object = info.Create();
  auto* data = dynamic_cast<TCPBuiltInFormData_FP17Base*>(object.get());
  if (!data)
    std::abort();
  object.release();
  return std::unique_ptr<TCPBuiltInFormData_FP17Base>(data);
}

// Every value written as pairs reads back into the same pairs.
void CheckPairs(const json::TClassInfo& info, const TCPBuiltInFormData_FP17Base& data) {
  TRawValuePairs pairs;
  data.ConvertToRawPairs(pairs);
  const auto copy = Create(info);
  copy->RevertFromRawPairs(pairs);
  TRawValuePairs again;
  copy->ConvertToRawPairs(again);
  if (!(again == pairs))
    std::abort();
  pugi::xml_document document;
  data.FillXML(document.append_child("XML"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static TBuiltInFormsManager* const manager = [] {
    auto* created = new TBuiltInFormsManager;
    RegisterFP17BuiltInForms();
    return created;
  }();
  (void)manager;
  if (size == 0)
    return 0;
  const json::TClassInfo* const classes[] = {
      &TCPEFixedFormData_FP17::StaticClassInfo(), &TCPEFixedFormData_FP17W::StaticClassInfo(),
      &TCPEFixedFormData_FP17PR_EN_R6_0416::StaticClassInfo(),
      &TCPEFixedFormData_FP17PR_W_R2_0416::StaticClassInfo()};
  const json::TClassInfo& info = *classes[bytes[0] % 4];
  SetHostDecimalSeparator(bytes[0] & 4 ? "," : ".");
  const std::string_view text(reinterpret_cast<const char*>(bytes + 1), size - 1);

  const json::TJson document = json::ParseText(text);
  if (!document.is_discarded()) {
    const auto posted = Create(info);
    try {
      json::ReadObject(document, *posted);
    } catch (const json::EJsonReadError&) {
    }
    // Whatever was read (date-times outside the years 1 to 9999 are refused) writes back as text
    // that reads into the same object.
    const std::string written = json::WriteObjectText(*posted, true);
    const auto reread = Create(info);
    json::ReadObject(json::ParseText(written), *reread);
    if (json::WriteObjectText(*reread, true) != written)
      std::abort();
    CheckPairs(info, *posted);
  }

  TRawValuePairs pairs;
  bool valid = false;
  TPairDynArraySerializer::Reader(pairs, text, 0, valid);
  const auto fromPairs = Create(info);
  try {
    fromPairs->RevertFromRawPairs(pairs);
  } catch (const json::EConvertError&) {
  }
  CheckPairs(info, *fromPairs);

  std::unique_ptr<TBuiltInForm> form;
  if (!TBuiltInFormsManager::TryGetForm("FP17", form))
    std::abort();
  TFormDataExchange exchange;
  form->FeedFrom(text, exchange);
  if (!exchange.Data.Pairs().empty() && exchange.Name != "FP17")
    std::abort();
  return 0;
}
