#pragma once

#include <filesystem>
#include <ostream>
#include <string_view>

namespace scrivana {

// Page images for tablets to show before a patient signs.
class TPDFRenderer {
public:
  // Writes page `page` (from 1) of the PDF file pdfFile as a PNG at 72 dpi to dest, at its current
  // position, and answers true. Answers false, writing nothing, when dest is null, no file is at
  // pdfFile, the file does not load (damaged, empty, protected by a password) or the page is
  // outside 1 to the page count. Throws std::ios_base::failure when dest refuses the bytes.
  static bool RenderPageToStream(const std::filesystem::path& pdfFile, int page,
                                 std::ostream* dest);
  // The same for a PDF already read: false also when pdf does not load.
  static bool RenderPageToStreamFromBytes(std::string_view pdf, int page, std::ostream* dest);
};

} // namespace scrivana
