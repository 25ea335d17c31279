// Libraries: model
// The name/value object reader and the patient details text (DetailsStr), both read from what
// clients post.
#include "model/model_registration.h"
#include "model/patient.h"
#include "model/raw_value_pairs.h"
#include "platform/json/object_json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace scrivana;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RegisterModelClasses();

  TRawValuePairs pairs;
  bool valid = false;
  const std::size_t end = TPairDynArraySerializer::Reader(pairs, text, 0, valid);
  if (end > text.size())
    std::abort();
  if (valid) {
    // What was read writes back to a text that reads to the same pairs.
    const std::string written = TPairDynArraySerializer::Writer(pairs);
    TRawValuePairs again;
    bool validAgain = false;
    if (TPairDynArraySerializer::Reader(again, written, 0, validAgain) != written.size() ||
        !validAgain || !(again == pairs))
      std::abort();
    // The reader over a parsed document agrees with the streaming one.
    TRawValuePairs fromTree;
    if (!TPairDynArraySerializer::ReadJson(json::ParseText(written), fromTree) ||
        !(fromTree == pairs))
      std::abort();
  }

  TPatient patient;
  patient.SetDetailsStr(text);
  const std::string details = patient.DetailsStr();
  if (patient.Details()) {
    // Details written with their class name rebuild the same details in a new patient.
    TPatient copy;
    copy.SetDetailsStr(details);
    if (!copy.Details() || copy.DetailsStr() != details)
      std::abort();
    std::string value;
    patient.TryGetFieldValue("homeAddress.2", value);
  } else if (details != text) {
    std::abort();
  }
  return 0;
}
