/*
 * Tests the client key file and its matcher. TClientKeyFile adds, reads and revokes named keys,
 * keeping only a salt and hash for each key. TClientKeys matches a presented key to its name and
 * reads the file again once the recheck time has passed. Also covers the digest, comparison and
 * credential helpers the keys rely on.
 */
#include "platform/access/client_keys.h"
#include "platform/access/secret_hash.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace scrivana::access {
namespace {

using std::chrono::milliseconds;

TEST(ClientKeysTest, AKeyIsShownOnceAndKeptOnlyAsASaltedHash) {
  test::TTempFolder folder;
  const TClientKeyFile file(folder / "keys");
  const std::string first = file.Add("front-desk");
  const std::string second = file.Add("back-office");
  // A key is returned only by Add and is 43 characters long. The file holds neither key in plain
  // text and gives the two entries different salts.
  EXPECT_EQ(first.size(), 43u) << "32 random bytes";
  EXPECT_NE(first, second);
  const std::string text = folder.Read("keys");
  EXPECT_EQ(text.find(first), std::string::npos);
  EXPECT_EQ(text.find(second), std::string::npos);
  const auto entries = file.Read();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].Salt, entries[1].Salt);

  // A recheck time of zero makes every Match read the file again, so the adds and revokes below
  // are seen at once.
  const TClientKeys keys(folder / "keys", milliseconds(0));
  EXPECT_EQ(keys.Match(first), "front-desk");
  EXPECT_EQ(keys.Match(second), "back-office");
  EXPECT_EQ(keys.Match(first.substr(1)), std::nullopt);
  EXPECT_EQ(keys.Match(""), std::nullopt);

  // A key made again under the same name replaces the old one.
  const std::string third = file.Add("front-desk");
  EXPECT_EQ(keys.Match(third), "front-desk");
  // Adding under an existing name replaces its entry, so the first key stops matching. Revoke is
  // true only when the name was present.
  EXPECT_EQ(keys.Match(first), std::nullopt);
  EXPECT_TRUE(file.Revoke("front-desk"));
  EXPECT_FALSE(file.Revoke("front-desk"));
  EXPECT_EQ(keys.Match(third), std::nullopt);
  EXPECT_EQ(keys.Match(second), "back-office");
}

TEST(ClientKeysTest, BadNamesAndBadFilesAreRefusedClearly) {
  test::TTempFolder folder;
  const TClientKeyFile file(folder / "keys");
  // Names must be non-empty, without spaces, slashes or line breaks, and at most 64 characters;
  // each bad name throws EClientKeyError.
  for (const std::string& name : {std::string(), std::string("two words"), std::string("a/b"),
                                  std::string("line\nbreak"), std::string(65, 'a')}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(file.Add(name), EClientKeyError);
  }
  EXPECT_TRUE(file.Read().empty()) << "a missing file holds no key";

  const std::string key = file.Add("ok");
  const TClientKeys keys(folder / "keys", milliseconds(0));
  ASSERT_EQ(keys.Match(key), "ok");
  // Each file has one malformed line, and the error message points at it with ":1:".
  for (const char* bad : {"ok 00 11\n", "ok\n", "bad name 0011 2233\n"}) {
    SCOPED_TRACE(bad);
    folder.Write("keys", bad);
    try {
      file.Read();
      ADD_FAILURE() << "read a bad file";
    } catch (const EClientKeyError& e) {
      EXPECT_NE(std::string(e.what()).find(":1:"), std::string::npos) << e.what();
    }
    // A file that does not read accepts no key at all.
    EXPECT_EQ(keys.Match(key), std::nullopt);
  }
}

TEST(ClientKeysTest, TheFileIsLookedAtAgainOnlyAfterTheRecheckTime) {
  test::TTempFolder folder;
  const TClientKeyFile file(folder / "keys");
  const std::string first = file.Add("a");
  // With a recheck time of one hour, the file is read on the first Match only, so a key added
  // afterwards is not yet matched.
  const TClientKeys keys(folder / "keys", std::chrono::hours(1));
  ASSERT_EQ(keys.Match(first), "a");
  const std::string second = file.Add("b");
  EXPECT_EQ(keys.Match(second), std::nullopt) << "not looked at again within the hour";
}

TEST(SecretHashTest, DigestsAndComparisons) {
  // SecretDigest writes the hex digest after a "sha256:" prefix.
  EXPECT_EQ(SecretDigest("abc"),
            "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  // ConstantTimeEquals is false for unequal lengths as well as for unequal bytes.
  EXPECT_FALSE(ConstantTimeEquals("abc", "abcd"));
  std::set<std::string> seen;
  // NewCredential uses only URL-safe base64 characters, and 100 calls give 100 different values.
  for (int i = 0; i < 100; ++i) {
    const std::string credential = NewCredential();
    EXPECT_EQ(credential.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_TRUE(seen.insert(credential).second);
  }
}

} // namespace
} // namespace scrivana::access
