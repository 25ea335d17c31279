#pragma once

#include <cstddef>
#include <initializer_list>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace scrivana::xml {

// XPath text known when the program is compiled. The constructor is consteval, so text built at
// run time (from a request, a file, an id) does not compile: values that vary travel as
// variables ($name) instead, and no quote or bracket inside them can change the query.
class TXPath {
public:
  template <std::size_t N> consteval TXPath(const char (&text)[N]) : FText(text) {}
  constexpr const char* Text() const { return FText; }

private:
  const char* FText;
};

// One value bound to $Name in a query: text or a number.
class TXPathVariable {
public:
  TXPathVariable(const char* name, std::string_view value)
      : FName(name), FValue(std::string(value)) {}
  TXPathVariable(const char* name, const char* value) : FName(name), FValue(std::string(value)) {}
  TXPathVariable(const char* name, const std::string& value) : FName(name), FValue(value) {}
  TXPathVariable(const char* name, double value) : FName(name), FValue(value) {}

  const char* Name() const { return FName; }
  const std::variant<std::string, double>& Value() const { return FValue; }

private:
  const char* FName;
  std::variant<std::string, double> FValue;
};

using TXPathVariables = std::initializer_list<TXPathVariable>;

// A query that does not compile with the variables given, or that does not yield nodes. The text
// of a query is fixed at compile time, so this is a fault of the program, not of its input.
class EXPathError : public std::logic_error {
public:
  using std::logic_error::logic_error;
};

// The nodes path selects from context, in document order; an empty set when nothing matches or
// context is null. A path starting with "/" starts at context's document.
pugi::xpath_node_set SelectNodes(pugi::xml_node context, TXPath path,
                                 TXPathVariables variables = {});
// The first node of SelectNodes in document order; a null node when there is none or the first
// is an attribute.
pugi::xml_node SelectNode(pugi::xml_node context, TXPath path, TXPathVariables variables = {});

} // namespace scrivana::xml
