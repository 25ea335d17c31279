// Libraries: host platform_rest
// The request target of the file endpoints and its parts: the root and endpoint match, the
// number, text and device id parts, and URL decoding. Parts never read past the target, a text
// part keeps its length limit and decoding never grows a text. A publication path is either
// refused or names something strictly inside the device's folder, links resolved.
#include "fuzz_support.h"
#include "host/publication_endpoint.h"
#include "host/url_parts.h"
#include "platform/rest/url_decode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

using namespace scrivana;
using fuzz::Check;

namespace {

namespace stdfs = std::filesystem;

// A device folder "7" holding a file, and links that lead out of it to the publication folder
// and to another device's file; made once per run.
const stdfs::path& DeviceFolder() {
  static const stdfs::path folder = [] {
    const stdfs::path root = fuzz::MakeTempFolder("publication-fuzz");
    const stdfs::path device = root / "7";
    stdfs::create_directories(device / "0");
    stdfs::create_directories(root / "8" / "0");
    std::ofstream(device / "0" / "contents.xml") << "<contents/>";
    std::ofstream(root / "8" / "0" / "contents.xml") << "<contents/>";
    stdfs::create_directory_symlink(root, device / "out");
    stdfs::create_symlink(root / "8" / "0" / "contents.xml", device / "0" / "theirs.xml");
    return device;
  }();
  return folder;
}

void CheckPublicationPath(std::string_view path) {
  const auto file = PublicationFile(DeviceFolder(), path);
  if (!file)
    return;
  const std::string base = stdfs::weakly_canonical(DeviceFolder()).string() + "/";
  Check(stdfs::weakly_canonical(*file).string().starts_with(base));
  Check(file->string().starts_with(DeviceFolder().string() + "/"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string target(reinterpret_cast<const char*>(data), size);

  for (const bool plusAsBlank : {false, true}) {
    const std::string decoded = rest::UrlDecode(target, plusAsBlank);
    Check(decoded.size() <= target.size());
    if (target.find('%') == std::string::npos &&
        (!plusAsBlank || target.find('+') == std::string::npos))
      Check(decoded == target);
  }

  CheckPublicationPath(target);
  if (const auto parts = MatchSegment(target, "scrivana", "publication")) {
    TUrlPartReader reader(*parts);
    reader.DeviceIdPart();
    CheckPublicationPath(reader.Rest());
  }

  for (const std::string_view endpoint : {"contentFile", "signedPDF", "signPDF", "static"}) {
    const auto parts = MatchSegment(target, "scrivana", endpoint);
    if (!parts)
      continue;
    Check(target.size() == 1 + 8 + 1 + endpoint.size() + 1 + parts->size());
    Check(target.ends_with(*parts));

    TUrlPartReader reader(*parts);
    const std::uint32_t first = reader.NumberPart();
    const std::string second = reader.DeviceIdPart();
    const std::string third = reader.TextPart();
    Check(second.size() <= 255 && third.size() <= 255);
    Check(parts->ends_with(reader.Rest()));
    if (first == 0) {
      // A part starting with a digit other than 0 can never read as 0.
      const std::string_view head = parts->substr(0, parts->find('/'));
      const std::size_t digit = head.find_first_not_of(' ');
      Check(digit == std::string_view::npos || head[digit] < '1' || head[digit] > '9');
    }
  }
  return 0;
}
