/*
 * Turns a request into a JSON array of input arguments, one per declared In parameter.
 * DecodeArguments picks the source: a JSON array body, a JSON array in the query (raw or
 * percent-encoded), or name=value query pairs. It then checks each value against its parameter's
 * kind with Accepts. RawJson parameters get their element's exact text, cut from the array text by
 * SplitArrayElements, or their query text once it parses. Problems surface as EArgumentError with
 * a one-based argument number.
 */
#include "platform/rest/detail/argument_decoding.h"

#include "platform/rest/detail/parsing.h"
#include "platform/rest/url_decode.h"
#include "platform/text/ascii_text.h"

#include <cstdint>
#include <limits>
#include <string>

namespace scrivana::rest::detail {

namespace {

using nlohmann::json;

constexpr std::string_view NotAnArrayText = "The arguments must be a JSON array";

// Example: (2, 3) gives "Expected 2 arguments, got 3"; the singular is used only when exactly one
// is expected.
std::string ArgumentCountText(std::size_t expected, std::size_t got) {
  std::string text = "Expected ";
  text += std::to_string(expected);
  text += expected == 1 ? " argument, got " : " arguments, got ";
  text += std::to_string(got);
  return text;
}

std::string_view KindRule(TValueKind kind) {
  switch (kind) {
  case TValueKind::Integer:
    return "must be a 32-bit integer";
  case TValueKind::Cardinal:
    return "must be a 32-bit unsigned integer";
  case TValueKind::Boolean:
    return "must be true or false";
  case TValueKind::Text:
    return "must be a string";
  case TValueKind::Object:
    return "must be a JSON object";
  case TValueKind::Array:
    return "must be a JSON array";
  case TValueKind::Any:
  case TValueKind::RawJson:
    break;
  }
  return "must be a JSON value";
}

// index is zero-based and the text counts from one: index 0, parameter "name", problem "must be a
// string" gives "Argument 1 (name) must be a string".
EArgumentError ArgumentError(std::size_t index, const TParamInfo& param, std::string_view problem) {
  std::string text = "Argument ";
  text += std::to_string(index + 1);
  text += " (";
  text += param.Name;
  text += ") ";
  text += problem;
  return EArgumentError(text);
}

// Only the four whitespace characters JSON allows between tokens.
bool IsJsonBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view TrimJsonBlanks(std::string_view text) {
  while (!text.empty() && IsJsonBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsJsonBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

// The text of each element of a JSON array that nlohmann has already accepted. nlohmann keeps no
// positions, and only the element boundaries are needed: commas outside strings at depth one.
std::vector<std::string_view> SplitArrayElements(std::string_view text) {
  // A leading byte order mark is dropped so that text[0] is the opening bracket, which the loop
  // skips by starting at index 1.
  constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, ByteOrderMark.size()) == ByteOrderMark)
    text.remove_prefix(ByteOrderMark.size());
  text = TrimJsonBlanks(text);
  std::vector<std::string_view> elements;
  // start is the first byte of the current element; the opening bracket is assumed at index 0
  // because the text already parsed as an array.
  std::size_t start = 1;
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // A backslash skips the escaped character, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      // The bracket met at depth zero closes the array itself. The last element is kept only if
      // non-empty, so "[]" gives no elements and "[1, [2,3], "a,b"]" gives 1, [2,3] and "a,b".
      if (depth-- == 0) {
        const std::string_view last = TrimJsonBlanks(text.substr(start, i - start));
        if (!last.empty())
          elements.push_back(last);
        break;
      }
    } else if (c == ',' && depth == 0) {
      // Commas inside nested values or strings never reach here, because depth or inString
      // excludes them.
      elements.push_back(TrimJsonBlanks(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return elements;
}

// The value an argument takes when the query names it without a value, or not at all: zero, false,
// an empty string, object or array, the text null for RawJson, and JSON null for Any.
json EmptyValue(TValueKind kind) {
  switch (kind) {
  case TValueKind::Integer:
  case TValueKind::Cardinal:
    return 0;
  case TValueKind::Boolean:
    return false;
  case TValueKind::Text:
    return "";
  case TValueKind::Object:
    return json::object();
  case TValueKind::Array:
    return json::array();
  case TValueKind::RawJson:
    return "null";
  case TValueKind::Any:
    break;
  }
  return nullptr;
}

bool Accepts(TValueKind kind, const json& value) {
  switch (kind) {
  case TValueKind::Integer:
    // nlohmann stores non-negative integers as unsigned, so both forms are range-checked against
    // int32. Floats fail both tests: 2147483648 and 1.0 are refused.
    if (value.is_number_unsigned())
      return value.get<std::uint64_t>() <=
             static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    return value.is_number_integer() &&
           value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
           value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
  case TValueKind::Cardinal:
    if (value.is_number_unsigned())
      return value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
    return value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
           value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
  case TValueKind::Boolean:
    return value.is_boolean();
  case TValueKind::Text:
  // RawJson arguments have already been replaced by their text, so a string is what is expected
  // here.
  case TValueKind::RawJson:
    return value.is_string();
  case TValueKind::Object:
    return value.is_object();
  case TValueKind::Array:
    return value.is_array();
  case TValueKind::Any:
    break;
  }
  return true;
}

// Dumping a JSON string throws type_error on invalid UTF-8, and that throw serves as the check.
bool IsUtf8(const std::string& text) {
  try {
    (void)json(text).dump();
    return true;
  } catch (const json::type_error&) {
    return false;
  }
}

// One decoded argument of the name=value query form.
json ValueFromText(std::size_t index, const TParamInfo& param, const std::string& text) {
  // An empty value, from "name=" or a bare "name", gives the kind's empty value rather than an
  // error.
  if (text.empty())
    return EmptyValue(param.Kind);
  switch (param.Kind) {
  case TValueKind::Integer:
    // Only the syntax is checked here; DecodeArguments checks the range later through Accepts. For
    // example, "3000000000" for an Integer parses here and is refused there.
    if (const auto number = ParseWholeNumber<std::int64_t>(text))
      return *number;
    break;
  case TValueKind::Cardinal:
    if (const auto number = ParseWholeNumber<std::uint64_t>(text))
      return *number;
    break;
  case TValueKind::Boolean:
    // Booleans take true or false in any case, or 1 and 0.
    if (text::EqualsIgnoreCase(text, "true") || text == "1")
      return true;
    if (text::EqualsIgnoreCase(text, "false") || text == "0")
      return false;
    break;
  case TValueKind::Text:
    if (!IsUtf8(text))
      throw ArgumentError(index, param, "is not valid UTF-8");
    return text;
  case TValueKind::Object:
  case TValueKind::Array:
    return ParseJson(text);
  case TValueKind::RawJson:
    (void)ParseJson(text);
    return text;
  case TValueKind::Any:
    // Any becomes JSON when the text parses and plain text otherwise: 42 becomes a number, abc a
    // string.
    try {
      return ParseJson(text);
    } catch (const EArgumentError&) {
      if (!IsUtf8(text))
        throw ArgumentError(index, param, "is not valid UTF-8");
      return text;
    }
  }
  // Reached when a number or boolean text does not parse, for example "-1" for a Cardinal or "yes"
  // for a Boolean.
  throw ArgumentError(index, param, KindRule(param.Kind));
}

json ArgumentsFromArray(const std::vector<TParamInfo>& inputs, std::string_view text) {
  json arguments = ParseJson(text);
  if (!arguments.is_array())
    throw EArgumentError(std::string(NotAnArrayText));
  // The array length must match exactly; no argument is optional in this form.
  if (arguments.size() != inputs.size())
    throw EArgumentError(ArgumentCountText(inputs.size(), arguments.size()));
  std::vector<std::string_view> elements;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].Kind != TValueKind::RawJson)
      continue;
    // The array text is split only when some parameter is RawJson, and at most once per call.
    if (elements.empty())
      elements = SplitArrayElements(text);
    // The parsed value is replaced by its element's exact text.
    arguments[i] = std::string(elements.at(i));
  }
  return arguments;
}

json ArgumentsFromPairs(const std::vector<TParamInfo>& inputs, std::string_view query) {
  json arguments = json::array();
  for (const TParamInfo& param : inputs)
    arguments.push_back(EmptyValue(param.Kind));
  // given makes the first occurrence of a name win; later pairs with the same name are ignored.
  std::vector<bool> given(inputs.size(), false);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t equals = pair.find('=');
    // Names match ignoring case. A pair whose name matches no parameter is ignored.
    const std::string name = UrlDecode(pair.substr(0, equals), true);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (given[i] || !text::EqualsIgnoreCase(inputs[i].Name, name))
        continue;
      const std::string value = equals == std::string_view::npos
                                    ? std::string()
                                    : UrlDecode(pair.substr(equals + 1), true);
      arguments[i] = ValueFromText(i, inputs[i], value);
      given[i] = true;
      break;
    }
  }
  return arguments;
}

} // namespace

json DecodeArguments(const std::vector<TParamInfo>& inputs, std::string_view body,
                     std::string_view query) {
  json arguments = json::array();
  // A body takes precedence over the query. With no body and no inputs, the query is ignored and
  // the empty array stands.
  if (!body.empty())
    arguments = ArgumentsFromArray(inputs, body);
  else if (query.starts_with('[') || text::StartsWithIgnoreCase(query, "%5B"))
    arguments = ArgumentsFromArray(inputs, UrlDecode(query, false));
  else if (!inputs.empty())
    arguments = ArgumentsFromPairs(inputs, query);
  // Every source ends here, and each argument is checked against its kind, the empty defaults
  // included.
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (!Accepts(inputs[i].Kind, arguments[i]))
      throw ArgumentError(i, inputs[i], KindRule(inputs[i].Kind));
  return arguments;
}

} // namespace scrivana::rest::detail
