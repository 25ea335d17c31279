#pragma once

#include "platform/errors/service_error.h"
#include "platform/http/http_types.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::rest {

// The answer of a method that sends a file, its own status or its own content type. One with
// neither a ContentType nor Headers is "no custom answer": the call answers 200 with its result
// array, Content and Status unused. An empty ContentType with Headers sends the JSON content type.
struct TServiceCustomAnswer {
  std::string ContentType;
  http::THttpHeaders Headers; // sent after Content-Type, in their order
  std::string Content;
  unsigned Status = 0; // 0 means 200

  bool Empty() const { return ContentType.empty() && Headers.Empty(); }
};

// Raised when the arguments of a call cannot be read (wrong count, wrong JSON type, unknown
// "ClassName"). Answered with a 400 error body; the method has changed nothing.
class EArgumentError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Raised when the server has no room for a call now (the threads that run calls of its kind are
// busy and their queue is full). Answered 503 with the error body and "Retry-After: " + the
// seconds; the call has done nothing, so the client may send it again as it stands.
class EServiceUnavailable : public std::runtime_error {
public:
  EServiceUnavailable(const std::string& text, unsigned retryAfterSeconds)
      : std::runtime_error(text), FRetryAfter(retryAfterSeconds) {}
  unsigned RetryAfterSeconds() const { return FRetryAfter; }

private:
  unsigned FRetryAfter;
};

// Runs a call (a method or endpoint with everything it does) on the router's behalf, for
// example on a bounded pool of threads, and returns once it has ended, throwing what it threw.
// Throws EServiceUnavailable, without running it, when there is no room for it now.
using TCallRunner = std::function<void(const std::function<void()>& call)>;

// What an input parameter accepts. Integer and Cardinal are 32-bit, as on the wire of every
// client: a JSON integer in [-2^31, 2^31) or [0, 2^32). RawJson accepts any JSON value and hands
// it to the method as a JSON string holding the value's text exactly as sent, so that a reader
// that needs member order and repeated member names (name/value pair objects) still sees them.
enum class TValueKind { Integer, Cardinal, Boolean, Text, Object, Array, Any, RawJson };
enum class TParamDirection { In, Out };

struct TParamInfo {
  std::string Name; // matched regardless of letter case for name=value query arguments
  TParamDirection Direction = TParamDirection::In;
  TValueKind Kind = TValueKind::Any;
};

// What a method gives back: the JSON text of an array holding the out parameters in declared
// order followed by the function result, if any ("[]" for neither), or a custom answer. The
// values travel as text so that a writer can keep member order and repeated member names.
struct TCallResult {
  std::string Values = "[]";
  std::optional<TServiceCustomAnswer> Custom;
};

// Called with the input arguments only, in declared order, already checked against the kinds of
// the parameter list. Runs on HTTP worker threads, several at once. Services are described with
// TServiceBinder (platform/rest/service_binding.h), which writes these from C++ signatures.
using TMethodHandler = std::function<TCallResult(const nlohmann::json& inputs)>;

struct TMethodInfo {
  std::string Name;
  std::vector<TParamInfo> Params; // every parameter, in and out, in declared order
  TMethodHandler Handler;
};

struct TServiceInfo {
  std::string UrlName; // "SessionManager"
  std::vector<TMethodInfo> Methods;
};

// Record REST access to one table of the object store.
struct TTableAccess {
  std::string UrlName; // matched regardless of letter case: "device"
  std::string Table;   // the store's table name: "Device"
  // Turns a posted body into the stored members; throws EArgumentError for a body it refuses.
  std::function<nlohmann::ordered_json(const nlohmann::json& body)> Normalize;
  // Turns stored members into the answered object (computed members added, write-only removed).
  std::function<nlohmann::ordered_json(const nlohmann::ordered_json& stored)> Present;
  // Puts back, after Normalize, the members only the service writes (names of files it stored,
  // hashes of secrets), whatever the body said: stored is the record as it was before a PUT,
  // null for a POST. May throw EArgumentError to refuse the body. Optional.
  std::function<void(const nlohmann::ordered_json* stored, nlohmann::ordered_json& record)>
      KeepOwnMembers;
  // When not empty, a POST whose member of that name equals a stored record's is refused with
  // 409 and changes nothing (one record per GUID, say).
  std::string UniqueMember;
};

// The framework's error body: "{\r\n\"ErrorCode\":" status ",\r\n\"ErrorText\":" text "\r\n}".
std::string ErrorBody(unsigned status, std::string_view text);

} // namespace scrivana::rest
