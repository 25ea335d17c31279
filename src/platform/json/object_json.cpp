/*
 * Connects TPersistent objects with JSON through their TClassInfo. WriteObject and ReadObject walk
 * the published properties, or hand the whole object to a class's custom writer or reader.
 * ReadNewObject creates the object named by "ClassName" through the class registry before reading
 * it. ParseText drives nlohmann's SAX parser with TDomBuilder, which appends members so that
 * repeated names survive and refuses nesting beyond MaxDepth.
 */
#include "platform/json/object_json.h"

#include "platform/json/class_registry.h"
#include "platform/text/ascii_text.h"

namespace scrivana::json {

namespace {

constexpr std::string_view ClassNameMember = "ClassName";

// Builds the document from SAX events, appending members instead of replacing them.
class TDomBuilder {
public:
  explicit TDomBuilder(TJson& root) : FRoot(root) {}

  bool null() { return Add(nullptr); }
  bool boolean(bool value) { return Add(value); }
  bool number_integer(TJson::number_integer_t value) { return Add(value); }
  bool number_unsigned(TJson::number_unsigned_t value) { return Add(value); }
  bool number_float(TJson::number_float_t value, const std::string&) { return Add(value); }
  bool string(std::string& value) { return Add(std::move(value)); }
  // Binary values cannot come from JSON text; returning false aborts the parse.
  bool binary(TJson::binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(TJson::object()); }
  bool key(std::string& name) {
    // Held until the member's value arrives, when Add moves it into the parent.
    FKey = std::move(name);
    return true;
  }
  bool end_object() {
    FStack.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return Open(TJson::array()); }
  bool end_array() {
    FStack.pop_back();
    return true;
  }
  // Returning false makes sax_parse return false, which ParseText turns into a discarded value.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

private:
  TJson* Add(TJson value) {
    if (FStack.empty()) {
      FRoot = std::move(value);
      return &FRoot;
    }
    TJson& parent = *FStack.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    AppendMember(parent, std::move(FKey), std::move(value));
    return &parent.get_ref<TJson::object_t&>().back().second;
  }
  bool Open(TJson value) {
    // Refusing here stops the parse, so input nested deeper than MaxDepth reads as discarded
    // rather than growing the stack further.
    if (FStack.size() >= MaxDepth)
      return false;
    FStack.push_back(Add(std::move(value)));
    return true;
  }

  TJson& FRoot;
  // Pointers to the open containers, the innermost last. They stay valid because a container gains
  // elements only while it is innermost, and its parent is not touched until it closes.
  std::vector<TJson*> FStack;
  std::string FKey;
};

} // namespace

void AppendMember(TJson& object, std::string name, TJson value) {
  // Calls the underlying container's emplace_back directly, bypassing ordered_map's emplace, which
  // keeps the earlier member when a name repeats.
  object.get_ref<TJson::object_t&>().TJson::object_t::Container::emplace_back(std::move(name),
                                                                              std::move(value));
}

TJson WriteObject(const TPersistent& object, bool withClassName) {
  TJson result = TJson::object();
  if (withClassName)
    AppendMember(result, std::string(ClassNameMember), object.ClassName());
  const TClassInfo& info = object.ClassInfo();
  // With a custom writer, only its members follow "ClassName", and the published properties are
  // not written.
  if (const auto& writer = info.CustomWriter()) {
    TJson custom = writer(object);
    for (auto& [name, value] : custom.get_ref<TJson::object_t&>())
      AppendMember(result, name, std::move(value));
    return result;
  }
  for (const TPropPtr& prop : info.Props())
    if (prop->IsStored(object))
      AppendMember(result, prop->Name(), prop->Get(object));
  return result;
}

std::string WriteObjectText(const TPersistent& object, bool withClassName) {
  return Dump(WriteObject(object, withClassName));
}

void ReadObject(const TJson& value, TPersistent& object) {
  if (!value.is_object())
    throw EJsonReadError(std::string("expected a JSON object, got ") + value.type_name());
  const TClassInfo& info = object.ClassInfo();
  if (const auto& reader = info.CustomReader()) {
    reader(object, value);
    return;
  }
  // A repeated name is passed to Set once for each occurrence, in stored order.
  for (const auto& [name, member] : value.items()) {
    if (text::EqualsIgnoreCase(name, ClassNameMember))
      continue;
    const TPropInfo* prop = info.FindProp(name);
    if (!prop || prop->ReadOnly())
      continue;
    try {
      prop->Set(object, member);
    } catch (const std::exception& e) {
      // Adds the member and class names to the failure. Members already set stay set.
      throw EJsonReadError("member \"" + prop->Name() + "\" of " + info.Name() + ": " + e.what());
    }
  }
}

std::unique_ptr<TPersistent> ReadNewObject(const TJson& value) {
  if (!value.is_object())
    throw EJsonReadError(std::string("expected a JSON object, got ") + value.type_name());
  const TJson* className = nullptr;
  std::string classNameKey;
  // The first member named ClassName in any letter case wins.
  for (const auto& [name, member] : value.items())
    if (text::EqualsIgnoreCase(name, ClassNameMember)) {
      className = &member;
      classNameKey = name;
      break;
    }
  if (!className || !className->is_string())
    throw EJsonReadError("the object has no \"ClassName\" member");
  const auto& name = className->get_ref<const std::string&>();
  auto object = TClassRegistry::Create(name);
  if (!object)
    throw EJsonReadError("\"" + name + "\" is not a registered class");
  // A custom reader receives the whole object, so the class name member is removed for it; the
  // default path skips that member itself.
  if (object->ClassInfo().CustomReader()) {
    TJson rest = value;
    rest.erase(classNameKey);
    ReadObject(rest, *object);
  } else {
    ReadObject(value, *object);
  }
  return object;
}

TJson ParseText(std::string_view text) {
  TJson root;
  TDomBuilder builder(root);
  if (!TJson::sax_parse(text.begin(), text.end(), &builder))
    return TJson(TJson::value_t::discarded);
  return root;
}

} // namespace scrivana::json
