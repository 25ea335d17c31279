#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace scrivana::json {

using TJson = nlohmann::ordered_json;

// The wire form of a floating-point number: the shortest text of at most 15 significant digits,
// fixed notation for decimal exponents from -5 to 14 and "dE±x" outside ("1E-6", "1.5E15"),
// "." as the decimal separator whatever the locale; 0 (and -0) is "0". NaN and the infinities,
// which JSON cannot carry, are written as 0.
std::string FormatNumber(double value);

// Compact JSON text of a document: strings, integers and literals exactly as nlohmann writes
// them, floating-point numbers by FormatNumber, members in stored order (duplicates included).
std::string Dump(const TJson& value);

} // namespace scrivana::json
