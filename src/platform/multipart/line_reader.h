#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace scrivana::multipart {

// Base of every error raised for a multipart body that cannot be read as such.
class EMultiPartError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Raised when a line is needed and the body has none left: the body has no delimiter line, or
// a part is not closed. The caller answers the request as failed; nothing was extracted.
class EEndOfStream : public EMultiPartError {
public:
  explicit EEndOfStream(std::size_t offset);
  std::size_t Offset() const { return FOffset; } // the body's length: where reading stopped

private:
  std::size_t FOffset;
};

// Reads the lines of a byte buffer without copying them. A line ends at LF; a CR just before the
// LF is not part of the line; a last line without LF ends at the end of the buffer. The buffer
// must outlive the reader and the lines it hands out.
class TLineReader {
public:
  explicit TLineReader(std::string_view source) : FSource(source) {}

  // The next line. Throws EEndOfStream when every byte has been read.
  std::string_view ReadLine();
  // False, and nothing changes, when every byte has been read.
  bool TryReadLine(std::string_view& line);

  std::string_view Source() const { return FSource; }
  // Offset of the next byte to read.
  std::size_t Position() const { return FPosition; }
  // Offset of the first byte of the line read last (0 before the first read).
  std::size_t LineStart() const { return FLineStart; }
  // Moves to an offset; beyond the end means at the end.
  void Seek(std::size_t position);

private:
  std::string_view FSource;
  std::size_t FPosition = 0;
  std::size_t FLineStart = 0;
};

} // namespace scrivana::multipart
