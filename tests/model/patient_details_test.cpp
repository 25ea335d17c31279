/*
 * Tests the patient and practice detail classes: JSON member order, the registry of patient detail
 * classes, Assign between related shapes, the dataset columns each class declares and feeds, the
 * sample data fill, and the helpers that join and grow string arrays. The dataset tests follow a
 * fixed order of calls: BuildDataSet declares the columns, then CreateDataSet and Append make a
 * record, and only then can FeedDataSet write into it. Table-driven cases use SCOPED_TRACE so that
 * a failure names the class or value under test.
 */
#include "model/client_data_set_helper.h"
#include "model/dental_service_provider_details.h"
#include "model/model_errors.h"
#include "model/patient_details.h"
#include "model/string_array_helpers.h"
#include "platform/json/object_json.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace scrivana {
namespace {

// Returns member names in the order the JSON object holds them, so the tests can check member
// order as well as content.
std::vector<std::string> MemberNames(const json::TJson& object) {
  std::vector<std::string> names;
  for (const auto& [name, value] : object.items())
    names.push_back(name);
  return names;
}

TEST(PatientDetailsJsonTest, OwnClassMembersComeFirstAndClassNameBeforeAll) {
  TExactPatientDetailsUK details;
  details.FillWithFakeData();
  // The expected order starts with the UK class's own NhsNumber, then className, then the members
  // of each base level in turn, ending with Id.
  const std::vector<std::string> expected = {
      "NhsNumber",    "className", "Title",       "gender",       "occupation", "homeAddress",
      "homePostCode", "homePhone", "workaddress", "workpostCode", "workPhone",  "email",
      "mobilePhone",  "lastName",  "firstName",   "dob",          "Id"};
  EXPECT_EQ(MemberNames(json::WriteObject(details)), expected);

  // With the flag set, a ClassName member goes before everything else. It is added on top of the
  // lowercase className member that the details write themselves.
  const json::TJson stored = json::WriteObject(details, true);
  auto withClassName = expected;
  withClassName.insert(withClassName.begin(), "ClassName");
  EXPECT_EQ(MemberNames(stored), withClassName);
  EXPECT_EQ(stored.at("ClassName"), "TExactPatientDetailsUK");
  EXPECT_EQ(stored.at("className"), "TExactPatientDetailsUK");
  // dob is written as ISO date text, not as a number of days.
  EXPECT_EQ(stored.at("dob"), "1977-07-24");

  TExactPatientDetailsUK copy;
  // Reading the stored text back and writing it again must give identical text, so no member is
  // lost or reordered.
  json::ReadObject(json::ParseText(json::Dump(stored)), copy);
  EXPECT_EQ(json::WriteObjectText(copy, true), json::Dump(stored));
}

TEST(PatientDetailsJsonTest, ClassNameMemberNamesTheObjectsOwnClass) {
  EXPECT_EQ(json::WriteObject(TExactPatientDetails()).at("className"), "TExactPatientDetails");
  EXPECT_EQ(json::WriteObject(TExactPatientDetailsNL()).at("className"), "TExactPatientDetailsNL");
  // The plain base class writes no className member at all.
  EXPECT_FALSE(json::WriteObject(TPatientDetails()).contains("className"));
  EXPECT_EQ(json::WriteObject(TDentalServiceProviderDetails()).at("className"),
            "TDentalServiceProviderDetails");

  TExactPatientDetailsUK details;
  // The lowercase key nhsnumber still fills NhsNumber. The className member in the text is
  // ignored, and the object keeps its own class.
  json::ReadObject(json::ParseText(R"({"className":"TExactPatientDetailsNL","nhsnumber":"1"})"),
                   details);
  EXPECT_EQ(details.NhsNumber, "1");
  EXPECT_EQ(details.ClassName(), "TExactPatientDetailsUK");
}

TEST(PatientDetailsClassesTest, CreatesByExactNameOnly) {
  auto names = TPatientDetailsClasses::RegClassesNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"TExactPatientDetails", "TExactPatientDetailsAus",
                                             "TExactPatientDetailsBase", "TExactPatientDetailsEire",
                                             "TExactPatientDetailsNL", "TExactPatientDetailsNZ",
                                             "TExactPatientDetailsUK", "TPatientDetails"}));
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto details = TPatientDetailsClasses::CreateNew(name);
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->ClassName(), name);
  }
  // Lookup is case-sensitive and limited to the patient detail classes. The empty name also gives
  // null.
  EXPECT_EQ(TPatientDetailsClasses::CreateNew("texactpatientdetailsnl"), nullptr);
  EXPECT_EQ(TPatientDetailsClasses::CreateNew("TDentalServiceProviderDetails"), nullptr);
  EXPECT_EQ(TPatientDetailsClasses::CreateNew(""), nullptr);
  // Registering a class from outside the patient details tree is refused with
  // std::invalid_argument.
  EXPECT_THROW(
      TPatientDetailsClasses::RegisterClass("X", TDentalServiceProviderDetails::StaticClassInfo()),
      std::invalid_argument);
}

