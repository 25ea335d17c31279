/*
 * Checks the registry of built-in form kinds. It covers lookup by id in any letter case, a fresh
 * instance from each TryGetForm, each kind's data class, the class ancestry that rendering relies
 * on, replacement on re-registration, reading data classes by ClassName, and the error from a kind
 * with no PDF renderer. The last test shows the registry exists only while a single
 * TBuiltInFormsManager lives, and that each new one starts empty.
 */
#include "builtin/built_in_form_fp17.h"
#include "builtin/built_in_forms_manager.h"
#include "builtin/builtin_test_support.h"
#include "builtin/cp_fp17_form_data.h"
#include "platform/json/ascii_text.h"
#include "platform/json/class_registry.h"

#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>

namespace scrivana {
namespace {

using test::TBuiltInFormsTest;

TEST_F(TBuiltInFormsTest, FindFormIgnoresLetterCase) {
  struct TCase {
    const char* id;
    bool found;
  };
  // Only whole ids match, in any letter case. A trailing space, an empty id or a prefix of a
  // longer id is not found.
  const TCase cases[] = {
      {"FP17", true},
      {"fp17", true},
      {"Fp17", true},
      {"fp17w", true},
      {"Fp17Pr_En_R6_0416", true},
      {"fp17pr_w_r2_0416", true},
      {"FP18", false},
      {"FP17 ", false},
      {"", false},
      {"FP17PR_EN", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(TBuiltInFormsManager::FindForm(c.id), c.found);
  }
}

TEST_F(TBuiltInFormsTest, EachKindHandsOutItsOwnClassAndDataClass) {
  struct TCase {
    const char* id;
    const char* dataClass;
  };
  const TCase cases[] = {
      {"fp17", "TCPEFixedFormData_FP17"},
      {"fp17w", "TCPEFixedFormData_FP17W"},
      {"fp17pr_en_r6_0416", "TCPEFixedFormData_FP17PR_EN_R6_0416"},
      {"fp17pr_w_r2_0416", "TCPEFixedFormData_FP17PR_W_R2_0416"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.id);
    std::unique_ptr<TBuiltInForm> form;
    ASSERT_TRUE(TBuiltInFormsManager::TryGetForm(c.id, form));
    ASSERT_NE(form, nullptr);
    // Id may keep upper case, so it is lowered before the comparison.
    EXPECT_EQ(json::ToLowerAscii(form->Id()), c.id);
    EXPECT_EQ(form->GetDataClass().Name(), c.dataClass);
    // CreateData builds an object of the class that GetDataClass names.
    const std::unique_ptr<TCPBuiltInFormData> data = form->CreateData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->ClassName(), c.dataClass);
  }
}

TEST_F(TBuiltInFormsTest, TryGetFormGivesAFreshInstanceWhoseIdKeepsItsCase) {
  std::unique_ptr<TBuiltInForm> first, second;
  ASSERT_TRUE(TBuiltInFormsManager::TryGetForm("fp17pr_w_r2_0416", first));
  ASSERT_TRUE(TBuiltInFormsManager::TryGetForm("FP17PR_W_R2_0416", second));
  // Two lookups give two distinct objects. The Id is the registered one in upper case, whatever
  // case was asked for.
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->Id(), "FP17PR_W_R2_0416");
  EXPECT_NE(dynamic_cast<TBuiltInForm_FP17PR_W_R2_0416*>(first.get()), nullptr);

