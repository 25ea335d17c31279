#include "host/locale_manager_service.h"

#include "platform/fs/read_file.h"
#include "platform/json/object_json.h"
#include "platform/rest/service_binding.h"

#include <optional>
#include <string>

namespace scrivana {

namespace {

using nlohmann::ordered_json;

rest::TServiceCustomAnswer Answer(unsigned status, std::string_view contentType,
                                  std::string content) {
  rest::TServiceCustomAnswer answer;
  answer.ContentType = contentType;
  // The HTTP server sends its own Content-Length; this one is kept for the request log.
  answer.Headers.Add("Content-Length", std::to_string(content.size()));
  answer.Content = std::move(content);
  answer.Status = status;
  return answer;
}

// Parses the file keeping the first member of that name at the top level, as a reader that
// stops at the first match would.
ordered_json ParseKeepingFirst(const std::string& text, const std::string& member) {
  bool seen = false;
  const ordered_json::parser_callback_t keepFirst =
      [&](int depth, ordered_json::parse_event_t event, ordered_json& parsed) {
        // What is answered is dumped recursively: the file nests no deeper than any JSON the
        // service reads.
        if (depth > static_cast<int>(json::MaxDepth))
          throw EInvalidLocaleConfigFormat();
        if (depth == 1 && event == ordered_json::parse_event_t::key && parsed == member) {
          if (seen) {
            return false;
          }
          seen = true;
        }
        return true;
      };
  ordered_json document = ordered_json::parse(text, keepFirst, false);
  if (document.is_discarded()) {
    throw EInvalidLocaleConfigFormat();
  }
  return document;
}

} // namespace

TCLLocaleManagerService::TCLLocaleManagerService(std::filesystem::path applicationFolder,
                                                 std::int32_t localeId)
    : FFile(std::move(applicationFolder) / "adminlocales.json"), FLocaleId(localeId) {}

rest::TServiceCustomAnswer TCLLocaleManagerService::AdminLocale() const {
  const auto text = fs::TryReadFile(FFile);
  if (!text) {
    return Answer(500, "text/plain", "Unable to locate adminlocales.json");
  }
  const std::string member = std::to_string(FLocaleId);
  ordered_json document;
  try {
    document = ParseKeepingFirst(*text, member);
  } catch (const EInvalidLocaleConfigFormat& e) {
    return Answer(500, "text/plain", e.what());
  }
  if (!document.is_object()) {
    throw EServiceError("EInvalidLocaleConfigFormat",
                        "adminlocales.json does not hold a JSON object");
  }
  const auto found = document.find(member);
  if (found == document.end()) {
    return AdminFallbackLocale();
  }
  return Answer(200, "application/JSON", found->dump());
}

rest::TServiceCustomAnswer TCLLocaleManagerService::AdminFallbackLocale() const {
  return Answer(200, "application/JSON", std::string(FallbackLocale));
}

rest::TServiceInfo DescribeLocaleManager(std::shared_ptr<const TCLLocaleManagerService> service) {
  using T = TCLLocaleManagerService;
  return rest::TServiceBinder("LocaleManager", std::move(service))
      .Bind<&T::AdminLocale>("AdminLocale")
      .Bind<&T::AdminFallbackLocale>("AdminFallbackLocale")
      .Info();
}

} // namespace scrivana
