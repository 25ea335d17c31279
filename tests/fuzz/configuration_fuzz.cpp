// Libraries: host
// "scrivanalink.cfg" as the administrator wrote it: the whole input is the file. A start either
// reads it or stops with a configuration error; nothing else may escape, and what is read keeps
// the rules every later step relies on.
#include "fuzz_support.h"
#include "host/configuration.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>

using namespace scrivana;
using fuzz::Check;

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = fuzz::MakeTempFolder("cfg-fuzz");
  return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(Folder() / ConfigurationFileName, std::ios::binary | std::ios::trunc);
    out << text;
  }
  TConfiguration config;
  try {
    config = LoadConfiguration(Folder());
  } catch (const EConfigurationError& e) {
    const std::string message = e.what();
    Check(!message.empty() && message.find_first_of("\r\n") == std::string::npos);
    return 0;
  }
  Check(config.PortNumber >= 1 && !config.Port.empty());
  for (const auto* path : {&config.StaticFolder, &config.ExchangeFolder, &config.PublicationFolder})
    Check(path->is_absolute());
  Check(config.LogRequests == !config.LogFileName.empty());

  // A byte order mark in front changes no pair (only one is skipped, so a text that already
  // starts with one is left out).
  if (text.starts_with("\xEF\xBB\xBF"))
    return 0;
  const auto list = TNameValueList::Parse(text);
  const auto again = TNameValueList::Parse("\xEF\xBB\xBF" + text);
  for (const char* key : {"Port", "StaticFolder", "LogRequests", "Locale", "FixtureSessionId"})
    Check(list.Value(key) == again.Value(key));
  return 0;
}
