// Libraries: platform_rest platform_store
// One REST call per input: the first byte picks the verb, the text up to the first line feed is
// the request target, the rest is the body. Every answer must carry a status, every JSON answer
// must be valid JSON (an error body with its status as "ErrorCode"), and a RawJson argument must
// hold exactly the text of the element it was cut from.
#include "platform/rest/rest_server.h"
#include "platform/store/object_store.h"
#include "platform/store/store_files.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

using namespace scrivana;
using nlohmann::json;

namespace {

// No disk: the router is under test, not the file steps.
class TNoFiles final : public store::IStoreFiles {
public:
  int Create(const std::filesystem::path&) override { return 0; }
  void Write(int, std::string_view) override {}
  void Sync(int) override {}
  void Close(int) override {}
  void Rename(const std::filesystem::path&, const std::filesystem::path&) override {}
  void SyncFolder(const std::filesystem::path&) override {}
  void Remove(const std::filesystem::path&) noexcept override {}
};

std::optional<json> GRawArguments;

void Check(bool condition) {
  if (!condition)
    std::abort();
}

rest::TParamInfo In(std::string name, rest::TValueKind kind) {
  return rest::TParamInfo{std::move(name), rest::TParamDirection::In, kind};
}

void Register(rest::TRestServer& server) {
  using rest::TValueKind;
  const auto echo = [](const json& inputs) {
    return rest::TCallResult{inputs.dump(), std::nullopt};
  };
  server.RegisterService(rest::TServiceInfo{
      "Svc",
      {{"Echo",
        {In("Count", TValueKind::Integer), In("SID", TValueKind::Cardinal),
         In("Flag", TValueKind::Boolean), In("Name", TValueKind::Text),
         In("Details", TValueKind::Object), In("Items", TValueKind::Array),
         In("Extra", TValueKind::Any)},
        echo},
       {"Raw",
        {In("Id", TValueKind::Text), In("Pairs", TValueKind::RawJson)},
        [](const json& inputs) {
          GRawArguments = inputs;
          return rest::TCallResult{};
        }},
       {"Custom",
        {In("Header", TValueKind::Text), In("Status", TValueKind::Cardinal)},
        [](const json& inputs) {
          rest::TCallResult result;
          result.Custom = rest::TServiceCustomAnswer{"", {}, "{}", inputs[1]};
          result.Custom->Headers.Add(inputs[0].get<std::string>(), "1");
          return result;
        }},
       {"Throw", {In("Message", TValueKind::Text)}, [](const json& inputs) -> rest::TCallResult {
          throw EServiceError("EFuzz", inputs[0].get<std::string>());
        }}}});
  server.RegisterTable(rest::TTableAccess{"device", "Device", nullptr, nullptr});
  server.RegisterEndpoint("static", [](rest::TEndpointContext& context) {
    if (context.Uri.find('x') != std::string_view::npos)
      context.Error(404, context.Uri);
  });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  static const char* const KVerbs[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t lineEnd = input.find('\n');
  http::THttpRequest request;
  request.Method = KVerbs[data[0] % 5];
  request.Target = std::string(input.substr(0, lineEnd));
  if (lineEnd != std::string_view::npos)
    request.Body = std::string(input.substr(lineEnd + 1));

  // A fresh store per input keeps runs independent and the store small.
  store::TObjectStore objects({{"Device", {"GUID"}}}, "/nonexistent/scrivana.json",
                              std::make_shared<TNoFiles>());
  rest::TRestServer server("scrivana", objects);
  Register(server);
  GRawArguments.reset();

  http::THttpResponse response;
  server.Handle(request, response);

  Check(response.Status != 0);
  if (response.ContentType == "application/json; charset=UTF-8" && !response.Body.empty()) {
    Check(json::accept(response.Body));
    if (response.Body.starts_with("{\r\n\"ErrorCode\":"))
      Check(json::parse(response.Body)["ErrorCode"] == response.Status);
  }
  if (GRawArguments && !request.Body.empty()) {
    const json sent = json::parse(request.Body);
    Check(json::parse((*GRawArguments)[1].get<std::string>()) == sent[1]);
  }
  return 0;
}
