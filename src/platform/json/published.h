#pragma once

#include "platform/json/date_time.h"
#include "platform/json/json_text.h"
#include "platform/errors/service_error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Published properties: a small reflection of our own. Each class describes its published
// members once (a TClassInfo); the JSON writer and reader, the class registry and access to a
// member by name all work from that description.
namespace scrivana::json {

class TPersistent;
class TClassInfo;

// A value that cannot be converted or assigned ("Cannot assign a X to a Y", a text that is not a
// GUID). Reaches clients as "Exception EConvertError: ...".
class EConvertError : public EServiceError {
public:
  explicit EConvertError(const std::string& message) : EServiceError("EConvertError", message) {}
};

// A JSON text or value that does not fit the object it is read into: not an object, a member of
// the wrong JSON type, an unknown "ClassName". The members read before the failing one stay.
class EJsonReadError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class TPropKind {
  Text,
  Integer,  // 32-bit signed
  Int64,    // 64-bit signed (store IDs)
  Cardinal, // 32-bit unsigned
  Double,
  Currency, // fixed point, four decimals
  Boolean,
  DateTime,
  StringArray,
  Object, // an owned nested object, written as its own JSON object
  Custom, // written and read by functions of its own
};

// Fixed-point amount with four decimals, held as ten-thousandths.
struct TCurrency {
  std::int64_t Scaled = 0;
  double ToDouble() const { return double(Scaled) / 10000.0; }
  static TCurrency FromDouble(double value);
  friend bool operator==(TCurrency, TCurrency) = default;
};

// One published member. Get gives the member as the writer emits it; Set takes what the reader
// accepts and throws EJsonReadError (or the member's own conversion error) leaving the member as
// it was.
class TPropInfo {
public:
  TPropInfo(std::string name, TPropKind kind, bool readOnly)
      : FName(std::move(name)), FKind(kind), FReadOnly(readOnly) {}
  virtual ~TPropInfo() = default;

  const std::string& Name() const { return FName; }
  TPropKind Kind() const { return FKind; }
  // Read-only members are written and never read.
  bool ReadOnly() const { return FReadOnly; }

  virtual TJson Get(const TPersistent& object) const = 0;
  virtual void Set(TPersistent& object, const TJson& value) const = 0;
  // False when the writer leaves the member out (an optional object that is absent).
  virtual bool IsStored(const TPersistent& object) const { return true; }

private:
  std::string FName;
  TPropKind FKind;
  bool FReadOnly;
};

using TPropPtr = std::shared_ptr<const TPropInfo>;
using TPropList = std::vector<TPropPtr>;

// A method found by name at run time (the "...SetSize" resize methods).
struct TPublishedMethod {
  std::string Name;
  std::function<void(TPersistent&, std::int64_t)> Call;
};

class TClassInfo {
public:
  using TFactory = std::function<std::unique_ptr<TPersistent>()>;
  using TCustomWriter = std::function<TJson(const TPersistent&)>;
  using TCustomReader = std::function<void(TPersistent&, const TJson&)>;

  TClassInfo(std::string name, const TClassInfo* parent, TFactory factory, TPropList props,
             std::vector<TPublishedMethod> methods = {});

  const std::string& Name() const { return FName; }
  const TClassInfo* Parent() const { return FParent; }
  // This class's members, then each parent's: the order the writer uses.
  const TPropList& Props() const { return FAllProps; }
  // Matched regardless of ASCII letter case, this class first; null when absent.
  const TPropInfo* FindProp(std::string_view name) const;
  const TPublishedMethod* FindMethod(std::string_view name) const;
  bool InheritsFrom(const TClassInfo& other) const;
  // A new, empty object of this class; null for a class that cannot be created alone.
  std::unique_ptr<TPersistent> Create() const;

  // A class whose JSON is not one member per property (a name/value list) sets both.
  void SetCustomJson(TCustomWriter writer, TCustomReader reader);
  const TCustomWriter& CustomWriter() const { return FCustomWriter; }
  const TCustomReader& CustomReader() const { return FCustomReader; }

private:
  std::string FName;
  const TClassInfo* FParent;
  TFactory FFactory;
  TPropList FAllProps;
  std::vector<TPublishedMethod> FMethods;
  TCustomWriter FCustomWriter;
  TCustomReader FCustomReader;
};

// Base of every class with published members.
class TPersistent {
public:
  virtual ~TPersistent() = default;
  virtual const TClassInfo& ClassInfo() const = 0;
  const std::string& ClassName() const { return ClassInfo().Name(); }
  bool InheritsFrom(const TClassInfo& info) const { return ClassInfo().InheritsFrom(info); }

