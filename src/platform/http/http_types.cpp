/*
 * Implements the request accessors, the answer's header list and the check of one header field
 * before it is written. Every lookup walks the fields in order and compares names with ASCII case
 * folding, so the first match wins. Set keeps the position of the first match and drops the later
 * ones. HeaderFieldFault gives the reason a field cannot be written, or an empty string when it
 * can.
 */
#include "platform/http/http_types.h"

#include "platform/text/ascii_text.h"

#include <algorithm>

namespace scrivana::http {

std::string_view THttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (text::EqualsIgnoreCase(key, name)) {
      return value;
    }
  }
  // An absent header and one sent with an empty value both give an empty view.
  return {};
}

std::string THttpRequest::HeaderLines() const {
  std::string lines;
  for (const auto& [key, value] : Headers) {
    if (!lines.empty()) {
      lines += "\r\n";
    }
    lines.append(key).append(": ").append(value);
  }
  return lines;
}

std::string_view THttpRequest::Path() const {
  const std::string_view target = Target;
  // With no '?', find gives npos and substr takes the whole target: "/a?b" gives "/a", and "/a"
  // stays "/a".
  return target.substr(0, target.find('?'));
}

std::string_view THttpRequest::Query() const {
  const std::string_view target = Target;
  const auto mark = target.find('?');
  // Only the first '?' splits, so "/a?b?c" gives the query "b?c"; a trailing '?' gives an empty
  // query, the same as no '?'.
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

void THttpHeaders::Add(std::string_view name, std::string_view value) {
  FFields.emplace_back(name, value);
}

void THttpHeaders::Set(std::string_view name, std::string_view value) {
  const auto same = [name](const TField& field) {
    return text::EqualsIgnoreCase(field.first, name);
  };
  const auto first = std::find_if(FFields.begin(), FFields.end(), same);
  if (first == FFields.end()) {
    Add(name, value);
    return;
  }
  first->second.assign(value);
  // Later fields of that name are removed while the others keep their order, and the first keeps
  // its own letter case: setting "A" to 9 in [A:1, B:2, a:3] gives [A:9, B:2].
  FFields.erase(std::remove_if(first + 1, FFields.end(), same), FFields.end());
}

std::optional<std::string_view> THttpHeaders::Get(std::string_view name) const {
  for (const auto& [key, value] : FFields) {
    if (text::EqualsIgnoreCase(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

std::string THttpHeaders::Lines() const {
  std::string lines;
  for (const auto& [key, value] : FFields) {
    if (!lines.empty()) {
      lines += "\r\n";
    }
    lines.append(key).append(": ").append(value);
  }
  return lines;
}

namespace {

constexpr bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  // These are the punctuation marks allowed besides letters and digits; NUL and every byte above
  // 0x7F fail both tests.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The name as it may appear in a log line: printable ASCII as it is, every other byte as \xHH.
std::string Printable(std::string_view name) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, so a name that holds the text "\x41" cannot pass for an
    // escaped byte in the log; a line feed shows as "\x0A".
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      text += c;
    } else {
      text += "\\x";
      text += Hex[byte >> 4];
      text += Hex[byte & 0xF];
    }
  }
  return text;
}

} // namespace

std::string HeaderFieldFault(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar)) {
    return "the header name \"" + Printable(name) + "\" is not an HTTP token";
  }
  // The length of 3 is given because the literal's NUL would otherwise end the set after two
  // characters.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    // The name is quoted as it is because it has passed the token test, which admits only
    // printable characters.
    return "the value of the header \"" + std::string(name) + "\" holds CR, LF or NUL";
  }
  return {};
}

} // namespace scrivana::http
