/*
 * Serves record REST on one table of the object store. Handle parses the optional numeric ID from
 * the URL part and dispatches by verb: GET with or without an ID, POST without one, PUT and DELETE
 * with one. Bodies pass through ParseBody, Normalized and the table's KeepOwnMembers hook before
 * they are stored. Answers pass through Presented, which puts ID first. POST locks on the unique
 * member's value and PUT on the record ID, both in the table's lock table, so their
 * check-then-write steps do not interleave.
 */
#include "platform/rest/detail/record_rest.h"

#include "platform/rest/detail/answers.h"
#include "platform/rest/detail/parsing.h"

#include <functional>
#include <stdexcept>
#include <string>

namespace scrivana::rest::detail {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view IdMember = "ID";
constexpr std::string_view LocationField = "Location";
constexpr std::string_view MethodNotAllowedText = "Method not allowed";
constexpr std::string_view NotAnObjectText = "The body must be a JSON object";

std::string BadIdText(std::string_view id) {
  std::string text = "Invalid record ID \"";
  text += id;
  text += '"';
  return text;
}

} // namespace

void TRecordRest::Handle(const http::THttpRequest& request, std::optional<std::string_view> idPart,
                         http::THttpResponse& response) const {
  std::optional<store::TStoreId> id;
  // An empty part, such as a trailing slash, counts as no ID. Zero, negatives and non-numbers
  // answer 400, for example "0" or "abc".
  if (idPart && !idPart->empty()) {
    const auto number = ParseWholeNumber<store::TStoreId>(*idPart);
    if (!number || *number <= 0) {
      AnswerError(response, 400, BadIdText(*idPart));
      return;
    }
    id = *number;
  }
  // Any other verb-and-ID pairing, such as POST with an ID or PUT without one, answers 405.
  const std::string& verb = request.Method;
  if (verb == "GET" && !id)
    GetAll(response);
  else if (verb == "GET")
    Get(*id, *idPart, response);
  else if (verb == "POST" && !id)
    Post(request, response);
  else if (verb == "PUT" && id)
    Put(*id, *idPart, request, response);
  else if (verb == "DELETE" && id)
    Delete(*id, *idPart, response);
  else
    AnswerError(response, 405, MethodNotAllowedText);
}

void TRecordRest::GetAll(http::THttpResponse& response) const {
  // The array text is built by joining each record's presented JSON, with no JSON array value
  // built in between.
  response.Body.assign("[");
  bool first = true;
  for (const store::TStoredRecord& record : FStore.List(FTable.Table)) {
    if (!first)
      response.Body += ',';
    response.Body += Presented(record.Id, record.Fields);
    first = false;
  }
  response.Body += ']';
  response.Status = 200;
}

void TRecordRest::Get(store::TStoreId id, std::string_view idPart,
                      http::THttpResponse& response) const {
  const std::optional<store::TRecord> fields = FStore.Get(FTable.Table, id);
  if (!fields) {
    AnswerNoRecord(response, idPart);
    return;
  }
  response.Body = Presented(id, *fields);
  response.Status = 200;
}

void TRecordRest::Post(const http::THttpRequest& request, http::THttpResponse& response) const {
  ordered_json fields = Normalized(ParseBody(request));
  // nullptr tells the hook there is no stored record, since this one is new.
  if (FTable.KeepOwnMembers)
    FTable.KeepOwnMembers(nullptr, fields);
  std::optional<store::TKeyedMutex::TLock> uniqueLock;
  if (!FTable.UniqueMember.empty()) {
    const auto value = fields.find(FTable.UniqueMember);
    if (value != fields.end()) {
      // Two posts of the same value wait for each other, so only one of them adds. The key's top
      // bit keeps it apart from the store IDs the same lock table is keyed by.
      const std::uint64_t key = std::hash<std::string>()(value->dump()) | (1ull << 63);
      uniqueLock.emplace(FStore.RecordLocks(FTable.Table).Lock(key));
      // The lock is still held through Add below, because uniqueLock lives to the end of the
      // method.
      if (FStore.FindFirst(FTable.Table, FTable.UniqueMember, json(*value))) {
        AnswerError(response, 409,
                    "A record with this " + FTable.UniqueMember + " exists in " + FTable.UrlName);
        return;
      }
    }
  }
  const store::TStoreId added = FStore.Add(FTable.Table, std::move(fields));
  const std::string number = std::to_string(added);
  response.Status = 201;
  response.Headers.Set(LocationField, FTable.UrlName + '/' + number);
  response.Body.assign("{\"ID\":");
  response.Body += number;
  response.Body += '}';
}

