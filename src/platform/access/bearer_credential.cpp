/*
 * Pulls the credential out of a Bearer Authorization header value and checks its shape and length;
 * what it returns is a view into the given text, so that text must outlive it.
 */
#include "platform/access/bearer_credential.h"

#include "platform/text/ascii_text.h"

namespace scrivana::access {

namespace {

constexpr std::string_view Scheme = "Bearer";
constexpr std::size_t MaxCredential = 4096;

bool IsTokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

} // namespace

std::optional<std::string_view> ReadBearerCredential(std::string_view authorization) {
  // The scheme must be followed directly by a space, so a bare "Bearer" or "Bearerabc" gives
  // nothing.
  if (authorization.size() <= Scheme.size() || !text::StartsWithIgnoreCase(authorization, Scheme) ||
      authorization[Scheme.size()] != ' ')
    return std::nullopt;
  std::string_view rest = authorization.substr(Scheme.size());
  while (!rest.empty() && rest.front() == ' ')
    rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ')
    rest.remove_suffix(1);
  std::size_t end = 0;
  while (end < rest.size() && IsTokenCharacter(rest[end]))
    ++end;
  if (end == 0)
    return std::nullopt;
  // After the token characters only "=" may follow, and only up to the end: "abc==" passes, while
  // "abc=d" stops at "d" and is refused.
  std::size_t padding = end;
  while (padding < rest.size() && rest[padding] == '=')
    ++padding;
  if (padding != rest.size() || rest.size() > MaxCredential)
    return std::nullopt;
  return rest;
}

} // namespace scrivana::access
