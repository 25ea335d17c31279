/*
 * Owns a uniquely named scratch folder that mkdtemp creates under the system temporary folder, and
 * deletes it recursively when the object is destroyed. Write and Read resolve a relative name
 * against that folder and pass the path to the free WriteFile and ReadFile, which read and write
 * raw bytes with no newline translation.
 */
#include "support/temp_folder.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>
#include <system_error>

namespace scrivana::test {

TTempFolder::TTempFolder() {
  // mkdtemp replaces the trailing six X characters inside the string's own buffer, so pattern ends
  // up holding the name of the folder it created.
  std::string pattern = (std::filesystem::temp_directory_path() / "scrivana-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  FPath = pattern;
}

TTempFolder::~TTempFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(FPath, ec);
}

std::filesystem::path TTempFolder::operator/(std::string_view relative) const {
  return FPath / std::filesystem::path(std::string(relative));
}

void TTempFolder::Write(std::string_view relative, std::string_view bytes) const {
  WriteFile(*this / relative, bytes);
}

std::string TTempFolder::Read(std::string_view relative) const {
  return ReadFile(*this / relative);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  // A bare file name has no parent path, so no folders are created for it.
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

} // namespace scrivana::test
