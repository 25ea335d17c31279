#include "platform/rest/rest_server.h"

#include "platform/rest/url_decode.h"
#include "platform/store/keyed_mutex.h"
#include "platform/text/ascii_text.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace scrivana::rest {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Every text the router itself answers, in one place.
constexpr std::string_view KJsonContentType = "application/json; charset=UTF-8";
constexpr std::string_view KContentTypeLine = "Content-Type: ";
constexpr std::string_view KLocationLine = "Location: ";
constexpr std::string_view KIdMember = "ID";
constexpr std::string_view KBadRequest = "Bad Request";
constexpr std::string_view KMethodNotAllowed = "Method not allowed";
constexpr std::string_view KTooDeep = "Malformed JSON: nested deeper than 512 levels";
constexpr std::string_view KNumberOutOfRange = "Malformed JSON: a number is out of range";
constexpr std::string_view KNotAnArray = "The arguments must be a JSON array";
constexpr std::string_view KNotAnObject = "The body must be a JSON object";
constexpr std::string_view KPlainExceptionClass = "Exception";
constexpr std::string_view KUnknownError = "unknown error";
constexpr int KMaxJsonDepth = 512;

std::string UnknownResourceText(std::string_view name) {
  return "Unknown service, table or endpoint \"" + std::string(name) + "\"";
}
std::string UnknownMethodText(std::string_view service, std::string_view method) {
  return "Unknown method \"" + std::string(method) + "\" of service " + std::string(service);
}
std::string NoRecordText(std::string_view table, std::string_view id) {
  return "No record " + std::string(id) + " in " + std::string(table);
}
std::string BadIdText(std::string_view id) {
  return "Invalid record ID \"" + std::string(id) + "\"";
}
std::string MalformedJsonText(std::size_t byte) {
  return "Malformed JSON at byte " + std::to_string(byte);
}
std::string ArgumentCountText(std::size_t expected, std::size_t got) {
  return "Expected " + std::to_string(expected) + " argument" + (expected == 1 ? "" : "s") +
         ", got " + std::to_string(got);
}
std::string ArgumentText(std::size_t index, const TParamInfo& param, std::string_view problem) {
  return "Argument " + std::to_string(index + 1) + " (" + param.Name + ") " + std::string(problem);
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

using text::EqualsIgnoreCase;
using text::StartsWithIgnoreCase;

// nlohmann's parser with a nesting limit, so that a hostile body cannot exhaust the stack of
// code that walks the value recursively later.
template <class TJson = json> TJson ParseJson(std::string_view text) {
  try {
    return TJson::parse(text.begin(), text.end(),
                        [](int depth, typename TJson::parse_event_t, TJson&) {
                          if (depth > KMaxJsonDepth)
                            throw EArgumentError(std::string(KTooDeep));
                          return true;
                        });
  } catch (const typename TJson::parse_error& e) {
    throw EArgumentError(MalformedJsonText(e.byte));
  } catch (const typename TJson::out_of_range&) {
    // Valid JSON text, but a number too large for a double (1e999).
    throw EArgumentError(std::string(KNumberOutOfRange));
  }
}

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
  constexpr std::string_view KByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, KByteOrderMark.size()) == KByteOrderMark)
    text.remove_prefix(KByteOrderMark.size());
  text = TrimJsonBlanks(text);
  std::vector<std::string_view> elements;
  std::size_t start = 1;
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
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
      if (depth-- == 0) {
        const std::string_view last = TrimJsonBlanks(text.substr(start, i - start));
        if (!last.empty())
          elements.push_back(last);
        break;
      }
    } else if (c == ',' && depth == 0) {
      elements.push_back(TrimJsonBlanks(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return elements;
}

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

bool IsUtf8(const std::string& text) {
  try {
    (void)json(text).dump();
    return true;
  } catch (const json::type_error&) {
    return false;
  }
}

template <class TNumber> std::optional<TNumber> ParseWholeNumber(std::string_view text) {
  TNumber value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

struct TMethodEntry {
  std::string Name;
  TMethodHandler Handler;
  std::vector<TParamInfo> Inputs; // the In parameters, in declared order
  bool HasRawJson = false;
};

struct TServiceEntry {
  std::string UrlName;
  std::vector<TMethodEntry> Methods;
};

struct TTableEntry {
  TTableAccess Access;
};

struct TEndpointEntry {
  std::string Name;
  TEndpointHandler Handler;
};

void AnswerError(http::THttpResponse& response, unsigned status, std::string_view text) {
  response.Status = status;
  response.CustomHeaders.clear();
  response.ContentType.assign(KJsonContentType);
  response.Body = ErrorBody(status, text);
}

// The content type comes from a leading "Content-Type: " line of the custom headers, which is
// then removed from them, so that the front end never sends two.
void FinishContentType(http::THttpResponse& response) {
  if (!response.ContentType.empty())
    return;
  if (!StartsWithIgnoreCase(response.CustomHeaders, KContentTypeLine)) {
    response.ContentType.assign(KJsonContentType);
    return;
  }
  const std::size_t end = response.CustomHeaders.find("\r\n");
  response.ContentType =
      response.CustomHeaders.substr(KContentTypeLine.size(), end - KContentTypeLine.size());
  response.CustomHeaders.erase(0, end == std::string::npos ? std::string::npos : end + 2);
}

// One decoded argument of the name=value query form.
json ValueFromText(std::size_t index, const TParamInfo& param, const std::string& text) {
  if (text.empty())
    return EmptyValue(param.Kind);
  switch (param.Kind) {
  case TValueKind::Integer:
    if (const auto number = ParseWholeNumber<std::int64_t>(text))
      return *number;
    break;
  case TValueKind::Cardinal:
    if (const auto number = ParseWholeNumber<std::uint64_t>(text))
      return *number;
    break;
  case TValueKind::Boolean:
    if (EqualsIgnoreCase(text, "true") || text == "1")
      return true;
    if (EqualsIgnoreCase(text, "false") || text == "0")
      return false;
    break;
  case TValueKind::Text:
    if (!IsUtf8(text))
      throw EArgumentError(ArgumentText(index, param, "is not valid UTF-8"));
    return text;
  case TValueKind::Object:
  case TValueKind::Array:
    return ParseJson(text);
  case TValueKind::RawJson:
    (void)ParseJson(text);
    return text;
  case TValueKind::Any:
    try {
      return ParseJson(text);
    } catch (const EArgumentError&) {
      if (!IsUtf8(text))
        throw EArgumentError(ArgumentText(index, param, "is not valid UTF-8"));
      return text;
    }
  }
  throw EArgumentError(ArgumentText(index, param, KindRule(param.Kind)));
}

} // namespace

void TEndpointContext::Error(unsigned status, std::string_view text) {
  AnswerError(Response, status, text);
}

void TEndpointContext::Json(unsigned status, std::string body) {
  Response.Status = status;
  Response.ContentType.assign(KJsonContentType);
  Response.Body = std::move(body);
}

struct TRestServer::TImpl {
  std::string Root;
  std::string Prefix; // "/" + root + "/"
  store::IObjectStore& Store;
  std::vector<TServiceEntry> Services;
  std::vector<TTableEntry> Tables;
  std::vector<TEndpointEntry> Endpoints;

  TImpl(std::string root, store::IObjectStore& store)
      : Root(std::move(root)), Prefix("/" + Root + "/"), Store(store) {}

  const TServiceEntry* FindService(std::string_view name) const {
    for (const TServiceEntry& service : Services)
      if (EqualsIgnoreCase(service.UrlName, name))
        return &service;
    return nullptr;
  }
  const TTableEntry* FindTable(std::string_view name) const {
    for (const TTableEntry& table : Tables)
      if (EqualsIgnoreCase(table.Access.UrlName, name))
        return &table;
    return nullptr;
  }
  const TEndpointEntry* FindEndpoint(std::string_view name) const {
    for (const TEndpointEntry& endpoint : Endpoints)
      if (EqualsIgnoreCase(endpoint.Name, name))
        return &endpoint;
    return nullptr;
  }
  void CheckNameFree(std::string_view name) const {
    if (name.empty() || name.find_first_of("/.?") != std::string_view::npos)
      throw std::invalid_argument("Invalid REST name \"" + std::string(name) + "\"");
    if (FindService(name) || FindTable(name) || FindEndpoint(name))
      throw std::invalid_argument("The REST name \"" + std::string(name) + "\" is taken");
  }

  void Route(const http::THttpRequest& request, std::string_view afterRoot,
             http::THttpResponse& response) const;
  void CallMethod(const TServiceEntry& service, std::string_view methodName,
                  const http::THttpRequest& request, std::string_view query,
                  http::THttpResponse& response) const;
  json ArgumentsFromArray(const TMethodEntry& method, std::string_view text) const;
  json ArgumentsFromPairs(const TMethodEntry& method, std::string_view query) const;
  void RecordRest(const TTableEntry& table, std::optional<std::string_view> idPart,
                  const http::THttpRequest& request, http::THttpResponse& response) const;
  std::string Presented(const TTableEntry& table, store::TStoreId id,
                        const store::TRecord& fields) const;
};

void TRestServer::TImpl::Route(const http::THttpRequest& request, std::string_view afterRoot,
                               http::THttpResponse& response) const {
  const std::size_t queryStart = afterRoot.find('?');
  const std::string_view path = afterRoot.substr(0, queryStart);
  const std::string_view query =
      queryStart == std::string_view::npos ? std::string_view() : afterRoot.substr(queryStart + 1);
  const std::size_t slash = path.find('/');
  const std::string_view first = path.substr(0, slash);
  const std::optional<std::string_view> rest =
      slash == std::string_view::npos ? std::nullopt : std::optional(path.substr(slash + 1));

  if (const std::size_t dot = first.find('.'); dot != std::string_view::npos) {
    if (const TServiceEntry* service = FindService(first.substr(0, dot))) {
      CallMethod(*service, path.substr(dot + 1), request, query, response);
      return;
    }
  } else if (const TServiceEntry* service = FindService(first)) {
    CallMethod(*service, rest.value_or(std::string_view()), request, query, response);
    return;
  }
  if (const TTableEntry* table = FindTable(first)) {
    RecordRest(*table, rest, request, response);
    return;
  }
  if (const TEndpointEntry* endpoint = FindEndpoint(first)) {
    TEndpointContext context{request, afterRoot, response};
    endpoint->Handler(context);
    if (response.Status == 0)
      AnswerError(response, 400, KBadRequest);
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

  static const json KNoArguments = json::array();
  json decoded;
  const json* arguments = &KNoArguments;
  if (!request.Body.empty()) {
    decoded = ArgumentsFromArray(*method, request.Body);
    arguments = &decoded;
  } else if (query.starts_with('[') || StartsWithIgnoreCase(query, "%5B")) {
    decoded = ArgumentsFromArray(*method, UrlDecode(query, false));
    arguments = &decoded;
  } else if (!method->Inputs.empty()) {
    decoded = ArgumentsFromPairs(*method, query);
    arguments = &decoded;
  }
  for (std::size_t i = 0; i < method->Inputs.size(); ++i)
    if (!Accepts(method->Inputs[i].Kind, (*arguments)[i]))
      throw EArgumentError(ArgumentText(i, method->Inputs[i], KindRule(method->Inputs[i].Kind)));

  TCallResult result = method->Handler(*arguments);
  if (result.Custom && !result.Custom->Header.empty()) {
    response.Status = result.Custom->Status != 0 ? result.Custom->Status : 200;
    response.CustomHeaders = std::move(result.Custom->Header);
    response.Body = std::move(result.Custom->Content);
    return;
  }
  if (!result.Values.is_array())
    throw std::logic_error("The method " + method->Name + " answered values that are not an array");
  response.Status = 200;
  response.Body.assign("{\"result\":");
  response.Body += result.Values.dump();
  response.Body += '}';
}

json TRestServer::TImpl::ArgumentsFromArray(const TMethodEntry& method,
                                            std::string_view text) const {
  json arguments = ParseJson(text);
  if (!arguments.is_array())
    throw EArgumentError(std::string(KNotAnArray));
  if (arguments.size() != method.Inputs.size())
    throw EArgumentError(ArgumentCountText(method.Inputs.size(), arguments.size()));
  if (method.HasRawJson) {
    const std::vector<std::string_view> elements = SplitArrayElements(text);
    for (std::size_t i = 0; i < method.Inputs.size(); ++i)
      if (method.Inputs[i].Kind == TValueKind::RawJson)
        arguments[i] = std::string(elements.at(i));
  }
  return arguments;
}

json TRestServer::TImpl::ArgumentsFromPairs(const TMethodEntry& method,
                                            std::string_view query) const {
  json arguments = json::array();
  for (const TParamInfo& param : method.Inputs)
    arguments.push_back(EmptyValue(param.Kind));
  std::vector<bool> given(method.Inputs.size(), false);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t equals = pair.find('=');
    const std::string name = UrlDecode(pair.substr(0, equals), true);
    for (std::size_t i = 0; i < method.Inputs.size(); ++i) {
      if (given[i] || !EqualsIgnoreCase(method.Inputs[i].Name, name))
        continue;
      const std::string value = equals == std::string_view::npos
                                    ? std::string()
                                    : UrlDecode(pair.substr(equals + 1), true);
      arguments[i] = ValueFromText(i, method.Inputs[i], value);
      given[i] = true;
      break;
    }
  }
  return arguments;
}

std::string TRestServer::TImpl::Presented(const TTableEntry& table, store::TStoreId id,
                                          const store::TRecord& fields) const {
  ordered_json shown = table.Access.Present ? table.Access.Present(fields) : fields;
  if (!shown.is_object())
    throw std::logic_error("The table " + table.Access.UrlName + " presented a record that is " +
                           "not an object");
  ordered_json record = ordered_json::object();
  record[std::string(KIdMember)] = id;
  for (auto& [name, value] : shown.items())
    if (name != KIdMember)
      record[name] = std::move(value);
  return record.dump();
}

void TRestServer::TImpl::RecordRest(const TTableEntry& table,
                                    std::optional<std::string_view> idPart,
                                    const http::THttpRequest& request,
                                    http::THttpResponse& response) const {
  const std::string& urlName = table.Access.UrlName;
  std::optional<store::TStoreId> id;
  if (idPart && !idPart->empty()) {
    const auto number = ParseWholeNumber<store::TStoreId>(*idPart);
    if (!number || *number <= 0) {
      AnswerError(response, 400, BadIdText(*idPart));
      return;
    }
    id = *number;
  }
  // Members keep the order they were posted in when the table has no Normalize of its own.
  const auto parseBody = [&request] {
    ordered_json body = ParseJson<ordered_json>(request.Body);
    if (!body.is_object())
      throw EArgumentError(std::string(KNotAnObject));
    body.erase(std::string(KIdMember));
    return body;
  };
  const auto normalized = [&table](ordered_json fields) {
    if (table.Access.Normalize)
      fields = table.Access.Normalize(json(fields));
    if (!fields.is_object())
      throw std::logic_error("The table " + table.Access.UrlName + " normalized a body into " +
                             "something other than an object");
    return fields;
  };
  const std::string& verb = request.Method;

  if (verb == "GET" && !id) {
    response.Body.assign("[");
    bool first = true;
    for (const store::TStoredRecord& record : Store.List(table.Access.Table)) {
      if (!first)
        response.Body += ',';
      response.Body += Presented(table, record.Id, record.Fields);
      first = false;
    }
    response.Body += ']';
    response.Status = 200;
  } else if (verb == "GET") {
    const std::optional<store::TRecord> fields = Store.Get(table.Access.Table, *id);
    if (!fields) {
      AnswerError(response, 404, NoRecordText(urlName, *idPart));
      return;
    }
    response.Body = Presented(table, *id, *fields);
    response.Status = 200;
  } else if (verb == "POST" && !id) {
    const store::TStoreId added = Store.Add(table.Access.Table, normalized(parseBody()));
    response.Status = 201;
    response.CustomHeaders.assign(KLocationLine);
    response.CustomHeaders += urlName;
    response.CustomHeaders += '/';
    response.CustomHeaders += std::to_string(added);
    response.Body = "{\"ID\":" + std::to_string(added) + "}";
  } else if (verb == "PUT" && id) {
    const ordered_json body = parseBody();
    // A PUT merges over the stored record: held so that neither another PUT nor a service's
    // read-change-write of the same record loses members.
    const store::TKeyedMutex::TLock lock =
        Store.RecordLocks(table.Access.Table).Lock(static_cast<std::uint64_t>(*id));
    std::optional<store::TRecord> stored = Store.Get(table.Access.Table, *id);
    if (!stored) {
      AnswerError(response, 404, NoRecordText(urlName, *idPart));
      return;
    }
    for (const auto& [name, value] : body.items())
      (*stored)[name] = value;
    if (!Store.Update(table.Access.Table, *id, normalized(std::move(*stored)))) {
      AnswerError(response, 404, NoRecordText(urlName, *idPart));
      return;
    }
    response.Status = 200;
  } else if (verb == "DELETE" && id) {
    if (!Store.Delete(table.Access.Table, *id)) {
      AnswerError(response, 404, NoRecordText(urlName, *idPart));
      return;
    }
    response.Status = 200;
  } else {
    AnswerError(response, 405, KMethodNotAllowed);
  }
}

TRestServer::TRestServer(std::string root, store::IObjectStore& store)
    : FImpl(std::make_unique<TImpl>(std::move(root), store)) {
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
    for (const TMethodEntry& other : entry.Methods)
      if (method.Name.empty() || EqualsIgnoreCase(other.Name, method.Name))
        throw std::invalid_argument("The method name " + entry.UrlName + "." + method.Name +
                                    " is empty or taken");
    TMethodEntry methodEntry{std::move(method.Name), std::move(method.Handler), {}, false};
    for (TParamInfo& param : method.Params) {
      if (param.Direction != TParamDirection::In)
        continue;
      methodEntry.HasRawJson = methodEntry.HasRawJson || param.Kind == TValueKind::RawJson;
      methodEntry.Inputs.push_back(std::move(param));
    }
    entry.Methods.push_back(std::move(methodEntry));
  }
  FImpl->Services.push_back(std::move(entry));
}

void TRestServer::RegisterEndpoint(std::string name, TEndpointHandler handler) {
  FImpl->CheckNameFree(name);
  if (!handler)
    throw std::invalid_argument("The endpoint " + name + " has no handler");
  FImpl->Endpoints.push_back(TEndpointEntry{std::move(name), std::move(handler)});
}

void TRestServer::RegisterTable(TTableAccess table) {
  FImpl->CheckNameFree(table.UrlName);
  FImpl->Tables.push_back(TTableEntry{std::move(table)});
}

void TRestServer::Handle(const http::THttpRequest& request, http::THttpResponse& response) const {
  response.Status = 0;
  response.ContentType.clear();
  response.CustomHeaders.clear();
  response.Body.clear();

  const std::string_view target = request.Target;
  const std::string_view path = target.substr(0, target.find('?'));
  const std::string_view prefix = FImpl->Prefix;
  std::string_view afterRoot;
  if (StartsWithIgnoreCase(path, prefix)) {
    afterRoot = target.substr(prefix.size());
  } else if (EqualsIgnoreCase(path, prefix.substr(0, prefix.size() - 1))) {
    afterRoot = target.substr(path.size()); // the root itself: nothing to route to
  } else {
    response.Status = 404;
    return;
  }

  try {
    FImpl->Route(request, afterRoot, response);
  } catch (const EArgumentError& e) {
    AnswerError(response, 400, e.what());
  } catch (const EServiceError& e) {
    AnswerError(response, 500, "Exception " + e.ClassName() + ": " + e.what());
  } catch (const std::exception& e) {
    AnswerError(response, 500, "Exception " + std::string(KPlainExceptionClass) + ": " + e.what());
  } catch (...) {
    AnswerError(response, 500,
                "Exception " + std::string(KPlainExceptionClass) + ": " +
                    std::string(KUnknownError));
  }
  FinishContentType(response);
}

} // namespace scrivana::rest
