/*
 * Keeps client keys in a text file as salted SHA-256 hashes and answers which named key a
 * presented credential is. TClientKeyFile reads and rewrites the whole file for each Add or
 * Revoke. TClientKeys holds a parsed copy behind a mutex and swaps in a new shared vector when the
 * file's stat stamp changes, so a Match already running keeps the vector it took. Match hashes the
 * presented key with each entry's salt and compares the result with that entry's hash.
 */
#include "platform/access/client_keys.h"

#include "platform/access/secret_hash.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/random_bytes.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/read_file.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

namespace scrivana::access {

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t SaltBytes = 16;
constexpr std::size_t MaxNameLength = 64;

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// The same rule Read applies to the name on each line, so a name Add accepts always reads back.
void CheckName(std::string_view name) {
  if (name.empty() || name.size() > MaxNameLength ||
      !std::all_of(name.begin(), name.end(), IsNameCharacter))
    throw EClientKeyError("a client key name is 1 to 64 of the characters A-Z a-z 0-9 . _ -");
}

// Only lower-case hexadecimal counts, as HexText writes it; "AB" is refused where "ab" passes.
bool IsHex(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The salt goes in as its hex text, not its bytes: the hashed input is the 32 salt characters
// followed by the key as given.
std::string SaltedHash(std::string_view saltHex, std::string_view key) {
  std::string input(saltHex);
  input += key;
  return HexText(crypto::Sha256(input));
}

} // namespace

std::string TClientKeyFile::Add(std::string_view name) const {
  CheckName(name);
  std::vector<TClientKeyEntry> entries = Read();
  // Removing any entry of the same name first makes Add replace a key instead of keeping two under
  // one name.
  std::erase_if(entries, [&](const TClientKeyEntry& e) { return e.Name == name; });
  const std::string key = NewCredential();
  // 16 random bytes give a 32-character salt, the length Read demands.
  TClientKeyEntry entry{std::string(name), HexText(crypto::RandomBytes(SaltBytes)), {}};
  entry.Hash = SaltedHash(entry.Salt, key);
  entries.push_back(std::move(entry));
  Write(entries);
  // The clear key exists only in this return value; the file keeps only salt and hash.
  return key;
}

bool TClientKeyFile::Revoke(std::string_view name) const {
  CheckName(name);
  std::vector<TClientKeyEntry> entries = Read();
  if (std::erase_if(entries, [&](const TClientKeyEntry& e) { return e.Name == name; }) == 0)
    return false;
  Write(entries);
  return true;
}

std::vector<TClientKeyEntry> TClientKeyFile::Read() const {
  std::vector<TClientKeyEntry> entries;
  const std::optional<std::string> text = fs::TryReadFile(FFile);
  // No text but an existing file means it could not be read, which is an error; a missing file is
  // simply an empty set.
  if (!text) {
    std::error_code ec;
    if (stdfs::exists(FFile, ec))
      throw EClientKeyError(FFile.string() + ": the file cannot be read");
    return entries;
  }
  std::istringstream lines(*text);
  std::string line;
  // Blank lines are counted too, so the number in an error is the line's number in the file.
  for (int number = 1; std::getline(lines, line); ++number) {
    // Stripping a trailing CR lets a file with CRLF line ends read.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      continue;
    std::istringstream fields(line);
    TClientKeyEntry entry;
    std::string extra;
    fields >> entry.Name >> entry.Salt >> entry.Hash;
    const bool nameOk = !entry.Name.empty() && entry.Name.size() <= MaxNameLength &&
                        std::all_of(entry.Name.begin(), entry.Name.end(), IsNameCharacter);
    // A fourth field also makes the line wrong, as does a salt of other than 32 or a hash of other
    // than 64 hexadecimal characters.
    if (!nameOk || !IsHex(entry.Salt, SaltBytes * 2) || !IsHex(entry.Hash, 64) || (fields >> extra))
      throw EClientKeyError(FFile.string() + ":" + std::to_string(number) +
                            ": not a line of a client key file");
    entries.push_back(std::move(entry));
  }
  return entries;
}

void TClientKeyFile::Write(const std::vector<TClientKeyEntry>& entries) const {
  std::string text;
  for (const TClientKeyEntry& entry : entries)
    text += entry.Name + ' ' + entry.Salt + ' ' + entry.Hash + '\n';
  fs::WriteFileAtomically(FFile, text);
  std::error_code ec;
  // The error code form keeps a failure to change the mode from failing the write.
  stdfs::permissions(FFile, stdfs::perms::owner_read | stdfs::perms::owner_write,
                     stdfs::perm_options::replace, ec);
}

struct TClientKeys::TImpl {
  // A file's identity and change marks; two stamps are equal only when existence, device, inode,
  // size and modification time to the nanosecond all agree.
  struct TStamp {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{};
    bool operator==(const TStamp& o) const {
      return Exists == o.Exists && Device == o.Device && Inode == o.Inode && Size == o.Size &&
             Modified.tv_sec == o.Modified.tv_sec && Modified.tv_nsec == o.Modified.tv_nsec;
    }
  };

