#pragma once

#include "platform/http/http_types.h"
#include "platform/rest/rest_types.h"
#include "platform/store/object_store.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace scrivana::rest::detail {

// Record REST access to one table, one function per verb; the verbs and their answers are
// documented with TRestServer. idPart is the URL part after the table name, if any.
class TRecordRest {
public:
  TRecordRest(store::IObjectStore& store, TTableAccess table)
      : FStore(store), FTable(std::move(table)) {}

  const std::string& UrlName() const { return FTable.UrlName; }

  void Handle(const http::THttpRequest& request, std::optional<std::string_view> idPart,
              http::THttpResponse& response) const;

private:
  void GetAll(http::THttpResponse& response) const;
  void Get(store::TStoreId id, std::string_view idPart, http::THttpResponse& response) const;
  void Post(const http::THttpRequest& request, http::THttpResponse& response) const;
  void Put(store::TStoreId id, std::string_view idPart, const http::THttpRequest& request,
           http::THttpResponse& response) const;
  void Delete(store::TStoreId id, std::string_view idPart, http::THttpResponse& response) const;

  // The stored members as answered: "ID" first, then what Present gives.
  std::string Presented(store::TStoreId id, const nlohmann::ordered_json& fields) const;
  // Members keep the order they were posted in when the table has no Normalize of its own.
  nlohmann::ordered_json ParseBody(const http::THttpRequest& request) const;
  nlohmann::ordered_json Normalized(nlohmann::ordered_json fields) const;
  void AnswerNoRecord(http::THttpResponse& response, std::string_view idPart) const;

  store::IObjectStore& FStore;
  TTableAccess FTable;
};

} // namespace scrivana::rest::detail
