#pragma once

#include "platform/json/published.h"

#include <optional>
#include <string>
#include <string_view>

// Amounts as text in the host's default number format: no thousands separator, the decimal
// separator of the environment's locale, at most four decimals, no trailing zeros.
namespace scrivana {

// "." until SetHostDecimalSeparator is called.
const std::string& HostDecimalSeparator();
// Start-up only (it is read without a lock afterwards); RegisterFP17BuiltInForms sets the
// separator of the locale the environment names. An empty separator is refused.
void SetHostDecimalSeparator(std::string separator);

// "102.8" for 102.8 with ".", "-0,5" for -0.5 with ",", "3" for 3.
std::string FormatCurrency(json::TCurrency value, std::string_view decimalSeparator);
// An optional sign, digits and at most one decimal separator followed by digits (more than four
// decimals are rounded half away from zero). Empty for any other text or an amount out of range.
std::optional<json::TCurrency> TryParseCurrency(std::string_view text,
                                                std::string_view decimalSeparator);

} // namespace scrivana
