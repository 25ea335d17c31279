/*
 * Checks that Windows locale identifiers map to ICU locale names. Zero, negative and unknown
 * identifiers map to an empty name, and DecimalSeparator then falls back to ICU's default locale.
 */
#include "platform/locale/locale_format.h"

#include <gtest/gtest.h>
#include <string_view>
#include <unicode/locid.h>

namespace scrivana::locale {
namespace {

TEST(LocaleFormatTest, MapsWindowsIdentifiersToIcuLocales) {
  struct TCase {
    std::int32_t id;
    std::string_view name;
  };
  const TCase cases[] = {{2057, "en_GB"}, {1033, "en_US"}, {1031, "de_DE"},
                         {0, ""},         {-5, ""},        {0x7ffffff0, ""}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(LocaleNameOfId(c.id), c.name);
  }
}

TEST(LocaleFormatTest, DecimalSeparatorFollowsTheLocale) {
  struct TCase {
    std::int32_t id;
    std::string_view separator;
  };
  const TCase cases[] = {{2057, "."}, {1033, "."}, {1031, ","}, {1036, ","}, {1043, ","}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(DecimalSeparator(c.id), c.separator);
  }
}

TEST(LocaleFormatTest, UnknownIdentifiersFallBackToTheDefaultLocale) {
  UErrorCode status = U_ZERO_ERROR;
  // The default is saved and set to de_DE, whose comma differs from the English point, so the
  // fallback can be seen. It is restored at the end so that later tests keep the earlier default.
  const icu::Locale previous = icu::Locale::getDefault();
  icu::Locale::setDefault(icu::Locale("de_DE"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(DecimalSeparator(0), ",");
  EXPECT_EQ(DecimalSeparator(0x7ffffff0), ",");
  EXPECT_EQ(DecimalSeparator(2057), ".");
  icu::Locale::setDefault(previous, status);
}

} // namespace
} // namespace scrivana::locale
