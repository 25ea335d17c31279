#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace scrivana::test {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes.
class TTempFolder {
public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path operator/(std::string_view relative) const;
  // Creates the folders on the way.
  void Write(std::string_view relative, std::string_view bytes) const;
  // Throws std::runtime_error when the file cannot be read.
  std::string Read(std::string_view relative) const;

private:
  std::filesystem::path FPath;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

} // namespace scrivana::test
