// Libraries: platform_multipart
#include "platform/multipart/encoded_words.h"
#include "platform/multipart/multi_part_form_helper.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace scrivana::multipart;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  std::string first;
  // ExtractMultiPartValue gives only the first part's body, and it must leave the output empty
  // when it fails.
  const bool extracted = TMultiPartFormHelper::ExtractMultiPartValue(body, first);
  if (!extracted && !first.empty())
    std::abort();

  try {
    // ExtractMultiPartValues either raises EMultiPartError or gives a non-empty list in which each
    // part is found again by its name.
    const auto values = TMultiPartFormHelper::ExtractMultiPartValues(body);
    const auto& list = values->GetList();
    if (list.empty())
      std::abort();
    // The summed body sizes are checked against the input length below.
    std::size_t total = 0;
    for (const TMultiPartValue& value : list) {
      total += value.Stream().size();
      if (values->ValueByName(value.Name()) == nullptr)
        std::abort();
    }
    // Bodies are disjoint slices of the input.
    if (total > size)
      std::abort();
    // Both readers agree on the first part's body.
    if (extracted && first != list.front().Stream())
      std::abort();
  } catch (const EMultiPartError&) {
  }

  // Encoded-word decoding runs on the whole body, whatever the readers did, only to catch crashes.
  DecodeEncodedWords(body);
  return 0;
}
