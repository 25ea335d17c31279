/*
 * Tests deleting and copying folder trees, and copying one file by way of a temporary, all without
 * following symbolic links. Copying merges into the destination: files of the same name are
 * replaced and other files are kept. Links and unfinished temporary files of the source are left
 * out of the copy.
 */
#include "platform/fs/folder_tree.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <system_error>

namespace scrivana::test {
namespace {

namespace stdfs = std::filesystem;
using fs::CopyFileAtomically;
using fs::CopyFolderTree;
using fs::DeleteFolderTree;

TEST(FolderTreeTest, DeletingRemovesEverythingButNeverFollowsALink) {
  TTempFolder temp;
  temp.Write("outside/keep.txt", "keep");
  temp.Write("tree/a.txt", "a");
  temp.Write("tree/.hidden", "h");
  temp.Write("tree/sub/deeper/b.txt", "b");
  // This adds one link to a folder deep in the tree and one link to a file. Both point at a file
  // outside the tree that must survive the delete.
  stdfs::create_directory_symlink(temp / "outside", temp / "tree" / "sub" / "link");
  stdfs::create_symlink(temp / "outside" / "keep.txt", temp / "tree" / "file-link");

  DeleteFolderTree(temp / "tree");
  // symlink_status is used so that a leftover dangling link would still count as existing.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(temp / "tree")));
  EXPECT_EQ(temp.Read("outside/keep.txt"), "keep");

  // A missing path is no error, and a path that names a file is left alone.
  DeleteFolderTree(temp / "never-made");
  DeleteFolderTree(temp / "outside" / "keep.txt");
  EXPECT_EQ(temp.Read("outside/keep.txt"), "keep") << "a file is not a folder tree";
}

TEST(FolderTreeTest, CopyingCreatesTheDestinationAndReplacesFilesOfTheSameName) {
  TTempFolder temp;
  temp.Write("source/f1.xml", "<form/>");
  temp.Write("source/0/contents.xml", "<contents/>");
  temp.Write("source/0/doc", "%PDF new");
  // This is the temporary of an unfinished write, and the copy leaves it out.
  temp.Write("source/0/.doc.tmp-123456", "half");
  temp.Write("outside/secret", "secret");
  stdfs::create_symlink(temp / "outside" / "secret", temp / "source" / "0" / "link");
  stdfs::create_directory_symlink(temp / "outside", temp / "source" / "dirlink");
  temp.Write("destination/0/doc", "%PDF old");
  temp.Write("destination/0/other", "other");

  CopyFolderTree(temp / "source", temp / "destination");
  EXPECT_EQ(temp.Read("destination/f1.xml"), "<form/>");
  EXPECT_EQ(temp.Read("destination/0/contents.xml"), "<contents/>");
  EXPECT_EQ(temp.Read("destination/0/doc"), "%PDF new");
  EXPECT_EQ(temp.Read("destination/0/other"), "other");
  EXPECT_FALSE(stdfs::exists(temp / "destination" / "0" / ".doc.tmp-123456"));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(temp / "destination" / "0" / "link")));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(temp / "destination" / "dirlink")));

  // A missing source still creates the destination, with its parents, and leaves it empty.
  CopyFolderTree(temp / "never-made", temp / "fresh" / "deep");
  EXPECT_TRUE(stdfs::is_directory(temp / "fresh" / "deep"));
  EXPECT_TRUE(stdfs::is_empty(temp / "fresh" / "deep"));
}

TEST(FolderTreeTest, AFileCopyThatFailsLeavesTheTargetAsItWas) {
  TTempFolder temp;
  temp.Write("target", "old");
  // Both a missing source and a missing destination folder throw std::system_error without
  // touching the target.
  EXPECT_THROW(CopyFileAtomically(temp / "missing", temp / "target"), std::system_error);
  EXPECT_EQ(temp.Read("target"), "old");
  EXPECT_THROW(CopyFileAtomically(temp / "target", temp / "no-folder" / "target"),
               std::system_error);
}

} // namespace
} // namespace scrivana::test