  TClientKeyFile File;
  std::chrono::milliseconds Recheck;
  std::mutex Mutex;
  // With Loaded empty, the first Current always stats and reads regardless of this time.
  std::chrono::steady_clock::time_point NextCheck{};
  std::optional<TStamp> Loaded;
  // Const and shared: a caller keeps its own reference, so a later swap never changes a set in
  // use.
  std::shared_ptr<const std::vector<TClientKeyEntry>> Entries =
      std::make_shared<std::vector<TClientKeyEntry>>();

  TImpl(stdfs::path file, std::chrono::milliseconds recheck)
      : File(std::move(file)), Recheck(recheck) {}

  TStamp StampNow() const {
    struct stat info {};
    TStamp stamp;
    if (::stat(File.File().c_str(), &info) == 0) {
      stamp.Exists = true;
      stamp.Device = info.st_dev;
      stamp.Inode = info.st_ino;
      stamp.Size = info.st_size;
      stamp.Modified = info.st_mtim;
    }
    return stamp;
  }

  std::shared_ptr<const std::vector<TClientKeyEntry>> Current() {
    std::lock_guard lock(Mutex);
    const auto now = std::chrono::steady_clock::now();
    // Inside the recheck window no stat is made: with a one-second recheck, calls 0.2 s and 0.9 s
    // after a check return the same set.
    if (Loaded && now < NextCheck)
      return Entries;
    NextCheck = now + Recheck;
    const TStamp stamp = StampNow();
    if (Loaded && *Loaded == stamp)
      return Entries;
    // Recorded before reading, so a file that fails to read is not read again until its stamp
    // changes.
    Loaded = stamp;
    try {
      Entries = std::make_shared<std::vector<TClientKeyEntry>>(File.Read());
    } catch (const std::exception& e) {
      // On failure the set becomes empty rather than keeping the old one, so no key matches until
      // the file reads.
      Entries = std::make_shared<std::vector<TClientKeyEntry>>();
      std::cerr << "client key file not read, no client key is accepted until it reads: "
                << e.what() << std::endl;
    }
    return Entries;
  }
};

TClientKeys::TClientKeys(stdfs::path file, std::chrono::milliseconds recheck)
    : FImpl(std::make_unique<TImpl>(std::move(file), recheck)) {}

TClientKeys::~TClientKeys() = default;

std::optional<std::string> TClientKeys::Match(std::string_view key) const {
  // The shared pointer keeps this set alive even if another thread swaps in a new one meanwhile.
  const auto entries = FImpl->Current();
  std::optional<std::string> found;
  // Every entry is compared, so the time does not tell which one matched.
  for (const TClientKeyEntry& entry : *entries)
    if (ConstantTimeEquals(SaltedHash(entry.Salt, key), entry.Hash) && !found)
      found = entry.Name;
  // When two entries match, the first in file order gives the name.
  return found;
}

} // namespace scrivana::access
