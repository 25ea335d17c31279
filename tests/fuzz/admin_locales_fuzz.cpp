// Libraries: host
// "adminlocales.json" as it lies in the application folder: the first byte picks the configured
// locale identifier, the rest is the file. Every answer is either the chosen member as JSON, the
// fallback, or one of the two fixed text answers; a top level that is no object is the named
// error kind.
#include "fuzz_support.h"
#include "host/locale_manager_service.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <string>

using namespace scrivana;
using fuzz::Check;

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = fuzz::MakeTempFolder("locale-fuzz");
  return folder;
}

void CheckAnswer(const rest::TServiceCustomAnswer& answer) {
  Check(answer.Headers.Lines() == "Content-Length: " + std::to_string(answer.Content.size()));
  if (answer.Status == 500) {
    Check(answer.ContentType.starts_with("text/plain"));
    Check(answer.Content == "Unable to parse file." ||
          answer.Content == "Unable to locate adminlocales.json");
    return;
  }
  Check(answer.Status == 0 || answer.Status == 200);
  Check(answer.Content == FallbackLocale || nlohmann::json::accept(answer.Content));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  static const std::int32_t KLocales[] = {0, 1033, 2057, 1031, -1, 2147483647, 3081, 5129};
  const std::int32_t localeId = KLocales[data[0] % 8];
  {
    std::ofstream out(Folder() / "adminlocales.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
  }
  const TCLLocaleManagerService service(Folder(), localeId);
  for (const bool fallback : {false, true}) {
    try {
      CheckAnswer(fallback ? service.AdminFallbackLocale() : service.AdminLocale());
    } catch (const EServiceError& e) {
      Check(std::string(e.what()).size() > 0);
    }
  }
  return 0;
}
