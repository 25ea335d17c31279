#pragma once

#include "platform/multipart/line_reader.h"
#include "platform/multipart/multi_part_value.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivana::multipart {

// Splits a multipart/form-data body into its parts. Only the body is read: the boundary is the
// first line that starts with "--", whatever the request's Content-Type says.
//
// A part's body ends before the line break that precedes the next delimiter line (CR LF, or a
// lone LF), so binary bytes and line breaks inside a body come out unchanged, and a closing
// delimiter without a line break after it costs nothing.
class TMultiPartFormHelper {
public:
  // Bounds on what one body may hold, so that a small body of empty parts or header lines cannot
  // grow into a large amount of memory. Exceeding one raises EMultiPartError.
  static constexpr std::size_t MaxParts = 4096;
  static constexpr std::size_t MaxHeaderLines = 256;

  explicit TMultiPartFormHelper(std::string_view source) : FSource(source) {}

  // The body of the first part, a view into source; nothing for a body that is not multipart or
  // whose first part is not followed by a delimiter line. Never throws for malformed input.
  static std::optional<std::string_view> FirstPartBody(std::string_view source);
  // Appends the body of the first part to dest and answers true. A body that is not multipart,
  // or whose first part is not followed by a delimiter line, leaves dest unchanged and answers
  // false; nothing is thrown for malformed input.
  static bool ExtractMultiPartValue(std::string_view source, std::string& dest);
  // Every part, in order, up to the closing delimiter ("--" after the boundary). The parts view
  // source, which must outlive them (a temporary string does not compile). Throws EEndOfStream
  // when the body has no delimiter line or its last part is not closed, and EMultiPartError when
  // it exceeds the bounds above.
  static std::shared_ptr<IMultiPartValueList> ExtractMultiPartValues(std::string_view source);
  static std::shared_ptr<IMultiPartValueList> ExtractMultiPartValues(std::string&&) = delete;
  // A string literal, which lives as long as the program.
  template <std::size_t N>
  static std::shared_ptr<IMultiPartValueList> ExtractMultiPartValues(const char (&source)[N]) {
    return ExtractMultiPartValues(std::string_view(source, N - 1));
  }

private:
  void ReadBoundary();
  // Reads the part's header lines and the blank line after them. False when a delimiter line
  // came first: the part then has no body, and the reader stands at that delimiter line.
  bool ReadPartHeaders(TMultiPartValue& part);
  // The bytes up to the next delimiter line; leaves the reader at the start of that line.
  std::string_view ReadPartBody();
  // Reads up to and including the next delimiter line; true when it is the closing one.
  bool IsLastPart();
  bool IsDelimiterLine(std::string_view line) const;
  std::string_view ReadDelimiterLine();

  TLineReader FSource;
  std::string_view FBoundary;
};

} // namespace scrivana::multipart
