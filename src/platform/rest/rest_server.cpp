/*
 * Routes HTTP requests under "/root/" to registered services, record tables and endpoints, and
 * turns every exception into a JSON error answer. Handle strips the root and Route picks the
 * target by the first path part. Each target passes Admit (the optional guard), then Observed
 * (reporting the outcome to the optional observer), then runs inside a TCallScope and a
 * TCommitScope, for methods and endpoints on a runner when one is set. Service methods get their
 * arguments from DecodeArguments and answer {"result":[...]} or a custom answer.
 */
#include "platform/rest/rest_server.h"

#include "platform/rest/detail/answers.h"
#include "platform/rest/detail/argument_decoding.h"
#include "platform/rest/detail/parsing.h"
#include "platform/rest/detail/record_rest.h"
#include "platform/store/commit_scope.h"
#include "platform/store/object_store.h"
#include "platform/store/store_errors.h"
#include "platform/text/ascii_text.h"

#include <functional>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace scrivana::rest {

namespace {

using detail::AnswerError;
using text::EqualsIgnoreCase;
using text::StartsWithIgnoreCase;

constexpr std::string_view WwwAuthenticateHeader = "WWW-Authenticate";
constexpr std::string_view BadRequestText = "Bad Request";
constexpr std::string_view PlainExceptionClass = "Exception";
constexpr std::string_view UnknownErrorText = "unknown error";

std::string UnknownResourceText(std::string_view name) {
  std::string text = "Unknown service, table or endpoint \"";
  text += name;
  text += '"';
  return text;
}

std::string UnknownMethodText(std::string_view service, std::string_view method) {
  std::string text = "Unknown method \"";
  text += method;
  text += "\" of service ";
  text += service;
  return text;
}

std::string ExceptionText(std::string_view className, std::string_view message) {
  std::string text = "Exception ";
  text += className;
  text += ": ";
  text += message;
  return text;
}

struct TMethodEntry {
  std::string Name;
  TMethodHandler Handler;
  // Only In parameters are kept, the ones DecodeArguments fills.
  std::vector<TParamInfo> Inputs; // the In parameters, in declared order
  TCallRunner Runner;             // empty: the call runs on the caller's thread
};

struct TServiceEntry {
  std::string UrlName;
  std::vector<TMethodEntry> Methods;
};

struct TEndpointEntry {
  std::string Name;
  TEndpointHandler Handler;
  TCallRunner Runner;
};

// call is passed by reference, so a runner has to finish running it before it returns: it lives on
// the caller's stack.
template <class F> void RunCall(const TCallRunner& runner, F&& call) {
  if (runner)
    runner(std::function<void()>(std::ref(call)));
  else
    call();
}

// An answer that names no content type is JSON.
void FinishContentType(http::THttpResponse& response) {
  if (response.ContentType.empty())
    response.ContentType.assign(detail::JsonContentType);
}

// Without a reporter of the host's, the line names the path only: a query may hold secrets.
void ReportOnStderr(const http::THttpRequest& request, std::string_view what) {
  std::string line = "unexpected failure in ";
  line += request.Method;
  line += ' ';
  line += std::string_view(request.Target).substr(0, request.Target.find('?'));
  line += ": ";
  line += what;
  // Line breaks are flattened so one failure stays on one stderr line, even with a crafted target.
  for (char& c : line)
    if (c == '\r' || c == '\n')
      c = ' ';
  std::cerr << line << std::endl;
}

} // namespace

// Goes through AnswerError, so headers set by the endpoint before this are cleared.
void TEndpointContext::Error(unsigned status, std::string_view text) {
  AnswerError(Response, status, text);
}

// Unlike Error, this keeps headers the endpoint already set.
void TEndpointContext::Json(unsigned status, std::string body) {
  Response.Status = status;
  Response.ContentType.assign(detail::JsonContentType);
  Response.Body = std::move(body);
}

