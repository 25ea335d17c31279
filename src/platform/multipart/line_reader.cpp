/*
 * Reads LF-ended lines as views into the source, updating Position and LineStart on each read so
 * that callers can Seek back to the start of the line they just read.
 */
#include "platform/multipart/line_reader.h"

#include <algorithm>

namespace scrivana::multipart {

EEndOfStream::EEndOfStream(std::size_t offset)
    : EMultiPartError("Unexpected end of the multipart body at offset " + std::to_string(offset)),
      FOffset(offset) {}

std::string_view TLineReader::ReadLine() {
  std::string_view line;
  // The offset reported is the length of the source, since reading has reached its end.
  if (!TryReadLine(line))
    throw EEndOfStream(FSource.size());
  return line;
}

bool TLineReader::TryReadLine(std::string_view& line) {
  // At the end nothing changes, and LineStart keeps the start of the last line read.
  if (FPosition >= FSource.size())
    return false;
  FLineStart = FPosition;
  const std::size_t lf = FSource.find('\n', FPosition);
  std::size_t end = lf == std::string_view::npos ? FSource.size() : lf;
  FPosition = lf == std::string_view::npos ? FSource.size() : lf + 1;
  // The CR is dropped only when an LF follows, so a final "abc\r" without LF keeps it; end >
  // FLineStart guards an empty line.
  if (lf != std::string_view::npos && end > FLineStart && FSource[end - 1] == '\r')
    --end;
  line = FSource.substr(FLineStart, end - FLineStart);
  return true;
}

void TLineReader::Seek(std::size_t position) {
  FPosition = std::min(position, FSource.size());
}

} // namespace scrivana::multipart
