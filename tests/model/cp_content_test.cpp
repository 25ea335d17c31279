/*
 * Tests the content model: the variable name that keys a content item, JSON writing and reading of
 * forms and documents to sign, deep copying through Assign, and lookup of registered classes by
 * name. Writing with the second argument true puts a ClassName member first. ReadNewObject then
 * uses that member to choose which class to build.
 */
#include "model/cp_content.h"
#include "model/model_registration.h"
#include "platform/json/class_registry.h"
#include "platform/json/object_json.h"

#include <gtest/gtest.h>

namespace scrivana {
namespace {

TEST(CPContentTest, VariableNameIsTheTypeNameAndTheId) {
  TCPContentForm form;
  form.id = "consent";
  EXPECT_EQ(form.GetVariableName(), "form:consent");
  TCPContentPDFToSign document;
  document.docType = TCPDocumentType::dtSign;
  document.id = "abc";
  EXPECT_EQ(document.GetVariableName(), "doctosign:abc");

  // Name lookup ignores case but needs the whole name. "FORM" matches, while "forms" with an extra
  // letter gives no value.
  EXPECT_EQ(DocumentTypeOfName("DocToSign"), TCPDocumentType::dtSign);
  EXPECT_EQ(DocumentTypeOfName("FORM"), TCPDocumentType::dtForm);
  EXPECT_EQ(DocumentTypeOfName("forms"), std::nullopt);
}

TEST(CPContentTest, FormJsonLeavesOutAbsentSignParametersAndKeepsGivenOnes) {
  TCPContentForm form;
  form.id = "consent";
  form.displayName = "Consent";
  // An absent signParams is left out entirely rather than written as null. docType is written as
  // its number, here 0 for dtForm.
  EXPECT_EQ(json::WriteObjectText(form, true),
            R"({"ClassName":"TCPContentForm","isBuiltIn":false,"docType":0,"id":"consent",)"
            R"("displayName":"Consent","mediaType":""})");

  TCPContentForm read;
  // The reader accepts docType as the enumerator name and takes members in any order. The writer
  // still emits its own fixed order, with signParams after isBuiltIn and docType as a number.
  json::ReadObject(json::ParseText(R"({"signParams":{"template":"consent_a5.rtm"},
                                       "isBuiltIn":true,"docType":"dtForm","id":"c"})"),
                   read);
  ASSERT_TRUE(read.signParams);
  EXPECT_EQ(json::WriteObjectText(read, true),
            R"({"ClassName":"TCPContentForm","isBuiltIn":true,)"
            R"("signParams":{"template":"consent_a5.rtm"},"docType":0,"id":"c",)"
            R"("displayName":"","mediaType":""})");
}

TEST(CPContentTest, DocumentJsonWritesBoxesInTheirOwnForm) {
  TCPContentPDFToSign document;
  document.docType = TCPDocumentType::dtSign;
  document.id = "lease";
  // The box fields are, in order, page, left, top, width, height, title and required, as the
  // written member names show. Fractional coordinates survive the round trip unchanged.
  document.SignatureBoxes = {{2, 12.5, 700, 150.25, 40, "Patient", true}};
  const std::string text = json::WriteObjectText(document, true);
  EXPECT_EQ(text, R"({"ClassName":"TCPContentPDFToSign","SignatureBoxes":[{"page":2,"left":12.5,)"
                  R"("top":700,"width":150.25,"height":40,"title":"Patient","required":true}],)"
                  R"("Signed":false,"docType":1,"id":"lease","displayName":"","mediaType":""})");
  TCPContentPDFToSign read;
  json::ReadObject(json::ParseText(text), read);
  EXPECT_EQ(read.SignatureBoxes, document.SignatureBoxes);
  EXPECT_EQ(read.docType, TCPDocumentType::dtSign);
}

TEST(CPContentTest, RefusesDocumentTypesAndBoxesItCannotRead) {
  // Each text fails for a different reason: a number outside the enumeration, an unknown name, a
  // name given as digits, a page that is not a number, boxes given as an object instead of an
  // array, and an array element that is not an object.
  for (const char* text : {R"({"docType":2})", R"({"docType":"dtOther"})", R"({"docType":"0"})",
                           R"({"SignatureBoxes":[{"page":"x"}]})", R"({"SignatureBoxes":{}})",
                           R"({"SignatureBoxes":[1]})"}) {
    SCOPED_TRACE(text);
    TCPContentPDFToSign document;
    EXPECT_THROW(json::ReadObject(json::ParseText(text), document), json::EJsonReadError);
  }
}

TEST(CPContentTest, AssignCopiesEachLevelAndOwnsItsCopies) {
  TCPContentForm source;
  source.id = "a";
  source.displayName = "A";
  source.mediaType = "application/xml";
  source.isBuiltIn = true;
  TCPSignParameters params;
  params.template_ = "t.rtm";
  // SetSignParams stores its own copy, so changing params afterwards leaves the form untouched.
  source.SetSignParams(params);
  params.template_ = "changed";
  EXPECT_EQ(source.signParams->template_, "t.rtm");

  TCPContentForm target;
  target.Assign(source);
  ASSERT_TRUE(target.signParams);
  // Assign gives the target a separate signParams object with equal content rather than sharing
  // the source's pointer.
  EXPECT_NE(target.signParams.get(), source.signParams.get());
  EXPECT_EQ(json::WriteObjectText(target), json::WriteObjectText(source));

  TCPContentForm none;
  // Assigning from a form without signParams clears the target's signParams instead of keeping the
  // old value.
  target.Assign(none);
  EXPECT_FALSE(target.signParams);

  TCPContentPDFToSign document;
  // A document to sign accepts the shared content members from a form. Sign parameters are not
  // content, so assigning a form to them raises EConvertError.
  document.Assign(source);
  EXPECT_EQ(document.id, "a");
  EXPECT_THROW(params.Assign(source), json::EConvertError);
}

TEST(CPContentTest, RegisteredClassesAreReadFromTheirClassName) {
  // Registration must run first, or the registry lookups below and ReadNewObject would find no
  // class.
  RegisterModelClasses();
  for (const char* name :
       {"TPatientDetails", "TExactPatientDetailsBase", "TExactPatientDetails",
        "TExactPatientDetailsUK", "TExactPatientDetailsNZ", "TExactPatientDetailsAus",
        "TExactPatientDetailsEire", "TExactPatientDetailsNL", "TDentalServiceProviderDetails",
        "TCPContent", "TCPContentForm", "TCPContentPDFToSign", "TRawValuePairs",
        "TFormDataExchange"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(json::TClassRegistry::Find(name), nullptr);
  }
  auto object = json::ReadNewObject(json::ParseText(R"({"ClassName":"TCPContentPDFToSign",
      "SignatureBoxes":[{"page":1}],"id":"x"})"));
  auto* document = dynamic_cast<TCPContentPDFToSign*>(object.get());
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->SignatureBoxes.size(), 1u);

  // TRawValuePairs writes its pairs back as plain members after ClassName, so an arbitrary member
  // survives the round trip.
  auto pairs = json::ReadNewObject(json::ParseText(R"({"ClassName":"TRawValuePairs","a":"1"})"));
  EXPECT_EQ(json::WriteObjectText(*pairs, true), R"({"ClassName":"TRawValuePairs","a":"1"})");
}

} // namespace
} // namespace scrivana