struct TRestServer::TImpl {
  std::string Root;
  std::string Prefix; // "/" + root + "/"
  store::IObjectStore& Store;
  std::vector<TServiceEntry> Services;
  std::vector<detail::TRecordRest> Tables;
  std::vector<TEndpointEntry> Endpoints;
  // Defaults to ReportOnStderr; SetFailureReporter restores that default when given an empty
  // reporter.
  TFailureReporter ReportFailure = ReportOnStderr;
  TCallGuard Guard;
  TCallObserver Observer;
  std::vector<std::string> TrustedProxies;

  TImpl(std::string root, store::IObjectStore& store)
      : Root(std::move(root)), Prefix("/" + Root + "/"), Store(store) {}

  const TServiceEntry* FindService(std::string_view name) const;
  TMethodEntry* FindMethod(std::string_view service, std::string_view method);
  const detail::TRecordRest* FindTable(std::string_view name) const;
  const TEndpointEntry* FindEndpoint(std::string_view name) const;
  void CheckNameFree(std::string_view name) const;

  void Route(const http::THttpRequest& request, std::string_view afterRoot,
             http::THttpResponse& response) const;
  // True when the guard lets the call through, with call naming the caller; otherwise the
  // refusal is answered.
  bool Admit(const http::THttpRequest& request, const TCallTarget& target, TCallContext& call,
             http::THttpResponse& response) const;
  TCallContext ContextOf(const http::THttpRequest& request) const;
  // Runs call as admitted, then tells the observer how it ended: as the response says, or as the
  // exception that leaves it will be answered.
  void Observed(const http::THttpRequest& request, const TCallTarget& target,
                const TCallContext& call, http::THttpResponse& response,
                const std::function<void()>& run) const;
  void Observe(const http::THttpRequest& request, const TCallTarget& target,
               const TCallContext& call, const TCallOutcome& outcome) const;
  void CallMethod(const TServiceEntry& service, std::string_view methodName,
                  const http::THttpRequest& request, std::string_view query,
                  http::THttpResponse& response) const;
};

const TServiceEntry* TRestServer::TImpl::FindService(std::string_view name) const {
  for (const TServiceEntry& service : Services)
    if (EqualsIgnoreCase(service.UrlName, name))
      return &service;
  return nullptr;
}

// Not const, so SetCallRunner can store a runner into the entry it returns.
TMethodEntry* TRestServer::TImpl::FindMethod(std::string_view service, std::string_view method) {
  for (TServiceEntry& entry : Services)
    if (EqualsIgnoreCase(entry.UrlName, service))
      for (TMethodEntry& candidate : entry.Methods)
        if (EqualsIgnoreCase(candidate.Name, method))
          return &candidate;
  return nullptr;
}

const detail::TRecordRest* TRestServer::TImpl::FindTable(std::string_view name) const {
  for (const detail::TRecordRest& table : Tables)
    if (EqualsIgnoreCase(table.UrlName(), name))
      return &table;
  return nullptr;
}

const TEndpointEntry* TRestServer::TImpl::FindEndpoint(std::string_view name) const {
  for (const TEndpointEntry& endpoint : Endpoints)
    if (EqualsIgnoreCase(endpoint.Name, name))
      return &endpoint;
  return nullptr;
}

void TRestServer::TImpl::CheckNameFree(std::string_view name) const {
  // "/", "." and "?" are refused because Route splits on them: "a.b" would read as service a,
  // method b.
  if (name.empty() || name.find_first_of("/.?") != std::string_view::npos)
    throw std::invalid_argument("Invalid REST name \"" + std::string(name) + "\"");
  // Services, tables and endpoints share one set of names, compared ignoring case.
  if (FindService(name) || FindTable(name) || FindEndpoint(name))
    throw std::invalid_argument("The REST name \"" + std::string(name) + "\" is taken");
}

TCallContext TRestServer::TImpl::ContextOf(const http::THttpRequest& request) const {
  TCallContext call;
  call.Peer = request.RemoteAddress;
  call.UserAgent = request.Header("User-Agent");
  // X-Forwarded-For is taken only when the peer exactly equals a listed proxy address; otherwise
  // it stays empty.
  for (const std::string& proxy : TrustedProxies)
    if (proxy == request.RemoteAddress) {
      call.ForwardedFor = request.Header("X-Forwarded-For");
      break;
    }
  return call;
}

