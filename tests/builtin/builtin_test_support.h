#pragma once

#include "builtin/built_in_form_fp17.h"
#include "builtin/built_in_forms_manager.h"
#include "builtin/host_number_format.h"
#include "model/raw_value_pairs.h"
#include "platform/json/object_json.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace scrivana::test {

inline std::string ReadData(std::string_view name) {
  return ReadFile(std::filesystem::path(SCRIVANA_TEST_DATA_DIR) / std::string(name));
}

// A JSON fixture in the compact text the writers produce, members in the order written.
inline std::string CompactJson(std::string_view text) {
  const json::TJson document = json::ParseText(text);
  EXPECT_FALSE(document.is_discarded()) << text;
  return json::Dump(document);
}

inline TRawValuePairs PairsOf(std::string_view jsonText) {
  TRawValuePairs pairs;
  bool valid = false;
  TPairDynArraySerializer::Reader(pairs, jsonText, 0, valid);
  EXPECT_TRUE(valid) << jsonText;
  return pairs;
}

// Sets the host decimal separator for one test and puts the previous one back.
class THostSeparatorScope {
public:
  explicit THostSeparatorScope(std::string separator) : FPrevious(HostDecimalSeparator()) {
    SetHostDecimalSeparator(std::move(separator));
  }
  ~THostSeparatorScope() { SetHostDecimalSeparator(FPrevious); }

private:
  std::string FPrevious;
};

// The registry as the programs build it at start-up, with "." as the host decimal separator
// whatever the machine's locale says.
class TBuiltInFormsTest : public ::testing::Test {
protected:
  TBuiltInFormsTest() {
    RegisterFP17BuiltInForms();
    SetHostDecimalSeparator(".");
  }

  TBuiltInFormsManager FManager;
};

} // namespace scrivana::test
