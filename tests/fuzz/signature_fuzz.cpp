// Libraries: model
// The signature box reader and the content descriptors that carry the boxes.
#include "model/cp_content.h"
#include "model/model_registration.h"
#include "model/signature.h"
#include "platform/json/object_json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace scrivana;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RegisterModelClasses();

  TSignature box;
  bool valid = false;
  const std::size_t end = TSignatureSerailizer::Reader(text, 0, box, valid);
  if (end > text.size())
    std::abort();
  if (valid) {
    // The written form is a fixed point: reading and writing it again changes nothing.
    const std::string written = TSignatureSerailizer::Writer(box);
    TSignature again;
    bool validAgain = false;
    TSignatureSerailizer::Reader(written, 0, again, validAgain);
    if (!validAgain || TSignatureSerailizer::Writer(again) != written)
      std::abort();
    TSignature fromTree;
    if (!TSignatureSerailizer::ReadJson(json::ParseText(written), fromTree) ||
        TSignatureSerailizer::Writer(fromTree) != written)
      std::abort();
  }

  const json::TJson parsed = json::ParseText(text);
  if (parsed.is_discarded())
    return 0;
  try {
    auto object = json::ReadNewObject(parsed);
    // Whatever was read writes and reads back to the same text.
    const std::string written = json::WriteObjectText(*object, true);
    auto again = json::ReadNewObject(json::ParseText(written));
    if (json::WriteObjectText(*again, true) != written)
      std::abort();
  } catch (const json::EJsonReadError&) {
  }
  return 0;
}