namespace {

// The status and class name Handle answers the exception with.
TCallOutcome OutcomeOf(std::exception_ptr error) {
  // Rethrowing is how the stored exception is inspected by type; the first matching catch decides
  // the status and class name.
  try {
    std::rethrow_exception(error);
  } catch (const EArgumentError&) {
    return {400, false, "EArgumentError"};
  } catch (const EServiceUnavailable&) {
    return {503, false, "EServiceUnavailable"};
  } catch (const EServiceError& e) {
    return {500, false, e.ClassName()};
  } catch (...) {
    return {500, false, std::string(PlainExceptionClass)};
  }
}

} // namespace

void TRestServer::TImpl::Observe(const http::THttpRequest& request, const TCallTarget& target,
                                 const TCallContext& call, const TCallOutcome& outcome) const {
  if (!Observer)
    return;
  // A std::exception from the observer is reported and swallowed, so it does not replace the
  // call's answer.
  try {
    Observer(request, target, call, outcome);
  } catch (const std::exception& e) {
    ReportFailure(request, e.what());
  }
}

void TRestServer::TImpl::Observed(const http::THttpRequest& request, const TCallTarget& target,
                                  const TCallContext& call, http::THttpResponse& response,
                                  const std::function<void()>& run) const {
  try {
    run();
  } catch (...) {
    // The outcome is recorded before rethrowing, so Handle still answers the exception.
    Observe(request, target, call, OutcomeOf(std::current_exception()));
    throw;
  }
  // On a normal return, the status is whatever run left in response.
  Observe(request, target, call, {response.Status, false, {}});
}

bool TRestServer::TImpl::Admit(const http::THttpRequest& request, const TCallTarget& target,
                               TCallContext& call, http::THttpResponse& response) const {
  if (!Guard)
    return true;
  // The guard receives call to name the caller; a refusal stops the call before it runs.
  const std::optional<TRefusal> refusal = Guard(request, target, call);
  if (!refusal)
    return true;
  AnswerError(response, refusal->Status, refusal->Text);
  // The header is set after AnswerError because AnswerError clears headers.
  if (refusal->Status == 401)
    response.Headers.Set(WwwAuthenticateHeader, "Bearer");
  // Refusals are reported to the observer here, since Observed is never reached for them.
  Observe(request, target, call, {refusal->Status, true, {}});
  return false;
}

