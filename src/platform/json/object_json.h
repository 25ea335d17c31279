#pragma once

#include "platform/json/published.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::json {

// The object's published members, its own class's first, then each parent's; with
// withClassName a leading "ClassName" member holds the class name.
TJson WriteObject(const TPersistent& object, bool withClassName = false);
std::string WriteObjectText(const TPersistent& object, bool withClassName = false);

// Fills the object from a JSON object: member names match published members regardless of
// letter case and in any order; "ClassName", read-only and unknown members are skipped. Throws
// EJsonReadError for a value that is not an object or a member of the wrong type; the members
// read before it stay.
void ReadObject(const TJson& value, TPersistent& object);

// A new object of the class its "ClassName" member names in the class registry, filled by
// ReadObject. Throws EJsonReadError when the member is missing or names no registered class.
std::unique_ptr<TPersistent> ReadNewObject(const TJson& value);

// A JSON text parsed without throwing; discarded (is_discarded()) when it is not JSON or nests
// deeper than MaxDepth. Unlike nlohmann's parser it keeps every member of an object whose names
// repeat, in order, so that name/value lists read from it lose nothing.
inline constexpr std::size_t MaxDepth = 512;
TJson ParseText(std::string_view text);

// Appends a member without looking for an earlier one of that name.
void AppendMember(TJson& object, std::string name, TJson value);

// An owned nested object. Optional: absent (null) until given, left out by the writer while
// absent, and a JSON null reads as absent. Otherwise the member is always there and a JSON null
// reads as an empty object.
template <class T, class U>
TPropPtr ObjectField(std::string name, std::unique_ptr<U> T::*member, bool optional) {
  return Computed<T>(
      std::move(name), TPropKind::Object,
      [member](const T& o) -> TJson {
        return o.*member ? WriteObject(*(o.*member)) : TJson(nullptr);
      },
      [member, optional](T& o, const TJson& value) {
        if (value.is_null()) {
          if (optional)
            (o.*member).reset();
          else
            o.*member = std::make_unique<U>();
          return;
        }
        if (!value.is_object())
          throw EJsonReadError(std::string("expected an object, got ") + value.type_name());
        if (!(o.*member))
          o.*member = std::make_unique<U>();
        ReadObject(value, *(o.*member));
      },
      [member, optional](const T& o) { return !optional || o.*member != nullptr; });
}

} // namespace scrivana::json
