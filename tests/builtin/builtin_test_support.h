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

// Every field of the FP17 data classes that a printed form shows, with distinct values; ethnic
// group 0; the yes/no questions are left as they are, for a test to set what it checks.
template <class T> void FillFp17Sample(T& data) {
  data.Fethnic_group = 0;
  data.Fcollege_university = "Westfield";
  data.Fnhs_certificate_no = "MAT123";
  data.Fdate_baby_born = json::TDateTime::FromDate(2016, 2, 10);
  data.Fpers_receiving_benef = "Chidi";
  data.Fbirth_pers_receiving = json::TDateTime::FromDate(1970, 3, 15);
  data.Fnum_pers_receiving = "QQ123456C";
  data.Fhc2_certificate_num = "HC2NUM";
  data.Fnhs_certificate_num = "NHSNUM";
  data.Fhave_to_pay = json::TCurrency::FromDouble(12.5);
  data.Fhc3_certificate_num = "HC3NUM";
  data.Fdate_today = "01/04/2016";
  data.Fdate_today2 = "02/04/2016";
  data.Fsigning_name = "Ngozi";
  data.Fsigning_relationship = "Mother";
  data.Fsigning_name2 = "Emeka";
  data.Fsigning_relationship2 = "Father";
  data.FNombre = "Adaeze";
  data.FApellidos = "Okonkwo";
  data.FDireccion = "Riverside\r\nDental";
  data.FFecNacim = json::TDateTime::FromDate(1969, 1, 21);
  data.FFecAlta = json::TDateTime::FromDate(2016, 4, 25);
}

} // namespace scrivana::test
