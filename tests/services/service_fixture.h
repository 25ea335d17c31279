/*
 * Builds a test harness that runs the REST server in process: a temporary folder, an object store
 * file inside it, and a server named "scrivana" over that store with the model classes, record
 * tables and services registered. Tests drive it through Call, which fills an HTTP request and
 * hands it to the server. Result, AddDevice and ErrorText post JSON to paths under /scrivana/,
 * each expecting its own status, and parse the answer. The accessors expose the store, the server
 * and the folders the services were set up with, so tests can inspect files and records directly.
 */
#pragma once

#include "model/model_registration.h"
#include "model/record_tables.h"
#include "platform/rest/rest_server.h"
#include "platform/store/object_store.h"
#include "services/services_registration.h"
#include "support/temp_folder.h"

#include <nlohmann/json.hpp>
#include <string>

namespace scrivana::test {

// A store in a temporary folder behind a REST server with the record tables and the services.
class TServiceFixture {
public:
  // The members are built before this body runs, so the store already lives in scrivana.json
  // inside the temporary folder. The settings point the services at sessions, publication and
  // exchange below that same folder, which is why SessionsFolder, PublicationFolder and
  // FormDefsFolder name the paths the services use.
  TServiceFixture()
      : FStore(StoreTables(), FFolder / "scrivana.json"), FServer("scrivana", FStore) {
    RegisterModelClasses();
    // RecordTables() answers a temporary list that lives through the loop, and each table is moved
    // out of it into the server.
    for (auto& table : RecordTables())
      FServer.RegisterTable(std::move(table));
    TContentSessionSettings settings;
    settings.SessionsFolder = SessionsFolder();
    settings.PublicationFolder = PublicationFolder();
    settings.ExchangeFolder = FFolder / "exchange";
    RegisterServices(FServer, settings);
  }

  // Hands the request straight to the server's Handle, with no socket, and answers the response it
  // filled. The body defaults to empty.
  http::THttpResponse Call(std::string method, std::string target, std::string body = {}) {
    http::THttpRequest request;
    request.Method = std::move(method);
    request.Target = std::move(target);
    request.Body = std::move(body);
    http::THttpResponse response;
    FServer.Handle(request, response);
    return response;
  }

  // The "result" array of a service call that must succeed.
  nlohmann::json Result(const std::string& path, const nlohmann::json& args) {
    // Any status but 200 throws with the path, status and body, so a failed call stops the test
    // with its reason. at throws when the answer has no result member.
    auto response = Call("POST", "/scrivana/" + path, args.dump());
    if (response.Status != 200)
      throw std::runtime_error(path + " answered " + std::to_string(response.Status) + ": " +
                               response.Body);
    return nlohmann::json::parse(response.Body).at("result");
  }

  // Registers a device the way a tablet does; answers its store ID.
  store::TStoreId AddDevice(const std::string& guid, std::uint32_t pass,
                            const std::string& instanceId = {}) {
    nlohmann::json body{{"GUID", guid}, {"name", "Tablet"}, {"pairingPass", pass}};
    // InstanceId is sent only when given, so the default call registers a device without it.
    if (!instanceId.empty())
      body["InstanceId"] = instanceId;
    auto response = Call("POST", "/scrivana/device", body.dump());
    // Only 201 counts as success here, and the new record's ID is read from the answer body.
    if (response.Status != 201)
      throw std::runtime_error("device add answered " + response.Body);
    return nlohmann::json::parse(response.Body).at("ID").get<store::TStoreId>();
  }

  // The "ErrorText" of a call that must answer status.
  std::string ErrorText(const std::string& path, const nlohmann::json& args,
                        unsigned status = 500) {
    auto response = Call("POST", "/scrivana/" + path, args.dump());
    // A different status is not thrown but answered as text, so an EXPECT_EQ on the result shows
    // the status and body that came instead. With the expected status, a body without ErrorText
    // gives an empty string.
    if (response.Status != status)
      return "status " + std::to_string(response.Status) + ": " + response.Body;
    return nlohmann::json::parse(response.Body).value("ErrorText", "");
  }

  nlohmann::ordered_json DeviceRecord(store::TStoreId id) {
    // value() expects a Device record with that ID to exist.
    return FStore.Get("Device", id).value();
  }

  store::TObjectStore& Store() { return FStore; }
  const std::filesystem::path& Folder() const { return FFolder.Path(); }
  std::filesystem::path SessionsFolder() const { return FFolder / "sessions"; }
  std::filesystem::path PublicationFolder() const { return FFolder / "publication"; }
  std::filesystem::path FormDefsFolder() const { return FFolder / "exchange" / "FormDefs"; }
  rest::TRestServer& Server() { return FServer; }

private:
  // Declared before FStore and FServer, so it is built first: FStore's constructor already uses
  // its path, and FServer is built over FStore.
  TTempFolder FFolder;
  store::TObjectStore FStore;
  rest::TRestServer FServer;
};

} // namespace scrivana::test
