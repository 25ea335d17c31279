/*
 * Renders one PDF page as PNG bytes into a caller's stream. The file variant checks the path,
 * reads the whole file into memory and hands the bytes to the in-memory variant. That variant asks
 * the pdf platform layer for the PNG and writes it only after rendering has succeeded, so a false
 * answer leaves the stream untouched.
 */
#include "signing/pdf_renderer.h"

#include "platform/pdf/page_renderer.h"
#include "platform/pdf/pdf_error.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace scrivana {

bool TPDFRenderer::RenderPageToStream(const std::filesystem::path& pdfFile, int page,
                                      std::ostream* dest) {
  if (dest == nullptr)
    return false;
  std::error_code error;
  // The error_code overload turns an unreadable or missing path into false instead of an
  // exception.
  if (!std::filesystem::is_regular_file(pdfFile, error))
    return false;
  std::ifstream file(pdfFile, std::ios::binary);
  if (!file)
    return false;
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad())
    return false;
  return RenderPageToStreamFromBytes(bytes, page, dest);
}

bool TPDFRenderer::RenderPageToStreamFromBytes(std::string_view bytes, int page,
                                               std::ostream* dest) {
  if (dest == nullptr)
    return false;
  std::string png;
  try {
    png = pdf::RenderPageToPng(bytes, page);
  } catch (const pdf::EPdfError&) {
    // Damaged, protected or empty files and pages out of range all answer false; the caller
    // chooses the answer.
    return false;
  }
  const std::ios_base::iostate was = dest->exceptions();
  // With failbit and badbit set, a stream that refuses the bytes throws std::ios_base::failure
  // rather than only recording a state bit.
  dest->exceptions(std::ios_base::badbit | std::ios_base::failbit);
  dest->write(png.data(), static_cast<std::streamsize>(png.size()));
  dest->exceptions(was);
  return true;
}

} // namespace scrivana
