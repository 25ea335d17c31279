#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility> // also for platform/http/http_server.cpp, where it must come before Asio
#include <vector>

namespace scrivana::http {

// One request as received. The target is kept exactly as sent (no decoding); each endpoint
// decodes only what it documents.
struct THttpRequest {
  std::string Method;                                       // the verb as received ("GET")
  std::string Target;                                       // path and query as received
  std::vector<std::pair<std::string, std::string>> Headers; // in the order received
  std::string Body;
  std::string RemoteAddress;

  // The first header of that name, letter case ignored; empty when absent.
  std::string_view Header(std::string_view name) const;
  // The header lines "Name: value" joined with CR LF, no trailing CR LF.
  std::string HeaderLines() const;
  std::string_view Path() const;  // the target up to "?"
  std::string_view Query() const; // the text after the first "?", empty when none
};

// The header fields of an answer, in the order they are sent. A name keeps the letter case it was
// given; lookups ignore letter case. Nothing is checked when a field is added: the server refuses
// the whole answer when it writes it (see THttpServer), so a handler cannot split a header or
// start a new one with what it puts in a value.
class THttpHeaders {
public:
  using TField = std::pair<std::string, std::string>;

  // Appends a field, also when one of that name is already there (repeated fields are sent as
  // repeated lines).
  void Add(std::string_view name, std::string_view value);
  // Gives the first field of that name this value and removes the later ones of that name;
  // appends the field when there is none.
  void Set(std::string_view name, std::string_view value);
  // The value of the first field of that name; nullopt when there is none.
  std::optional<std::string_view> Get(std::string_view name) const;
  void Clear() { FFields.clear(); } // keeps the storage for the next answer

  bool Empty() const { return FFields.empty(); }
  std::size_t Size() const { return FFields.size(); }
  std::vector<TField>::const_iterator begin() const { return FFields.begin(); }
  std::vector<TField>::const_iterator end() const { return FFields.end(); }

  // The fields as "Name: value" lines joined with CR LF, no trailing CR LF (the request log's
  // text of them).
  std::string Lines() const;

  friend bool operator==(const THttpHeaders&, const THttpHeaders&) = default;

private:
  std::vector<TField> FFields;
};

// One answer. ContentType is sent as "Content-Type" when not empty; Headers follow it in their
// order.
struct THttpResponse {
  unsigned Status = 0; // 0: not answered yet
  std::string ContentType;
  THttpHeaders Headers;
  std::string Body;
};

// Why a header field cannot be sent: a name that is not an HTTP token (RFC 9110: letters, digits
// and !#$%&'*+-.^_`|~, at least one), or a value holding CR, LF or NUL. Empty when it can. The
// text names the field but never quotes its value.
std::string HeaderFieldFault(std::string_view name, std::string_view value);

// Called once per request on one of the server's worker threads, several at once.
// Must not throw: the server answers 500 without a body when it does.
class IRequestHandler {
public:
  virtual ~IRequestHandler() = default;
  virtual void Handle(const THttpRequest& request, THttpResponse& response) = 0;
};

struct THttpLimits {
  std::size_t HeaderLimit = 64 * 1024;
  std::uint64_t BodyLimit = 64ull * 1024 * 1024; // over it: 413
  std::chrono::seconds ReadTimeout{30};
  std::chrono::seconds IdleTimeout{60};
  unsigned Threads = 32;
};

} // namespace scrivana::http