TEST(PatientDetailsAssignTest, CopiesTheLevelsBothShapesShare) {
  TExactPatientDetailsNZ source;
  source.FillWithFakeData();
  source.lastName = "Ngata";
  source.homeAddress = {"1 Queen St", "Auckland"};
  TExactPatientDetailsUK target;
  // NhsNumber exists only on the UK side, so Assign from NZ details leaves it as it was and copies
  // only the members both shapes share.
  target.NhsNumber = "kept";
  target.Assign(source);
  EXPECT_EQ(target.NhsNumber, "kept");
  EXPECT_EQ(target.lastName, "Ngata");
  EXPECT_EQ(target.firstName, source.firstName);
  EXPECT_EQ(target.dob, source.dob);
  // These values come from the source's FillWithFakeData, which shows that Assign carried them
  // over.
  EXPECT_EQ(target.Id, "33");
  EXPECT_EQ(target.Title, "Mr.");
  EXPECT_EQ(target.occupation, "IT");
  EXPECT_EQ(target.homeAddress, source.homeAddress);
  EXPECT_EQ(target.workaddress, source.workaddress);
  EXPECT_EQ(target.email, source.email);
  EXPECT_EQ(target.mobilePhone, source.mobilePhone);

  TPatientDetails plain;
  plain.lastName = "Plain";
  // Assigning from the plain base copies only the members it has. Title lives on a deeper level,
  // so it keeps its value.
  target.Assign(plain);
  EXPECT_EQ(target.lastName, "Plain");
  EXPECT_EQ(target.Title, "Mr.");
}

