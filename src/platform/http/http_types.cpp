#include "platform/http/http_types.h"

#include "platform/text/ascii_text.h"

namespace scrivana::http {

std::string_view THttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (text::EqualsIgnoreCase(key, name)) {
      return value;
    }
  }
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
  return target.substr(0, target.find('?'));
}

std::string_view THttpRequest::Query() const {
  const std::string_view target = Target;
  const auto mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

} // namespace scrivana::http
