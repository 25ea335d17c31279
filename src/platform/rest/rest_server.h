#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/http_types.h"
#include "platform/rest/rest_types.h"
#include "platform/store/object_store.h"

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

// Routes "/" + root + "/" + ... to interface services ("Service.method" or "Service/method"),
// record REST ("/root/device", "/root/device/12") and method endpoints ("/root/static/...").
// Everything outside the root answers 404 without a body. Registration happens before the first
// request; Handle is then safe from any number of threads.
class TRestServer {
public:
  TRestServer(std::string root, store::IObjectStore& store);
  ~TRestServer();
  TRestServer(const TRestServer&) = delete;
  TRestServer& operator=(const TRestServer&) = delete;

  const std::string& Root() const;
  store::IObjectStore& Store() const;

  void RegisterService(TServiceInfo service);
  void RegisterEndpoint(std::string name, TEndpointHandler handler);
  void RegisterTable(TTableAccess table);

  // Fills status, content type (taken from the first custom header line when it starts with
  // "Content-Type: ", else "application/json; charset=UTF-8"), custom headers and body.
  void Handle(const http::THttpRequest& request, http::THttpResponse& response) const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace scrivana::rest