void TRecordRest::Put(store::TStoreId id, std::string_view idPart,
                      const http::THttpRequest& request, http::THttpResponse& response) const {
  // The body is parsed before locking, so a malformed body is refused without waiting on the
  // record.
  const ordered_json body = ParseBody(request);
  // A PUT merges over the stored record: held so that neither another PUT nor a service's
  // read-change-write of the same record loses members.
  const store::TKeyedMutex::TLock lock =
      FStore.RecordLocks(FTable.Table).Lock(static_cast<std::uint64_t>(id));
  std::optional<store::TRecord> stored = FStore.Get(FTable.Table, id);
  if (!stored) {
    AnswerNoRecord(response, idPart);
    return;
  }
  // Body members overwrite stored ones by name and stored members the body omits are kept: stored
  // {A:1,B:2} with body {B:3} gives {A:1,B:3}.
  ordered_json merged = *stored;
  for (const auto& [name, value] : body.items())
    merged[name] = value;
  ordered_json fields = Normalized(std::move(merged));
  if (FTable.KeepOwnMembers)
    FTable.KeepOwnMembers(&*stored, fields);
  // A false from Update is also answered as a missing record.
  if (!FStore.Update(FTable.Table, id, std::move(fields))) {
    AnswerNoRecord(response, idPart);
    return;
  }
  response.Status = 200;
}

void TRecordRest::Delete(store::TStoreId id, std::string_view idPart,
                         http::THttpResponse& response) const {
  if (!FStore.Delete(FTable.Table, id)) {
    AnswerNoRecord(response, idPart);
    return;
  }
  response.Status = 200;
}

std::string TRecordRest::Presented(store::TStoreId id, const ordered_json& fields) const {
  ordered_json shown = FTable.Present ? FTable.Present(fields) : fields;
  if (!shown.is_object())
    throw std::logic_error("The table " + FTable.UrlName + " presented a record that is not an " +
                           "object");
  ordered_json record = ordered_json::object();
  // ID is set first and any ID member from Present is skipped, so the stored ID always wins.
  record[std::string(IdMember)] = id;
  for (auto& [name, value] : shown.items())
    if (name != IdMember)
      record[name] = std::move(value);
  return record.dump();
}

ordered_json TRecordRest::ParseBody(const http::THttpRequest& request) const {
  ordered_json body = ParseJson<ordered_json>(request.Body);
  if (!body.is_object())
    throw EArgumentError(std::string(NotAnObjectText));
  // A client-sent ID member is dropped; the ID comes only from the URL or from Add.
  body.erase(std::string(IdMember));
  return body;
}

ordered_json TRecordRest::Normalized(ordered_json fields) const {
  if (FTable.Normalize)
    fields = FTable.Normalize(json(fields));
  if (!fields.is_object())
    throw std::logic_error("The table " + FTable.UrlName + " normalized a body into something " +
                           "other than an object");
  return fields;
}

// Example: idPart "12" on table Orders gives 404 "No record 12 in Orders".
void TRecordRest::AnswerNoRecord(http::THttpResponse& response, std::string_view idPart) const {
  std::string text = "No record ";
  text += idPart;
  text += " in ";
  text += FTable.UrlName;
  AnswerError(response, 404, text);
}

} // namespace scrivana::rest::detail
