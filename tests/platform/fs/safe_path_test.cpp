/*
 * Tests resolving a relative name against a base folder so that the result cannot lie outside it.
 * TryResolve refuses names that leave the base lexically or through symbolic links on disk, and
 * otherwise gives the joined, normalized path. TryResolveConfined also keeps the name inside the
 * sub-folder named by its first segment.
 */
#include "platform/fs/safe_path.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <string>

namespace scrivana::fs {
namespace {

using namespace std::string_literals;

TEST(SafePathTest, RefusesAnythingOutsideTheBase) {
  struct TCase {
    std::string input;
    bool accepted;
  };
  // A segment counts only if it is exactly .., so ..a and b.. are plain names. Any .. segment is
  // refused, even when the path would come back inside as a/../b does. Absolute names, names that
  // denote the base itself, and names holding a NUL are refused too.
  const TCase cases[] = {
      {"form1.xml", true},  {"a/b.xml", true},
      {"a/./b.xml", true},  {"a//b.xml", true},
      {"..a/b..", true},    {"a\\..\\b", true}, // one file name
      {"../x", false},      {"/etc/passwd", false},
      {"a/../../x", false}, {"a/../b", false},
      {"..", false},        {"", false},
      {".", false},         {"./", false},
      {"a\0b"s, false},     {"a/b\0/../../x"s, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(TSafePath::TryResolve("/srv/base", c.input).has_value(), c.accepted);
  }
}

TEST(SafePathTest, JoinsBaseAndRelativeLexically) {
  // The . segment is dropped from the joined result.
  EXPECT_EQ(TSafePath::TryResolve("/srv/base", "a/./b.xml"),
            std::filesystem::path("/srv/base/a/b.xml"));
  // A trailing separator on the base does not produce a doubled one, and a relative base stays
  // relative.
  EXPECT_EQ(TSafePath::TryResolve("/srv/base/", "x"), std::filesystem::path("/srv/base/x"));
  EXPECT_EQ(TSafePath::TryResolve("rel/base", "x"), std::filesystem::path("rel/base/x"));
}

// Links on disk count: a name inside the folder that points outside is refused, its twin that
// points inside is accepted.
TEST(SafePathTest, FollowsSymbolicLinksThatExist) {
  test::TTempFolder root;
  root.Write("outside/secret.txt", "x");
  root.Write("base/inside/file.txt", "x");
  const auto base = root / "base";
  std::filesystem::create_directory_symlink(root / "outside", base / "link-out");
  std::filesystem::create_directory_symlink(base / "inside", base / "link-in");
  std::filesystem::create_symlink(root / "outside/secret.txt", base / "file-out");
  // A link whose target does not exist yet is still judged by where it points, so this one, aimed
  // outside, is refused.
  std::filesystem::create_symlink(root / "outside/not-yet.txt", base / "dangling-out");
  // A link to itself cannot be resolved, so it is refused both alone and as a folder in a path.
  std::filesystem::create_symlink(base / "link-loop", base / "link-loop");

  struct TCase {
    std::string input;
    bool accepted;
  };
  // Names not yet on disk are accepted when the existing folders on their way lie inside, as with
  // link-in/new.txt. A path through link-out is refused even for a file that does not exist.
  const TCase cases[] = {
      {"inside/file.txt", true},     {"link-in/file.txt", true},     {"link-in/new.txt", true},
      {"new/folder/file.txt", true}, {"link-out/secret.txt", false}, {"link-out/new.txt", false},
      {"file-out", false},           {"dangling-out", false},        {"link-loop", false},
      {"link-loop/x", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(TSafePath::TryResolve(base, c.input).has_value(), c.accepted);
  }
}

// A confined name stays in the sub-folder its first segment names: a link from one sub-folder into
// its neighbour is inside the base, but not inside the sub-folder.
TEST(SafePathTest, ConfinedNamesStayInTheirFirstSegmentsFolder) {
  test::TTempFolder root;
  root.Write("base/a/own.txt", "x");
  root.Write("base/b/other.txt", "x");
  const auto base = root / "base";
  std::filesystem::create_directory_symlink(base / "b", base / "a" / "to-b");
  std::filesystem::create_directory_symlink(base / "a", base / "a" / "to-self");
  std::filesystem::create_directory_symlink(base / "b", base / "link-b");

  struct TCase {
    std::string input;
    bool resolved;
    bool confined;
  };
  // a/to-b leaves a for b, so only the plain resolve accepts it, while a/to-self leads back into
  // a. link-b is itself the first segment, so the folder it leads to is the one its names must
  // stay in. A name of one segment is confined to the base.
  const TCase cases[] = {
      {"a/own.txt", true, true},          {"a/new/file.txt", true, true},
      {"a/to-b/other.txt", true, false},  {"a/to-self/own.txt", true, true},
      {"link-b/other.txt", true, true},   {"top.txt", true, true},
      {"a/../b/other.txt", false, false}, {"../base/a/own.txt", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(TSafePath::TryResolve(base, c.input).has_value(), c.resolved);
    const auto confined = TSafePath::TryResolveConfined(base, c.input);
    EXPECT_EQ(confined.has_value(), c.confined);
    if (confined) {
      // The confined result is the lexical join, with any links in it left unresolved.
      EXPECT_EQ(*confined, (base / c.input).lexically_normal());
    }
  }
}

} // namespace
} // namespace scrivana::fs