void TRestServer::TImpl::Route(const http::THttpRequest& request, std::string_view afterRoot,
                               http::THttpResponse& response) const {
  // Splits afterRoot into path, query and first path part: "Orders/12?x=1" gives first "Orders",
  // rest "12" and query "x=1".
  const std::size_t queryStart = afterRoot.find('?');
  const std::string_view path = afterRoot.substr(0, queryStart);
  const std::string_view query =
      queryStart == std::string_view::npos ? std::string_view() : afterRoot.substr(queryStart + 1);
  const std::size_t slash = path.find('/');
  const std::string_view first = path.substr(0, slash);
  const std::optional<std::string_view> rest =
      slash == std::string_view::npos ? std::nullopt : std::optional(path.substr(slash + 1));

  // An endpoint may take a name of the "Service.method" form, for a call whose body is no JSON
  // array (a multipart upload): it goes before the service's own methods.
  const TEndpointEntry* dotted =
      first.find('.') != std::string_view::npos ? FindEndpoint(first) : nullptr;
  // Order of lookup: a dotted endpoint, then Service.method, then a service with the method in the
  // next path part, then a table, then a plain endpoint; anything else answers 404.
  const std::size_t dot = first.find('.');
  if (dotted == nullptr && dot != std::string_view::npos) {
    if (const TServiceEntry* service = FindService(first.substr(0, dot))) {
      CallMethod(*service, path.substr(dot + 1), request, query, response);
      return;
    }
  } else if (dotted == nullptr) {
    if (const TServiceEntry* service = FindService(first)) {
      // For "Service/method" the method is the part after the slash. With no slash it is empty,
      // and that answers unknown method.
      CallMethod(*service, rest.value_or(std::string_view()), request, query, response);
      return;
    }
  }
  if (const detail::TRecordRest* table = FindTable(first)) {
    TCallTarget target{TCallTarget::TKind::Record, table->UrlName()};
    // The record ID in the target only informs the guard and observer. A non-numeric or
    // non-positive part leaves it unset, and TRecordRest answers that with 400.
    if (rest && !rest->empty()) {
      const auto id = detail::ParseWholeNumber<std::int64_t>(*rest);
      if (id && *id > 0)
        target.RecordId = *id;
    }
    TCallContext call = ContextOf(request);
    if (Admit(request, target, call, response))
      Observed(request, target, call, response, [&] {
        const TCallScope scope(call);
        store::TCommitScope commit;
        table->Handle(request, rest, response);
        commit.Commit();
      });
    return;
  }
  if (const TEndpointEntry* endpoint = dotted ? dotted : FindEndpoint(first)) {
    TCallTarget target{TCallTarget::TKind::Endpoint, endpoint->Name};
    // Endpoints receive the whole URI after the root, query included.
    target.Uri = afterRoot;
    TCallContext call = ContextOf(request);
    if (!Admit(request, target, call, response))
      return;
    // context refers to request and response, so the handler writes its answer into response
    // directly.
    TEndpointContext context{request, afterRoot, response};
    Observed(request, target, call, response, [&] {
      RunCall(endpoint->Runner, [&] {
        const TCallScope scope(call);
        store::TCommitScope commit;
        endpoint->Handler(context);
        commit.Commit();
      });
      // An endpoint that sets no status answers 400, because Handle reset the status to 0. The
      // check runs after the runner returns.
      if (response.Status == 0)
        AnswerError(response, 400, BadRequestText);
    });
    return;
  }
  AnswerError(response, 404, UnknownResourceText(first));
}

void TRestServer::TImpl::CallMethod(const TServiceEntry& service, std::string_view methodName,
                                    const http::THttpRequest& request, std::string_view query,
                                    http::THttpResponse& response) const {
  const TMethodEntry* method = nullptr;
  for (const TMethodEntry& candidate : service.Methods)
    if (EqualsIgnoreCase(candidate.Name, methodName)) {
      method = &candidate;
      break;
    }
  if (method == nullptr) {
    AnswerError(response, 404, UnknownMethodText(service.UrlName, methodName));
    return;
  }

  // Arguments are decoded before the guard runs, so the guard can see them through target.Inputs.
  // Bad arguments answer 400 without reaching the guard or the observer.
  const nlohmann::json inputs = detail::DecodeArguments(method->Inputs, request.Body, query);
  TCallTarget target{TCallTarget::TKind::Service, service.UrlName + "." + method->Name};
  target.Params = &method->Inputs;
  target.Inputs = &inputs;
  TCallContext call = ContextOf(request);
  if (!Admit(request, target, call, response))
    return;
  Observed(request, target, call, response, [&] {
    // result is filled inside the runner and read here after it returns.
    TCallResult result;
    RunCall(method->Runner, [&] {
      const TCallScope scope(call);
      store::TCommitScope commit;
      result = method->Handler(inputs);
      commit.Commit();
    });
    // A non-empty custom answer replaces the whole response, and status 0 there means 200.
    if (result.Custom && !result.Custom->Empty()) {
      response.Status = result.Custom->Status != 0 ? result.Custom->Status : 200;
      response.ContentType = std::move(result.Custom->ContentType);
      response.Headers = std::move(result.Custom->Headers);
      response.Body = std::move(result.Custom->Content);
      return;
    }
    // Values must be JSON array text; it is wrapped without parsing, so [1,"a"] becomes
    // {"result":[1,"a"]}.
    if (!result.Values.starts_with('[') || !result.Values.ends_with(']'))
      throw std::logic_error("The method " + method->Name +
                             " answered values that are not an array");
    response.Status = 200;
    // 11 is the length of the added {"result": and closing brace.
    response.Body.reserve(result.Values.size() + 11);
    response.Body.assign("{\"result\":");
    response.Body += result.Values;
    response.Body += '}';
  });
}

