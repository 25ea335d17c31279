/*
 * Holds the runtime side of published properties. The TPropTraits readers, called by
 * TFieldProp::Set, read JSON null as the type's zero or empty value and throw EJsonReadError,
 * through WrongType, for a wrong JSON type or an out-of-range number. TClassInfo flattens its own
 * and its parents' properties at construction, while methods are searched along the parent chain
 * on each lookup.
 */
#include "platform/json/published.h"

#include "platform/text/ascii_text.h"

#include <cmath>
#include <limits>

namespace scrivana::json {

TCurrency TCurrency::FromDouble(double value) {
  // Example: 1.23456 scales to 12345.6 and rounds to 12346.
  const double scaled = std::round(value * 10000.0);
  // 9.2e18 lies just under the int64 maximum (about 9.22e18), so the cast below stays within
  // range.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18)
    throw EConvertError(FormatNumber(value) + " is not a valid currency value");
  return TCurrency{std::int64_t(scaled)};
}

namespace detail {

namespace {

[[noreturn]] void WrongType(const TJson& j, const char* expected) {
  throw EJsonReadError(std::string("expected ") + expected + ", got " + j.type_name());
}

// A floating-point JSON value, even 1.0, and any integer outside I's range fall through to
// WrongType. For example, 3000000000 fails for int32, and -1 fails for uint32 because the minimum
// there is 0.
template <class I> I ReadInteger(const TJson& j, const char* expected) {
  if (j.is_null())
    return 0;
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v <= std::uint64_t(std::numeric_limits<I>::max()))
      return I(v);
  } else if (j.is_number_integer()) {
    const auto v = j.get<std::int64_t>();
    if (v >= std::int64_t(std::numeric_limits<I>::min()) &&
        (v < 0 || std::uint64_t(v) <= std::uint64_t(std::numeric_limits<I>::max())))
      return I(v);
  }
  WrongType(j, expected);
}

} // namespace

std::string TPropTraits<std::string>::FromJson(const TJson& j) {
  if (j.is_null())
    return {};
  if (!j.is_string())
    WrongType(j, "a string");
  return j.get<std::string>();
}

std::int32_t TPropTraits<std::int32_t>::FromJson(const TJson& j) {
  return ReadInteger<std::int32_t>(j, "a 32-bit integer");
}

std::int64_t TPropTraits<std::int64_t>::FromJson(const TJson& j) {
  return ReadInteger<std::int64_t>(j, "a 64-bit integer");
}

std::uint32_t TPropTraits<std::uint32_t>::FromJson(const TJson& j) {
  return ReadInteger<std::uint32_t>(j, "an unsigned 32-bit integer");
}

double TPropTraits<double>::FromJson(const TJson& j) {
  if (j.is_null())
    return 0;
  if (!j.is_number())
    WrongType(j, "a number");
  return j.get<double>();
}

TJson TPropTraits<TCurrency>::ToJson(TCurrency v) {
  // Whole amounts are written as integers: Scaled 50000 writes 5, while 12345 writes 1.2345.
  if (v.Scaled % 10000 == 0)
    return v.Scaled / 10000;
  return v.ToDouble();
}

TCurrency TPropTraits<TCurrency>::FromJson(const TJson& j) {
  if (j.is_null())
    return {};
  if (j.is_number_integer() || j.is_number_unsigned()) {
    const auto v = ReadInteger<std::int64_t>(j, "a currency amount");
    // Rejects integers whose multiplication by 10000 would overflow int64.
    if (v > std::numeric_limits<std::int64_t>::max() / 10000 ||
        v < std::numeric_limits<std::int64_t>::min() / 10000)
      WrongType(j, "a currency amount");
    return TCurrency{v * 10000};
  }
  if (!j.is_number())
    WrongType(j, "a number");
  try {
    return TCurrency::FromDouble(j.get<double>());
  } catch (const EConvertError& e) {
    // Rethrown so that every read failure reaches ReadObject as EJsonReadError.
    throw EJsonReadError(e.what());
  }
}

bool TPropTraits<bool>::FromJson(const TJson& j) {
  if (j.is_null())
    return false;
  if (!j.is_boolean())
    WrongType(j, "true or false");
  return j.get<bool>();
}

TDateTime TPropTraits<TDateTime>::FromJson(const TJson& j) {
  if (j.is_null())
    return {};
  // A plain number is taken as a day count, provided it lies within years 1 to 9999.
  if (j.is_number()) {
    const TDateTime value(j.get<double>());
    if (!value.InRange())
      throw EJsonReadError("the date-time " + Dump(j) + " is outside the years 1 to 9999");
    return value;
  }
  if (!j.is_string())
    WrongType(j, "a date-time text");
  const auto& text = j.get_ref<const std::string&>();
  auto value = TDateTime::TryParseIso(text);
  if (!value)
    throw EJsonReadError("\"" + text + "\" is not an ISO 8601 date-time");
  return *value;
}

std::vector<std::string> TPropTraits<std::vector<std::string>>::FromJson(const TJson& j) {
  if (j.is_null())
    return {};
  if (!j.is_array())
    WrongType(j, "an array of strings");
  // Filled in a local vector so that a bad element throws before the member is assigned.
  std::vector<std::string> result;
  result.reserve(j.size());
  for (const TJson& element : j) {
    if (!element.is_string())
      WrongType(element, "an array of strings");
    result.push_back(element.get<std::string>());
  }
  return result;
}

} // namespace detail

TClassInfo::TClassInfo(std::string name, const TClassInfo* parent, TFactory factory,
                       TPropList props, std::vector<TPublishedMethod> methods)
    : FName(std::move(name)), FParent(parent), FFactory(std::move(factory)),
      FAllProps(std::move(props)), FMethods(std::move(methods)) {
  // The parent's list is already flattened, so the result is this class's properties, then the
  // parent's, then the grandparent's, and so on.
  if (FParent)
    FAllProps.insert(FAllProps.end(), FParent->Props().begin(), FParent->Props().end());
}

const TPropInfo* TClassInfo::FindProp(std::string_view name) const {
  for (const TPropPtr& prop : FAllProps)
    if (text::EqualsIgnoreCase(prop->Name(), name))
      return prop.get();
  return nullptr;
}

const TPublishedMethod* TClassInfo::FindMethod(std::string_view name) const {
  // Methods are not flattened, so the chain is walked from this class up.
  for (const TClassInfo* info = this; info; info = info->FParent)
    for (const TPublishedMethod& method : info->FMethods)
      if (text::EqualsIgnoreCase(method.Name, name))
        return &method;
  return nullptr;
}

bool TClassInfo::InheritsFrom(const TClassInfo& other) const {
  for (const TClassInfo* info = this; info; info = info->FParent)
    if (info == &other)
      return true;
  return false;
}

std::unique_ptr<TPersistent> TClassInfo::Create() const {
  // ClassOf leaves the factory empty for an abstract or non-default-constructible class, which
  // then yields null.
  return FFactory ? FFactory() : nullptr;
}

void TClassInfo::SetCustomJson(TCustomWriter writer, TCustomReader reader) {
  FCustomWriter = std::move(writer);
  FCustomReader = std::move(reader);
}

void TPersistent::Assign(const TPersistent& source) {
  AssignError(&source);
}

void TPersistent::AssignError(const TPersistent* source) const {
  throw EConvertError("Cannot assign a " + (source ? source->ClassName() : std::string("nil")) +
                      " to a " + ClassName());
}

} // namespace scrivana::json
