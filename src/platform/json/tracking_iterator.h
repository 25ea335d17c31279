#pragma once

#include <cstddef>
#include <iterator>

namespace scrivana::json {

// Walks text for nlohmann's parser (parse or sax_parse) and leaves in *position how far it has
// read. The parser takes one character at a time and calls a SAX handler as soon as it has read
// a token (a number's one character of look-ahead is never a brace), so at an object's
// start_object *position stands just after its "{", and at its end_object just after its "}".
class TTrackingIterator {
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TTrackingIterator(const char* at, const char** position) : FAt(at), FPosition(position) {}

  reference operator*() const { return *FAt; }
  TTrackingIterator& operator++() {
    *FPosition = ++FAt;
    return *this;
  }
  TTrackingIterator operator++(int) {
    TTrackingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const TTrackingIterator& a, const TTrackingIterator& b) {
    return a.FAt == b.FAt;
  }

private:
  const char* FAt;
  const char** FPosition;
};

} // namespace scrivana::json
