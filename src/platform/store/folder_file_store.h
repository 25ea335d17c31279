#pragma once

#include "platform/store/file_store.h"

#include <filesystem>
#include <map>
#include <string>

namespace scrivana::store {

// Files in folders: the file name of owner (area A, number N) is <folder of A>/<N>/<name>, the
// segments of name being sub-folders, so that people and programs beside the service (a web
// server publishing a folder, an administrator) see ordinary files. Writes go to a hidden
// temporary name in the target's folder and are renamed, then the folder is flushed; staged
// files wait in the area's folder (the same file system, so the commit is a rename). Links are
// never followed out of an owner's folder, nor out of the sub-folder a name starts with ("0" of
// "0/a/b.pdf"): a name through one is refused.
class TFolderFileStore final : public IFileStore {
public:
  // Area name -> its folder, which is made when a file is first written there.
  explicit TFolderFileStore(std::map<std::string, std::filesystem::path, std::less<>> areas);

  // The owner's folder. Throws std::out_of_range for an area that was not given.
  std::filesystem::path OwnerFolder(const TFileOwner& owner) const;

  bool Accepts(const TFileOwner& owner, std::string_view name) const override;
  std::string Location(const TFileOwner& owner, std::string_view name) const override;
  void MakeOwner(const TFileOwner& owner) override;
  void Write(const TFileOwner& owner, std::string_view name, std::string_view bytes) override;
  std::unique_ptr<IStagedFile> Stage(const TFileOwner& owner, std::string_view bytes) override;
  std::optional<std::string> TryRead(const TFileOwner& owner, std::string_view name) const override;
  bool Exists(const TFileOwner& owner, std::string_view name) const override;
  std::vector<std::string> List(const TFileOwner& owner) const override;
  bool Delete(const TFileOwner& owner, std::string_view name) override;
  void DeleteOwner(const TFileOwner& owner) override;
  // Skips the write when the target has the source's size and was written no earlier: a
  // document of many megabytes already on the tablet's side is not read and written again.
  void CopyFile(const TFileOwner& from, std::string_view fromName, const TFileOwner& to,
                std::string_view toName) override;
  void CopyOwner(const TFileOwner& from, const TFileOwner& to) override;
  std::vector<std::int64_t> Owners(std::string_view area) const override;
  std::size_t RemoveUnfinishedWrites() override;

private:
  // The file's path; throws EFileNameRefused.
  std::filesystem::path FilePath(const TFileOwner& owner, std::string_view name) const;
  const std::filesystem::path& AreaFolder(std::string_view area) const;

  const std::map<std::string, std::filesystem::path, std::less<>> FAreas;
};

} // namespace scrivana::store
