#pragma once

#include "platform/http/http_types.h"
#include "platform/rest/call_context.h"
#include "platform/rest/rest_types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scrivana::store {
class IObjectStore;
}

namespace scrivana::rest {

// What a method endpoint sees of its call. Uri is the target after "/" + root + "/", not
// decoded (for "/scrivana/static/a/b.css?x" it is "static/a/b.css?x").
struct TEndpointContext {
  const http::THttpRequest& Request;
  std::string_view Uri;
  http::THttpResponse& Response;

  // Answers status with the framework's error body.
  void Error(unsigned status, std::string_view text);
  // Answers status with a JSON body.
  void Json(unsigned status, std::string body);
};

// A method endpoint. Leaving Response.Status at 0 gives the framework default: 400 "Bad Request".
// An exception gives 500 with the error body "Exception <class>: <message>".
using TEndpointHandler = std::function<void(TEndpointContext&)>;

// What a call is about to reach, shown to the call guard before anything runs.
struct TCallTarget {
  enum class TKind { Service, Record, Endpoint };
  TKind Kind = TKind::Endpoint;
  // As registered: "Service.method" for a service call, the table's URL name for record REST,
  // the endpoint's name.
  std::string Name;
  // Service calls: the input parameters and the arguments read for them, in declared order.
  const std::vector<TParamInfo>* Params = nullptr;
  const nlohmann::json* Inputs = nullptr;
  // Record REST: the record's ID when the URL names one.
  std::optional<std::int64_t> RecordId;
  // Endpoints: the target after "/" + root + "/", not decoded.
  std::string_view Uri;
};

// A call the guard refuses: answered with status and the error body holding text; a 401 also
// carries "WWW-Authenticate: Bearer".
struct TRefusal {
  unsigned Status = 403;
  std::string Text;
};

// Decides whether the caller of a request may make a call; nothing lets it through. A call let
// through names its caller in call (CallerSide, CallerName), which the call then sees through
// CurrentCall(). Runs on the worker thread before the call, after its arguments were read; may
// throw like a handler.
using TCallGuard = std::function<std::optional<TRefusal>(
    const http::THttpRequest& request, const TCallTarget& target, TCallContext& call)>;

// Told of every exception that is not one of the service's own kinds (EServiceError,
// EArgumentError), a library's or a std:: one, before it is answered with 500: such a failure is
// a fault an administrator must be able to find. Runs on the worker thread; must not throw.
using TFailureReporter =
    std::function<void(const http::THttpRequest& request, std::string_view what)>;

// How a call the guard was shown ended: its answer's status, whether the guard refused it, and
// for an exception the wire class name the error answer names ("Exception" for a plain one);
// empty when the call answered its status itself.
struct TCallOutcome {
  unsigned Status = 0;
  bool Refused = false;
  std::string ErrorClass;
};

// Told of every call shown to the guard (let through or refused) once it ended and before it is
// answered, on the worker thread, with the call's target (whose Params and Inputs are still
// valid) and context. For an audit of who reached what and how it ended; must not throw (a
// throw is written on stderr and the call answered as it ended).
using TCallObserver =
    std::function<void(const http::THttpRequest& request, const TCallTarget& target,
                       const TCallContext& call, const TCallOutcome& outcome)>;

// Routes "/" + root + "/" + ... to interface services ("Service.method" or "Service/method"),
// record REST ("/root/device", "/root/device/12") and method endpoints ("/root/static/...").
// Everything outside the root answers 404 without a body. Registration happens before the first
// request; Handle is then safe from any number of threads. The root, service, method, table and
// endpoint names are matched regardless of letter case; the HTTP verb only matters to record REST.
//
// Service calls take their arguments from a JSON array body, or with an empty body from the
// query: a JSON array (percent-encoded or not) or name=value pairs (URL-decoded, names matched
// regardless of letter case, the first of a repeated name counts, unknown names ignored, a
// missing or empty value taking its kind's empty value: 0, false, "", {}, [], null, or the text
// "null" for RawJson). They answer {"result":[...]} or the method's custom answer.
//
// Error answers carry ErrorBody():
//   400  arguments that cannot be read (malformed JSON, nested deeper than 512 levels, not an
//        array, wrong count, wrong kind), a record ID that is not a positive integer, a record
//        body that is not a JSON object, EArgumentError from a method, Normalize or endpoint,
//        an endpoint that leaves the status at 0 ("Bad Request")
//   404  unknown service, method, table or endpoint, or no record with that ID
//   405  a verb record REST does not serve on that URL (POST with an ID, PUT or DELETE without)
//   503  EServiceUnavailable (a call runner without room) or store::EStoreUnavailable (the
//        store's database does not answer), with "Retry-After: <seconds>"
//   500  any other exception: EServiceError as "Exception " + ClassName() + ": " + what(); any
//        other std::exception as "Exception Exception: " + what(): a plain error has no wire
//        class name of its own, so it takes "Exception", the base every error kind derives from.
//        Such a plain error is also told to the failure reporter.
//
// Each call (service method, record REST, endpoint) runs in a store commit scope
// (store/commit_scope.h) that ends before the answer: its store changes are durable when it is
// answered, with one sync per store for the call, taken after the call released its record locks.
// A write that fails then answers 500 like any other failure.
//
// Record REST: GET /root/device answers an array of records, GET /root/device/12 one record,
// both with "ID" first and passed through Present. POST /root/device adds the Normalize-d body
// and answers 201 {"ID":12} with the header line "Location: device/12". PUT /root/device/12
// merges the body's members over the stored record, Normalize-s the result and stores it (200,
// empty body). DELETE /root/device/12 answers 200 with an empty body. An "ID" in a body is
// ignored: the URL or the store decides it.
class TRestServer {
public:
  TRestServer(std::string root, store::IObjectStore& store);
  ~TRestServer();
  TRestServer(const TRestServer&) = delete;
  TRestServer& operator=(const TRestServer&) = delete;

  const std::string& Root() const;
  store::IObjectStore& Store() const;

  void RegisterService(TServiceInfo service);
  // An endpoint's name is one path segment ("static"), or "Service.method" for a call that must
  // read its request itself (a multipart body): such an endpoint answers that URL in place of a
  // method of the same name.
  void RegisterEndpoint(std::string name, TEndpointHandler handler);
  void RegisterTable(TTableAccess table);
  // From now on the method ("Service.method") or endpoint of that name (letter case ignored)
  // runs through runner; its arguments are read before, on the caller's thread. Throws
  // std::invalid_argument for a name that is not registered.
  void SetCallRunner(std::string_view call, TCallRunner runner);
  // Replaces the default reporter, which writes one line on stderr with the method, the path
  // (not the query, which may hold secrets) and the exception's text. Null restores it.
  void SetFailureReporter(TFailureReporter reporter);
  // Puts guard in front of every service call, record REST call and endpoint. Null removes it.
  void SetCallGuard(TCallGuard guard);
  // Puts observer after every call the guard is shown (also without a guard). Null removes it.
  void SetCallObserver(TCallObserver observer);
  // The peer addresses whose X-Forwarded-For a call's context keeps (exact text, as the
  // connection reports them). None by default: the header is then never taken.
  void SetTrustedProxies(std::vector<std::string> addresses);
  // Every name a call can reach, as TCallTarget::Name spells it, with its kind.
  std::vector<std::pair<TCallTarget::TKind, std::string>> Routes() const;

  // Fills status, content type (the custom answer's or the endpoint's, else
  // "application/json; charset=UTF-8"), headers and body.
  void Handle(const http::THttpRequest& request, http::THttpResponse& response) const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace scrivana::rest
