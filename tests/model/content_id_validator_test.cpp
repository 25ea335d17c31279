/*
 * Checks two things: which content ids are accepted, and the fixed class name and message that
 * each service error kind reports. Both tests are table-driven. Each row goes through the call
 * under test, and SCOPED_TRACE labels any failure with the row's id or class name.
 */
#include "model/content_id_validator.h"
#include "model/model_errors.h"

#include <gtest/gtest.h>

namespace scrivana {
namespace {

TEST(ContentIdValidatorTest, OnlyAsciiLettersDigitsUnderscoreAndHyphen) {
  struct TCase {
    std::string_view id;
    bool valid;
  };
  // The empty id is accepted, and so is a lone hyphen. Spaces, dots, slashes, colons, quotes,
  // escaped high bytes, a leading or trailing newline and an embedded zero byte are all refused.
  const TCase cases[] = {
      {"", true},       {"abc-DEF_123", true},  {"-", true},
      {"ZZ", true},     {"a b", false},         {"lease.pdf", false},
      {"a/b", false},   {"..", false},          {"a:b", false},
      {"a\"b", false},  {"caf\xc3\xa9", false}, {"\xc3\x89", false},
      {"abc\n", false}, {"\nabc", false},       {std::string_view("ab\0c", 4), false},
  };
  // The last row builds its string_view with an explicit length of 4. Built from the literal
  // alone, it would stop at the zero byte and test only "ab", which is valid.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(TContentIdValidator::isValid(c.id), c.valid);
  }
}

// EPlainError reports the class name "Exception" rather than a name of its own. Its message is
// exactly the text it was given, commas and spaces included.
TEST(ErrorKindsTest, EachKindCarriesItsClassNameAndFixedMessage) {
  struct TCase {
    EServiceError error;
    const char* className;
    const char* message;
  };
  // Kinds that take an argument append it to a fixed prefix. In this table, UnknownBuiltInForm is
  // the only one that wraps its argument in double quotes.
  const TCase cases[] = {
      {AlreadyBoundDeviceException(), "AlreadyBoundDeviceException",
       "Device already bound to a session."},
      {AlreadyBoundSessionException(), "AlreadyBoundSessionException",
       "Session already bound to a device."},
      {InvalidSessionException(), "InvalidSessionException", "Invalid session"},
      {InvalidPatientIndexException(), "InvalidPatientIndexException", "Invalid patient index"},
      {DeviceWithNoSessionBoundException(), "DeviceWithNoSessionBoundException",
       "Device not bound to any session."},
      {FormDefinitionNotFound("/srv/app/FormDefs/consent.xml"), "FormDefinitionNotFound",
       "Unable to find form definition /srv/app/FormDefs/consent.xml"},
      {DocToSignNotFound("/srv/app/sessions/1/0/lease"), "DocToSignNotFound",
       "Unable to find the document to be signed /srv/app/sessions/1/0/lease"},
      {UnknownBuiltInForm("xyz"), "UnknownBuiltInForm", "Unknown built in form \"xyz\""},
      {InvalidSignedFormIdOrNotValid(), "InvalidSignedFormIdOrNotValid",
       "Signed PDF is not yet ready or invalid Form id."},
      {UnableToFindSignedFormPDF(), "UnableToFindSignedFormPDF", "Unable to find Signed Form PDF."},
      {InvalidContentId(), "InvalidContentId",
       "Provided content id is not valid. Valid pattern is ^(\\w|\\d|-|_)*$"},
      {ContentIdAlreadyTaken(), "ContentIdAlreadyTaken",
       "Provided content id is already in use in the current patient."},
      {EPlainError("x , y"), "Exception", "x , y"},
  };
  // Each row holds a plain EServiceError value, so the class name and message checked here are the
  // ones carried by that value itself.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.className);
    EXPECT_EQ(c.error.ClassName(), c.className);
    EXPECT_STREQ(c.error.what(), c.message);
  }
}

} // namespace
} // namespace scrivana
