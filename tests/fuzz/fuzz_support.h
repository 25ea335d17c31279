#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <string_view>

namespace scrivana::fuzz {

// A property of the code under test that must hold: libFuzzer reports the input that breaks it.
inline void Check(bool condition) {
  if (!condition)
    std::abort();
}

// A new folder under the temporary directory, named prefix plus a unique suffix.
inline std::filesystem::path MakeTempFolder(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    std::abort();
  return pattern;
}

} // namespace scrivana::fuzz