  // Copies what the source shares with this object. The base refuses every source with
  // EConvertError "Cannot assign a <source class> to a <this class>".
  virtual void Assign(const TPersistent& source);

protected:
  TPersistent() = default;
  TPersistent(const TPersistent&) = default;
  TPersistent& operator=(const TPersistent&) = default;
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

// Typed access for derived classes: a member of T, or computed from T.
namespace detail {

template <class V> struct TPropTraits;

template <> struct TPropTraits<std::string> {
  static constexpr TPropKind Kind = TPropKind::Text;
  static TJson ToJson(const std::string& v) { return v; }
  static std::string FromJson(const TJson& j);
};
template <> struct TPropTraits<std::int32_t> {
  static constexpr TPropKind Kind = TPropKind::Integer;
  static TJson ToJson(std::int32_t v) { return v; }
  static std::int32_t FromJson(const TJson& j);
};
template <> struct TPropTraits<std::int64_t> {
  static constexpr TPropKind Kind = TPropKind::Int64;
  static TJson ToJson(std::int64_t v) { return v; }
  static std::int64_t FromJson(const TJson& j);
};
template <> struct TPropTraits<std::uint32_t> {
  static constexpr TPropKind Kind = TPropKind::Cardinal;
  static TJson ToJson(std::uint32_t v) { return v; }
  static std::uint32_t FromJson(const TJson& j);
};
template <> struct TPropTraits<double> {
  static constexpr TPropKind Kind = TPropKind::Double;
  static TJson ToJson(double v) { return v; }
  static double FromJson(const TJson& j);
};
template <> struct TPropTraits<TCurrency> {
  static constexpr TPropKind Kind = TPropKind::Currency;
  static TJson ToJson(TCurrency v);
  static TCurrency FromJson(const TJson& j);
};
template <> struct TPropTraits<bool> {
  static constexpr TPropKind Kind = TPropKind::Boolean;
  static TJson ToJson(bool v) { return v; }
  static bool FromJson(const TJson& j);
};
template <> struct TPropTraits<TDateTime> {
  static constexpr TPropKind Kind = TPropKind::DateTime;
  static TJson ToJson(TDateTime v) { return v.ToIso(); }
  // The ISO text of TDateTime::TryParseIso, or a number of days.
  static TDateTime FromJson(const TJson& j);
};
template <> struct TPropTraits<std::vector<std::string>> {
  static constexpr TPropKind Kind = TPropKind::StringArray;
  static TJson ToJson(const std::vector<std::string>& v) { return v; }
  static std::vector<std::string> FromJson(const TJson& j);
};

template <class T, class V> class TFieldProp final : public TPropInfo {
public:
  TFieldProp(std::string name, V T::*member)
      : TPropInfo(std::move(name), TPropTraits<V>::Kind, false), FMember(member) {}
  TJson Get(const TPersistent& o) const override {
    return TPropTraits<V>::ToJson(static_cast<const T&>(o).*FMember);
  }
  void Set(TPersistent& o, const TJson& value) const override {
    static_cast<T&>(o).*FMember = TPropTraits<V>::FromJson(value);
  }

private:
  V T::*FMember;
};

template <class T> class TCustomProp final : public TPropInfo {
public:
  using TGetter = std::function<TJson(const T&)>;
  using TSetter = std::function<void(T&, const TJson&)>;
  using TIsStored = std::function<bool(const T&)>;
  TCustomProp(std::string name, TPropKind kind, TGetter get, TSetter set, TIsStored stored)
      : TPropInfo(std::move(name), kind, !set), FGet(std::move(get)), FSet(std::move(set)),
        FStored(std::move(stored)) {}
  TJson Get(const TPersistent& o) const override { return FGet(static_cast<const T&>(o)); }
  void Set(TPersistent& o, const TJson& value) const override {
    if (FSet)
      FSet(static_cast<T&>(o), value);
  }
  bool IsStored(const TPersistent& o) const override {
    return !FStored || FStored(static_cast<const T&>(o));
  }

private:
  TGetter FGet;
  TSetter FSet;
  TIsStored FStored;
};

} // namespace detail

// A member field of T published under name.
template <class T, class V> TPropPtr Field(std::string name, V T::*member) {
  return std::make_shared<detail::TFieldProp<T, V>>(std::move(name), member);
}

// A member computed by T; without a setter it is read-only (written, never read).
template <class T>
TPropPtr Computed(std::string name, TPropKind kind, std::function<TJson(const T&)> get,
                  std::function<void(T&, const TJson&)> set = {},
                  std::function<bool(const T&)> isStored = {}) {
  return std::make_shared<detail::TCustomProp<T>>(std::move(name), kind, std::move(get),
                                                  std::move(set), std::move(isStored));
}

template <class T> TPublishedMethod Method(std::string name, void (T::*method)(std::int32_t)) {
  return {std::move(name), [method](TPersistent& o, std::int64_t argument) {
            (static_cast<T&>(o).*method)(std::int32_t(argument));
          }};
}

// Builds the class info of T: "static const TClassInfo info = ClassOf<T>(...)".
template <class T>
TClassInfo ClassOf(std::string name, const TClassInfo* parent, TPropList props,
                   std::vector<TPublishedMethod> methods = {}) {
  TClassInfo::TFactory factory;
  if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
    factory = [] { return std::unique_ptr<TPersistent>(std::make_unique<T>()); };
  return TClassInfo(std::move(name), parent, std::move(factory), std::move(props),
                    std::move(methods));
}

} // namespace scrivana::json