TRestServer::TRestServer(std::string root, store::IObjectStore& store)
    : FImpl(std::make_unique<TImpl>(std::move(root), store)) {
  // The root may not hold "/" or "?", because Prefix is matched as a single path segment.
  if (FImpl->Root.empty() || FImpl->Root.find_first_of("/?") != std::string::npos)
    throw std::invalid_argument("Invalid REST root \"" + FImpl->Root + "\"");
}

TRestServer::~TRestServer() = default;

const std::string& TRestServer::Root() const {
  return FImpl->Root;
}

store::IObjectStore& TRestServer::Store() const {
  return FImpl->Store;
}

void TRestServer::RegisterService(TServiceInfo service) {
  FImpl->CheckNameFree(service.UrlName);
  TServiceEntry entry{std::move(service.UrlName), {}};
  for (TMethodInfo& method : service.Methods) {
    if (!method.Handler)
      throw std::invalid_argument("The method " + entry.UrlName + "." + method.Name +
                                  " has no handler");
    // Within one service, method names are compared ignoring case.
    for (const TMethodEntry& other : entry.Methods)
      if (method.Name.empty() || EqualsIgnoreCase(other.Name, method.Name))
        throw std::invalid_argument("The method name " + entry.UrlName + "." + method.Name +
                                    " is empty or taken");
    // Only In parameters are kept; parameters of other directions are dropped from the entry.
    TMethodEntry methodEntry{std::move(method.Name), std::move(method.Handler), {}, {}};
    for (TParamInfo& param : method.Params)
      if (param.Direction == TParamDirection::In)
        methodEntry.Inputs.push_back(std::move(param));
    entry.Methods.push_back(std::move(methodEntry));
  }
  FImpl->Services.push_back(std::move(entry));
}

void TRestServer::RegisterEndpoint(std::string name, TEndpointHandler handler) {
  // "Service.method": each side a name of its own, the whole not yet an endpoint's.
  if (const std::size_t dot = name.find('.'); dot != std::string::npos) {
    const std::string_view text(name);
    const std::string_view method = text.substr(dot + 1);
    // Both sides must be non-empty. The service part may not hold "/" or "?", and the method part
    // may not hold "/", "." or "?": "Files.upload" passes, ".x" and "a.b.c" do not.
    if (dot == 0 || method.empty() || method.find_first_of("/.?") != std::string_view::npos ||
        text.substr(0, dot).find_first_of("/?") != std::string_view::npos)
      throw std::invalid_argument("Invalid REST name \"" + name + "\"");
    // A dotted name is checked only against other endpoints, since plain names never hold a dot.
    if (FImpl->FindEndpoint(name))
      throw std::invalid_argument("The REST name \"" + name + "\" is taken");
  } else {
    FImpl->CheckNameFree(name);
  }
  if (!handler)
    throw std::invalid_argument("The endpoint " + name + " has no handler");
  FImpl->Endpoints.push_back(TEndpointEntry{std::move(name), std::move(handler), {}});
}

void TRestServer::RegisterTable(TTableAccess table) {
  FImpl->CheckNameFree(table.UrlName);
  FImpl->Tables.emplace_back(FImpl->Store, std::move(table));
}

void TRestServer::SetCallRunner(std::string_view call, TCallRunner runner) {
  TCallRunner* slot = nullptr;
  // Endpoint names are looked up first; only when none matches is the text split at its first dot
  // as Service.method.
  for (TEndpointEntry& endpoint : FImpl->Endpoints)
    if (EqualsIgnoreCase(endpoint.Name, call))
      slot = &endpoint.Runner;
  if (const std::size_t dot = call.find('.'); slot == nullptr && dot != std::string_view::npos) {
    if (TMethodEntry* method = FImpl->FindMethod(call.substr(0, dot), call.substr(dot + 1)))
      slot = &method->Runner;
  }
  // Runners can be set only after their target is registered; an unknown name throws.
  if (slot == nullptr)
    throw std::invalid_argument("No method or endpoint \"" + std::string(call) + "\" to run");
  *slot = std::move(runner);
}