  std::unique_ptr<TBuiltInForm> untouched = std::make_unique<TBuiltInForm_FP17W>();
  TBuiltInForm* const before = untouched.get();
  // A miss returns false and leaves untouched owning the object it already held.
  EXPECT_FALSE(TBuiltInFormsManager::TryGetForm("FP18", untouched));
  EXPECT_EQ(untouched.get(), before) << "a miss leaves the out parameter as it was";
}

// Rendering tells the kinds apart by their ancestry, so it is part of what they are.
TEST_F(TBuiltInFormsTest, KindsDeriveAsTheRenderingExpects) {
  const TBuiltInForm_FP17PR_W_R2_0416 welsh;
  // The FP17PR_W_R2_0416 kind derives from FP17PR_EN_R6_0416 and through it from FP17. FP17W
  // shares only FP17Base with them.
  EXPECT_NE(dynamic_cast<const TBuiltInForm_FP17PR_EN_R6_0416*>(&welsh), nullptr);
  EXPECT_NE(dynamic_cast<const TBuiltInForm_FP17*>(&welsh), nullptr);
  const TBuiltInForm_FP17W fp17w;
  const TBuiltInForm& form = fp17w;
  EXPECT_EQ(dynamic_cast<const TBuiltInForm_FP17*>(&form), nullptr);
  EXPECT_NE(dynamic_cast<const TBuiltInForm_FP17Base*>(&form), nullptr);

  // The data classes follow the same lines: the W_R2 data inherits FP17's data, EN_R6's data does
  // not inherit FP17W's, and FP17W's data is form data.
  EXPECT_TRUE(TCPEFixedFormData_FP17PR_W_R2_0416::StaticClassInfo().InheritsFrom(
      TCPEFixedFormData_FP17::StaticClassInfo()));
  EXPECT_FALSE(TCPEFixedFormData_FP17PR_EN_R6_0416::StaticClassInfo().InheritsFrom(
      TCPEFixedFormData_FP17W::StaticClassInfo()));
  EXPECT_TRUE(
      TCPEFixedFormData_FP17W::StaticClassInfo().InheritsFrom(TCPFormData::StaticClassInfo()))
      << "the form manager accepts only form data";
}

// A kind whose id differs from FP17's only in letter case.
class TLowerCaseFP17 : public TBuiltInForm_FP17 {
public:
  static std::string ClassId() { return "fp17"; }
  std::string Id() const override { return ClassId(); }
};

TEST_F(TBuiltInFormsTest, RegisteringAnIdThatDiffersOnlyInCaseReplacesTheFirst) {
  // Registering it replaces the FP17 kind, so "FP17" now yields TLowerCaseFP17 with its own
  // lower-case Id.
  TBuiltInFormsManager::RegisterForm(TBuiltInFormClass::Of<TLowerCaseFP17>());
  std::unique_ptr<TBuiltInForm> form;
  ASSERT_TRUE(TBuiltInFormsManager::TryGetForm("FP17", form));
  EXPECT_NE(dynamic_cast<TLowerCaseFP17*>(form.get()), nullptr);
  EXPECT_EQ(form->Id(), "fp17");
}

TEST_F(TBuiltInFormsTest, DataClassesAreReadByClassName) {
  const json::TJson posted = json::ParseText(
      R"({"ClassName":"TCPEFixedFormData_FP17W","under_18":true,"Completion_date":"2016-05-03"})");
  // ReadNewObject builds the class named by ClassName. The members under_18 and Completion_date
  // land in Funder_18_years and Fcompletion_date.
  const std::unique_ptr<json::TPersistent> object = json::ReadNewObject(posted);
  const auto* data = dynamic_cast<const TCPEFixedFormData_FP17W*>(object.get());
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->Funder_18_years);
  EXPECT_EQ(data->Fcompletion_date, json::TDateTime::FromDate(2016, 5, 3));
  for (const char* name : {"TCPEFixedFormData_FP17", "TCPEFixedFormData_FP17PR_EN_R6_0416",
                           "TCPEFixedFormData_FP17PR_W_R2_0416", "TRawValuePairs"})
    EXPECT_NE(json::TClassRegistry::Find(name), nullptr) << name;
}

// A kind without a renderer of its own.
class TFormWithoutPdf : public TBuiltInForm {
public:
  // There is no CreatePDF override, so the test calls the inherited one.
  std::string Id() const override { return "NOPDF"; }
  void AddBuiltInFormToContentXML(pugi::xml_node, const TCPContentForm&, TRawValuePairs*,
                                  const TSQLContentSession&, const TPatient&, bool) override {}
  void FeedFrom(std::string_view, TFormDataExchange&) override {}
  TCPBuiltInFormDataClass GetDataClass() const override {
    return TCPEFixedFormData_FP17::StaticClassInfo();
  }
};

TEST_F(TBuiltInFormsTest, CreatePDFOfAKindWithoutARendererIsAnErrorOfItsOwn) {
  TFormWithoutPdf form;
  const TCPEFixedFormData_FP17 data;
  std::ostringstream out;
  try {
    // It throws EBuiltInFormPDFNotAvailable naming the id, and the test checks that nothing was
    // written to out.
    form.CreatePDF(data, "/nonexistent", out);
    ADD_FAILURE() << "CreatePDF returned";
  } catch (const EBuiltInFormPDFNotAvailable& e) {
    EXPECT_EQ(e.ClassName(), "EBuiltInFormPDFNotAvailable");
    EXPECT_STREQ(e.what(),
                 "PDF creation of the built-in form \"NOPDF\" is not available in this build");
  }
  EXPECT_TRUE(out.str().empty());
}

TEST(BuiltInFormsManagerTest, ExistsOnceAndOnlyWhileItLives) {
  // Without a live manager, every lookup throws std::logic_error.
  EXPECT_THROW(TBuiltInFormsManager::FindForm("FP17"), std::logic_error);
  {
    TBuiltInFormsManager manager;
    // Creating a second manager while one lives also throws.
    EXPECT_THROW(TBuiltInFormsManager second, std::logic_error);
    EXPECT_FALSE(TBuiltInFormsManager::FindForm("FP17")) << "a new registry starts empty";
    TBuiltInFormsManager::RegisterForm(TBuiltInFormClass::Of<TBuiltInForm_FP17>());
    EXPECT_TRUE(TBuiltInFormsManager::FindForm("FP17"));
  }
  // Destroying the manager ends the registry. A new manager starts empty again, without the form
  // registered before.
  EXPECT_THROW(TBuiltInFormsManager::FindForm("FP17"), std::logic_error);
  TBuiltInFormsManager again;
  EXPECT_FALSE(TBuiltInFormsManager::FindForm("FP17"));
}

} // namespace
} // namespace scrivana