TEST(PatientDetailsAssignTest, UnrelatedSourcesAreConversionErrors) {
  struct TCase {
    json::TPersistent* target;
    const json::TPersistent* source;
    const char* message;
  };
  TExactPatientDetailsUK uk;
  TDentalServiceProviderDetails site;
  // The message names the source class first and the target second.
  const TCase cases[] = {
      {&uk, &site, "Cannot assign a TDentalServiceProviderDetails to a TExactPatientDetailsUK"},
      {&site, &uk, "Cannot assign a TExactPatientDetailsUK to a TDentalServiceProviderDetails"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.target->Assign(*c.source);
      FAIL() << "no error";
    } catch (const json::EConvertError& e) {
      EXPECT_EQ(e.ClassName(), "EConvertError");
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  TDentalServiceProviderDetails other;
  other.PracticeAddress = {"a", "b"};
  // TDateTime is built from a day count here. The value matters only in that the two objects must
  // compare equal afterwards.
  other.Date = json::TDateTime(45000);
  site.Assign(other);
  EXPECT_EQ(site.PracticeAddress, other.PracticeAddress);
  EXPECT_EQ(site.Date, other.Date);
}

// A column as the tests compare it: name, field type and declared size.
struct TColumn {
  std::string name;
  dataset::TFieldType type;
  int size;
  bool operator==(const TColumn&) const = default;
};

std::vector<TColumn> Columns(const dataset::TDataSet& dataSet) {
  std::vector<TColumn> columns;
  for (const auto& def : dataSet.FieldDefs())
    columns.push_back({def.Name, def.Type, def.Size});
  return columns;
}

TEST(PatientDetailsDataSetTest, ColumnsFollowTheClassTreeInOrder) {
  using dataset::TFieldType;
  // Date and ShortInt columns are expected with size 0, and string columns with their length
  // limit.
  const TFieldType S = TFieldType::String, D = TFieldType::Date, I = TFieldType::ShortInt;
  const std::vector<TColumn> base = {
      {"lastName", S, 255},    {"firstName", S, 255},   {"dob", D, 0},
      {"title", S, 10},        {"gender", I, 0},        {"occupation", S, 50},
      {"homeAddress", S, 255}, {"homePostCode", S, 10}, {"homePhone", S, 20},
      {"workAddress", S, 255}, {"workPostCode", S, 10}, {"workPhone", S, 20},
      {"email", S, 100},       {"mobilePhone", S, 20}};
  // Appends a subclass's own columns after the shared ones, so every expected list keeps the base
  // columns first.
  auto with = [&](std::vector<TColumn> extra) {
    auto all = base;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  struct TCase {
    std::unique_ptr<TPatientDetails> details;
    std::vector<TColumn> columns;
  };
  TCase cases[] = {
      {std::make_unique<TPatientDetails>(), {base.begin(), base.begin() + 3}},
      {std::make_unique<TExactPatientDetailsUK>(), with({{"NhsNumber", S, 10}})},
      {std::make_unique<TExactPatientDetails>(), with({{"NhsNumber", S, 10}})},
      {std::make_unique<TExactPatientDetailsNZ>(), with({{"NhiNumber", S, 20},
                                                         {"CommunityServicesCardExpiryDate", D, 0},
                                                         {"CommunityServicesCardNumber", S, 23}})},
      {std::make_unique<TExactPatientDetailsAus>(), with({{"HealthcareId", S, 14}})},
      {std::make_unique<TExactPatientDetailsEire>(), with({{"PpsNumber", S, 9}})},
      {std::make_unique<TExactPatientDetailsNL>(),
       with({{"BsnNumber", S, 9}, {"IBAN", S, 18}, {"Country", I, 0}, {"WorkCountry", I, 0}})},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.details->ClassName());
    dataset::TDataSet dataSet;
    c.details->BuildDataSet(dataSet);
    EXPECT_EQ(Columns(dataSet), c.columns);
    // Every column BuildDataSet declares can be fed, sample values included.
    c.details->FillWithFakeData();
    // The record must exist before FeedDataSet runs, and it can only be created after BuildDataSet
    // has declared its columns.
    dataSet.CreateDataSet();
    dataSet.Append();
    EXPECT_NO_THROW(c.details->FeedDataSet(dataSet));
  }
  // The NL case holds the fourteen base columns plus its own four, 18 in all.
  EXPECT_EQ(cases[6].columns.size(), 18u);

  dataset::TDataSet site;
  TDentalServiceProviderDetails().BuildDataSet(site);
  EXPECT_EQ(Columns(site), (std::vector<TColumn>{{"Provider", S, 50},
                                                 {"PracticeName", S, 50},
                                                 {"PracticeAddress", S, 255},
                                                 {"NHSLocation", S, 6},
                                                 {"Date", D, 0}}));
}

TEST(PatientDetailsDataSetTest, FeedsJoinedAddressesDatesAndNumbers) {
  TExactPatientDetailsNL details;
  details.homeAddress = {"1 Dam", "Centrum", "Amsterdam"};
  details.dob = json::TDateTime::FromDate(1977, 7, 24);
  details.Country = -5;
  dataset::TDataSet dataSet;
  details.BuildDataSet(dataSet);
  dataSet.CreateDataSet();
  dataSet.Append();
  details.FeedDataSet(dataSet);
  // Address lines are joined with CR LF into a single string column.
  EXPECT_EQ(dataSet.FieldByName("homeAddress").AsString(), "1 Dam\r\nCentrum\r\nAmsterdam");
  EXPECT_EQ(dataSet.FieldByName("workAddress").AsString(), "");
  // A date column reads back as its ISO date text.
  EXPECT_EQ(dataSet.FieldByName("dob").AsString(), "1977-07-24");
  EXPECT_EQ(dataSet.FieldByName("Country").AsInteger(), -5);

  // A default TDateTime stands for no date and feeds a null rather than a value.
  details.dob = json::TDateTime();
  details.FeedDataSet(dataSet);
  EXPECT_TRUE(dataSet.FieldByName("dob").IsNull());

  // The WorkCountry ShortInt column refuses 200, while -5 fitted Country, so the feed raises
  // EDatabaseError.
  details.WorkCountry = 200;
  EXPECT_THROW(details.FeedDataSet(dataSet), dataset::EDatabaseError);

  dataset::TDataSet missing;
  missing.AddFieldDef("lastName", dataset::TFieldType::String, 255);
  missing.CreateDataSet();
  missing.Append();
  // A dataset that lacks any declared column also fails, so FeedDataSet needs every column it
  // writes.
  EXPECT_THROW(details.FeedDataSet(missing), dataset::EDatabaseError);
}

TEST(PatientDetailsDataSetTest, DatesFeedOnlyDateColumns) {
  dataset::TDataSet dataSet;
  dataSet.AddFieldDef("dob", dataset::TFieldType::DateTime);
  dataSet.CreateDataSet();
  dataSet.Append();
  // A DateTime column is not treated as a date column. Feeding dob into it fails, and FeedField
  // with a date value raises EInvalidCast.
  EXPECT_THROW(TPatientDetails().FeedDataSet(dataSet), dataset::EDatabaseError);
  const json::TDateTime date = json::TDateTime::FromDate(2000, 1, 1);
  EXPECT_THROW(TClientDataSetHelper::FeedField(dataSet, "dob", date), dataset::EInvalidCast);
}

TEST(PatientDetailsSampleTest, UkSampleHasTwoDifferentUkAddressesAndTheFixedBirthday) {
  TExactPatientDetailsUK details;
  details.FillWithFakeData();
  EXPECT_EQ(details.dob.ToIso(), "1977-07-24");
  EXPECT_EQ(details.Id, "33");
  EXPECT_EQ(details.Title, "Mr.");
  ASSERT_EQ(details.homeAddress.size(), 4u);
  ASSERT_EQ(details.workaddress.size(), 4u);
  EXPECT_EQ(details.homeAddress.back(), "UK");
  EXPECT_EQ(details.workaddress.back(), "UK");
  EXPECT_NE(details.homeAddress, details.workaddress);
  // The sample NHS number is exactly nine digits.
  EXPECT_EQ(details.NhsNumber.size(), 9u);
  EXPECT_TRUE(std::all_of(details.NhsNumber.begin(), details.NhsNumber.end(),
                          [](char c) { return c >= '0' && c <= '9'; }));
  EXPECT_FALSE(details.lastName.empty());
  EXPECT_FALSE(details.email.empty());

  TExactPatientDetailsNZ nz;
  const double before = json::TDateTime::Now().Days();
  nz.FillWithFakeData();
  // The NZ card expiry date is no earlier than the moment taken just before the fill.
  EXPECT_GE(nz.CommunityServicesCardExpiryDate.Days(), before);
  EXPECT_EQ(nz.NhiNumber, "NHI Number");
}

TEST(StringDynArrayHelperTest, JoinsAndOnlyEverGrows) {
  EXPECT_EQ(TStringDynArrayHelper::ToString({}, "\r\n"), "");
  EXPECT_EQ(TStringDynArrayHelper::ToString({"a"}, "\r\n"), "a");
  // An empty element still gets a separator on each side.
  EXPECT_EQ(TStringDynArrayHelper::ToString({"a", "", "c"}, ", "), "a, , c");

  struct TCase {
    std::int64_t newSize;
    std::size_t length;
  };
  // SetLength only grows the array. Sizes below the current two, including zero and negative ones,
  // leave it unchanged.
  for (const TCase c : {TCase{3, 3}, TCase{1, 2}, TCase{0, 2}, TCase{-4, 2}}) {
    SCOPED_TRACE(c.newSize);
    TStringDynArray lines = {"one", "two"};
    TStringDynArrayHelper::SetLength(lines, c.newSize);
    EXPECT_EQ(lines.size(), c.length);
    EXPECT_EQ(lines[1], "two");
  }
}

TEST(DynArrayResizerTest, GrowsThroughThePublishedMethodFoundRegardlessOfCase) {
  TExactPatientDetailsNL details;
  details.homeAddress = {"a", "b"};
  // Growth goes through a method named after the property plus SetSize, found regardless of case,
  // as the failure message below shows.
  TDynArrayResizer::GrowProperty("homeAddress", 3, details);
  EXPECT_EQ(details.homeAddress, (TStringDynArray{"a", "b", ""}));
  // A request smaller than the current size does not shrink the array.
  TDynArrayResizer::GrowProperty("HOMEADDRESS", 1, details);
  EXPECT_EQ(details.homeAddress.size(), 3u);
  TDynArrayResizer::GrowProperty("workaddress", 2, details);
  EXPECT_EQ(details.workaddress.size(), 2u);
  TDentalServiceProviderDetails site;
  TDynArrayResizer::GrowProperty("PracticeAddress", 4, site);
  EXPECT_EQ(site.PracticeAddress.size(), 4u);

  try {
    // Title has no such method, so the call raises EPlainError naming both the missing method and
    // the class that was searched.
    TDynArrayResizer::GrowProperty("Title", 2, details);
    FAIL() << "no error";
  } catch (const EPlainError& e) {
    EXPECT_EQ(e.ClassName(), "Exception");
    EXPECT_STREQ(e.what(), "TitleSetSize method was not found in TExactPatientDetailsNL");
  }
}

} // namespace
} // namespace scrivana
