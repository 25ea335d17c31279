#pragma once

#include "platform/json/json_text.h"
#include "platform/json/tracking_iterator.h"

#include <cstddef>
#include <iterator>
#include <string_view>

namespace scrivana::json {

struct TSaxPrefixResult {
  bool Parsed = false; // the SAX reader accepted every event of one whole value
  std::size_t End = 0; // offset in the text just after the last character the parser read
};

// Reads one JSON value at the start of text with a SAX reader, leaving whatever follows it: End
// is just after the value's last character when it is complete (the lexer reads nothing beyond a
// closing brace), or where the parse stopped.
template <class TSax>
TSaxPrefixResult SaxParsePrefix(std::string_view text, std::size_t start, TSax& sax) {
  const char* begin = text.data() + start;
  const char* furthest = begin;
  const bool parsed =
      TJson::sax_parse(TTrackingIterator(begin, &furthest),
                       TTrackingIterator(text.data() + text.size(), &furthest), &sax,
                       TJson::input_format_t::json, false);
  return {parsed, std::size_t(furthest - text.data())};
}

} // namespace scrivana::json
