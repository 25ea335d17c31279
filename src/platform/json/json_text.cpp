/*
 * Produces the compact JSON text for the wire. FormatNumber takes the digits and exponent from
 * to_chars' scientific form, strips trailing zeros, and lays them out again in fixed or "E"
 * notation. Dump walks the document recursively, routing floating-point numbers through
 * FormatNumber and leaving every other scalar to nlohmann's own dump.
 */
#include "platform/json/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace scrivana::json {

std::string FormatNumber(double value) {
  if (value == 0 || !std::isfinite(value))
    return "0";
  // 15 significant digits, then trailing zeros dropped: the shortest text that keeps them.
  char buffer[64];
  const auto check = [](std::to_chars_result result) {
    if (result.ec != std::errc())
      throw std::length_error("the text of a number does not fit its buffer");
    return result;
  };
  // A precision of 14 after the point gives 15 significant digits.
  auto result = check(
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14));
  // Near the largest double, 15 digits can round up past it; the shortest exact form cannot.
  if (double back = 0;
      std::from_chars(buffer, result.ptr, back).ec != std::errc() || !std::isfinite(back))
    result =
        check(std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific));
  std::string_view scientific(buffer, std::size_t(result.ptr - buffer));
  const std::size_t ePos = scientific.find('e');
  const int exponent = std::atoi(std::string(scientific.substr(ePos + 1)).c_str());
  std::string digits;
  const bool negative = scientific.front() == '-';
  for (char c : scientific.substr(0, ePos))
    if (c >= '0' && c <= '9')
      digits += c;
  // Keeps at least one digit, so "1.00000000000000e+00" becomes "1".
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();

  std::string text = negative ? "-" : "";
  // Example: 1.5e15 has exponent 15 and digits "15", which writes "1.5E15".
  if (exponent < -5 || exponent >= 15) {
    text += digits.front();
    if (digits.size() > 1) {
      text += '.';
      text.append(digits, 1);
    }
    text += 'E';
    text += std::to_string(exponent);
  } else if (exponent < 0) {
    text += "0.";
    text.append(std::size_t(-exponent - 1), '0');
    text += digits;
  } else {
    // Example: 123.45 has exponent 2, so 3 integral digits and "123.45". 1200 has digits "12",
    // which are padded to "1200".
    const std::size_t integral = std::size_t(exponent) + 1;
    if (digits.size() <= integral) {
      text += digits;
      text.append(integral - digits.size(), '0');
    } else {
      text.append(digits, 0, integral);
      text += '.';
      text.append(digits, integral);
    }
  }
  return text;
}

namespace {

void DumpTo(const TJson& value, std::string& out) {
  switch (value.type()) {
  case TJson::value_t::object: {
    out += '{';
    bool first = true;
    for (const auto& [name, member] : value.get_ref<const TJson::object_t&>()) {
      if (!first)
        out += ',';
      first = false;
      // Dumping the name as a JSON string quotes and escapes it.
      out += TJson(name).dump();
      out += ':';
      DumpTo(member, out);
    }
    out += '}';
    break;
  }
  case TJson::value_t::array: {
    out += '[';
    bool first = true;
    for (const TJson& element : value) {
      if (!first)
        out += ',';
      first = false;
      DumpTo(element, out);
    }
    out += ']';
    break;
  }
  case TJson::value_t::number_float:
    out += FormatNumber(value.get<double>());
    break;
  default:
    out += value.dump();
    break;
  }
}

} // namespace

std::string Dump(const TJson& value) {
  std::string out;
  DumpTo(value, out);
  return out;
}

} // namespace scrivana::json