void TRestServer::SetFailureReporter(TFailureReporter reporter) {
  // An empty reporter restores the stderr default, so ReportFailure is never empty.
  FImpl->ReportFailure = reporter ? std::move(reporter) : TFailureReporter(ReportOnStderr);
}

void TRestServer::SetCallGuard(TCallGuard guard) {
  FImpl->Guard = std::move(guard);
}

void TRestServer::SetCallObserver(TCallObserver observer) {
  FImpl->Observer = std::move(observer);
}

void TRestServer::SetTrustedProxies(std::vector<std::string> addresses) {
  FImpl->TrustedProxies = std::move(addresses);
}

// Listed by kind in registration order: each service method as Service.method, then tables, then
// endpoints.
std::vector<std::pair<TCallTarget::TKind, std::string>> TRestServer::Routes() const {
  std::vector<std::pair<TCallTarget::TKind, std::string>> routes;
  for (const TServiceEntry& service : FImpl->Services)
    for (const TMethodEntry& method : service.Methods)
      routes.emplace_back(TCallTarget::TKind::Service, service.UrlName + "." + method.Name);
  for (const detail::TRecordRest& table : FImpl->Tables)
    routes.emplace_back(TCallTarget::TKind::Record, table.UrlName());
  for (const TEndpointEntry& endpoint : FImpl->Endpoints)
    routes.emplace_back(TCallTarget::TKind::Endpoint, endpoint.Name);
  return routes;
}

void TRestServer::Handle(const http::THttpRequest& request, http::THttpResponse& response) const {
  // The response is reset first, so a reused response carries nothing over from an earlier call.
  response.Status = 0;
  response.ContentType.clear();
  response.Headers.Clear();
  response.Body.clear();

  const std::string_view target = request.Target;
  const std::string_view path = target.substr(0, target.find('?'));
  const std::string_view prefix = FImpl->Prefix;
  std::string_view afterRoot;
  // The root matches ignoring case. "/root" alone routes with an afterRoot holding at most the
  // query, and its empty first part answers 404.
  if (StartsWithIgnoreCase(path, prefix)) {
    afterRoot = target.substr(prefix.size());
  } else if (EqualsIgnoreCase(path, prefix.substr(0, prefix.size() - 1))) {
    afterRoot = target.substr(path.size()); // the root itself: nothing to route to
  } else {
    // Outside the root the answer is a bare 404, with no body and no content type.
    response.Status = 404;
    return;
  }

  // Exceptions map to statuses: 400 for arguments; 503 with Retry-After for an unavailable service
  // or store; 500 with the class name for service errors; 500 plus a failure report for anything
  // else.
  try {
    FImpl->Route(request, afterRoot, response);
  } catch (const EArgumentError& e) {
    AnswerError(response, 400, e.what());
  } catch (const EServiceUnavailable& e) {
    AnswerError(response, 503, e.what());
    response.Headers.Set("Retry-After", std::to_string(e.RetryAfterSeconds()));
  } catch (const store::EStoreUnavailable& e) {
    AnswerError(response, 503, e.what());
    response.Headers.Set("Retry-After", std::to_string(e.RetryAfterSeconds()));
  } catch (const EServiceError& e) {
    AnswerError(response, 500, ExceptionText(e.ClassName(), e.what()));
  } catch (const std::exception& e) {
    FImpl->ReportFailure(request, e.what());
    AnswerError(response, 500, ExceptionText(PlainExceptionClass, e.what()));
  } catch (...) {
    FImpl->ReportFailure(request, UnknownErrorText);
    AnswerError(response, 500, ExceptionText(PlainExceptionClass, UnknownErrorText));
  }
  // Reached by every routed request, so answers that set no content type, such as GetAll's array,
  // are labelled JSON.
  FinishContentType(response);
}

} // namespace scrivana::rest
