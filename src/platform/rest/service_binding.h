#pragma once

#include "platform/rest/rest_types.h"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Interface services described by their C++ methods. A service is a class whose public methods
// are the wire methods; the binder reads each method's signature and derives from it what the
// router needs (parameter directions and kinds) and how arguments and results are converted, so
// that the description cannot drift from the code:
//
//   class TCLFormManagerService : public TServiceScrivanaLink {
//   public:
//     void Save(std::string_view DeviceID, std::int32_t PatientIdx, std::string_view formId,
//               const std::vector<std::unique_ptr<TCPFormData>>& FormData);
//     rest::TServiceCustomAnswer GetPDF(std::string_view DeviceId, std::int32_t PatientIdx,
//                                       std::string_view formId);
//     void GetFp17Spec(std::vector<std::unique_ptr<TCPFormData>>& FormData);
//     static rest::TServiceInfo Describe(std::shared_ptr<TCLFormManagerService> service);
//   };
//
//   rest::TServiceInfo
//   TCLFormManagerService::Describe(std::shared_ptr<TCLFormManagerService> service) {
//     using T = TCLFormManagerService;
//     return rest::TServiceBinder("FormManager", std::move(service))
//         .Bind<&T::Save>("Save", {"DeviceID", "PatientIdx", "formId", "FormData"})
//         .Bind<&T::GetPDF>("GetPDF", {"DeviceId", "PatientIdx", "formId"})
//         .Bind<&T::GetFp17Spec>("GetFp17Spec", {"FormData"})
//         .Info();
//   }
//   ...
//   restServer.RegisterService(TCLFormManagerService::Describe(service));
//
// The first text is the wire name of the method (a C++ name may differ: delete_ is bound as
// "delete"); the list holds one wire name per C++ parameter in declared order, those of output
// parameters included, which the wire never sees as arguments but which keep the list complete.
// The query form name=value matches the names regardless of letter case. A method without
// parameters is bound without a list: .Bind<&T::protocolVersion>("protocolVersion"). A list whose
// length differs from the method's parameter count does not compile, nor does a method of
// another class. A binder used by name hands its description over with std::move(binder).Info().
//
// What a parameter's type says:
//   T, const T&, T&&  an input: the argument at its place among the inputs is checked by the
//                     router against TArgCodec<T>::Kind, then read with TArgCodec<T>::Read and
//                     handed over (moved into a by-value or rvalue parameter).
//   T&                an output: a value-initialised T is handed to the method and written into
//                     the answer with TArgCodec<T>::Write afterwards.
// What the result type says:
//   void                  no value.
//   TServiceCustomAnswer  the method's own answer (content type, headers, body, status); an
//                         Empty() one is not sent, the call then answers the outputs as below.
//   R                     written with TArgCodec<R>::Write after the outputs.
// The answer is {"result":[outputs in declared order..., result]}. An exception from the method
// is answered by the router (EServiceError: 500 with its class name; EArgumentError: 400).
//
// A type without a TArgCodec, or whose TArgCodec cannot read (for an input) or write (for an
// output or a result), does not compile. The codecs of bool, std::int32_t ("Integer"),
// std::uint32_t ("Cardinal"), std::string, std::string_view and std::vector<std::string> are
// below; those of the session data model (published classes, lists of classed objects,
// collections, TRawValuePairs) are in services/service_arguments.h. A module adds a type of its
// own by specialising TArgCodec in this namespace; Kind and Read are needed for inputs, Write
// for outputs and results:
//
//   template <> struct rest::TArgCodec<TRawValuePairs> {
//     static constexpr TValueKind Kind = TValueKind::RawJson; // what the router lets through
//     // What the method receives (or a value convertible to it); throws EArgumentError (400)
//     // naming param for a value it refuses. Nothing has been changed when it throws.
//     static TRawValuePairs Read(const nlohmann::json& value, std::string_view param);
//     // Appends the value's JSON text.
//     static void Write(std::string& out, const TRawValuePairs& value);
//   };
//
// Every call runs on an HTTP worker thread, several at once on the one shared instance: the
// service keeps per-call state in locals. The service lives as long as the router's handlers.
namespace scrivana::rest {

// How one C++ type travels on the wire; specialise it for a type of your own (see above). The
// primary template is empty, so a type without a specialisation is refused at compile time.
template <class T> struct TArgCodec {};

// A type that can be an input parameter.
template <class T>
concept CInputArgument = requires(const nlohmann::json& value, std::string_view param) {
  { TArgCodec<T>::Kind } -> std::convertible_to<TValueKind>;
  TArgCodec<T>::Read(value, param);
};

// A type that can be an output parameter or a result.
template <class T>
concept COutputArgument = requires(std::string& out, const T& value) {
  TArgCodec<T>::Write(out, value);
};

template <> struct TArgCodec<bool> {
  static constexpr TValueKind Kind = TValueKind::Boolean;
  static bool Read(const nlohmann::json& value, std::string_view) { return value.get<bool>(); }
  static void Write(std::string& out, bool value) { out += value ? "true" : "false"; }
};

template <> struct TArgCodec<std::int32_t> {
  static constexpr TValueKind Kind = TValueKind::Integer;
  static std::int32_t Read(const nlohmann::json& value, std::string_view) {
    return value.get<std::int32_t>();
  }
  static void Write(std::string& out, std::int32_t value) { out += std::to_string(value); }
};

template <> struct TArgCodec<std::uint32_t> {
  static constexpr TValueKind Kind = TValueKind::Cardinal;
  static std::uint32_t Read(const nlohmann::json& value, std::string_view) {
    return value.get<std::uint32_t>();
  }
  static void Write(std::string& out, std::uint32_t value) { out += std::to_string(value); }
};

template <> struct TArgCodec<std::string> {
  static constexpr TValueKind Kind = TValueKind::Text;
  static std::string Read(const nlohmann::json& value, std::string_view) {
    return value.get<std::string>();
  }
  // Throws nlohmann::json::type_error for text that is not UTF-8 (a 500: the service made it).
  static void Write(std::string& out, std::string_view value) {
    out += nlohmann::json(value).dump();
  }
};

// A std::string_view parameter views the argument's text for the duration of the call.
template <> struct TArgCodec<std::string_view> : TArgCodec<std::string> {};

template <> struct TArgCodec<std::vector<std::string>> {
  static constexpr TValueKind Kind = TValueKind::Array;
  static std::vector<std::string> Read(const nlohmann::json& value, std::string_view param);
  static void Write(std::string& out, const std::vector<std::string>& value) {
    out += nlohmann::json(value).dump();
  }
};

namespace detail {

template <class TMethod> struct TMethodTraits;

template <class R, class C, class... A> struct TMethodTraits<R (C::*)(A...)> {
  using TResult = R;
  using TClass = C;
  using TParams = std::tuple<A...>;
};
template <class R, class C, class... A>
struct TMethodTraits<R (C::*)(A...) const> : TMethodTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct TMethodTraits<R (C::*)(A...) noexcept> : TMethodTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct TMethodTraits<R (C::*)(A...) const noexcept> : TMethodTraits<R (C::*)(A...)> {};

// A non-const lvalue reference is an output; everything else is an input.
template <class P>
inline constexpr bool IsOutput =
    std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

template <class P> using TBare = std::remove_cvref_t<P>;

// What is held for one parameter during the call: what the codec reads for an input, the
// value handed out for an output.
template <class P, bool Output = IsOutput<P>> struct THeld { using Type = TBare<P>; };
template <class P> struct THeld<P, false> {
  using Type = decltype(TArgCodec<TBare<P>>::Read(std::declval<const nlohmann::json&>(),
                                                  std::string_view()));
};

template <class P> constexpr bool IsValidParameter() {
  if constexpr (IsOutput<P>)
    return COutputArgument<TBare<P>> && std::is_default_constructible_v<TBare<P>>;
  else
    return CInputArgument<TBare<P>>;
}

template <class R> constexpr bool IsValidResult() {
  return std::is_void_v<R> || std::is_same_v<R, TServiceCustomAnswer> || COutputArgument<R>;
}

// The place of each parameter among the inputs (meaningless for outputs).
template <class... P> constexpr std::array<std::size_t, sizeof...(P)> InputPlaces() {
  std::array<std::size_t, sizeof...(P)> places{};
  std::size_t next = 0;
  std::size_t i = 0;
  ((places[i++] = IsOutput<P> ? 0 : next++), ...);
  return places;
}

template <class P>
typename THeld<P>::Type Hold(const nlohmann::json& inputs, std::size_t place,
                             std::string_view name) {
  if constexpr (IsOutput<P>)
    return typename THeld<P>::Type{};
  else
    return TArgCodec<TBare<P>>::Read(inputs[place], name);
}

// Outputs get the held value itself, inputs an rvalue of it: a by-value parameter takes it over.
template <class P, class THeldValue> decltype(auto) Pass(THeldValue& held) {
  if constexpr (IsOutput<P>)
    return (held);
  else
    return std::move(held);
}

template <class P, class THeldValue>
void WriteOutput(std::string& out, const THeldValue& held, bool& first) {
  if constexpr (IsOutput<P>) {
    if (!first)
      out += ',';
    first = false;
    TArgCodec<TBare<P>>::Write(out, held);
  }
}

template <auto Method, class TService, class... P, std::size_t... I>
TCallResult Call(TService& service, const nlohmann::json& inputs,
                 const std::array<std::string, sizeof...(P)>& names, std::tuple<P...>*,
                 std::index_sequence<I...>) {
  using R = typename TMethodTraits<decltype(Method)>::TResult;
  [[maybe_unused]] static constexpr std::array<std::size_t, sizeof...(P)> Places =
      InputPlaces<P...>();
  // Braces read the arguments in declared order, so the first bad one is the one reported.
  std::tuple<typename THeld<P>::Type...> held{Hold<P>(inputs, Places[I], names[I])...};
  TCallResult result;
  std::string& out = result.Values;
  out.assign(1, '['); // not `out = "["`: g++ 12 falsely warns (-Wrestrict) on it in Release
  bool first = true;
  if constexpr (std::is_void_v<R>) {
    std::invoke(Method, service, Pass<P>(std::get<I>(held))...);
    (WriteOutput<P>(out, std::get<I>(held), first), ...);
  } else {
    R value = std::invoke(Method, service, Pass<P>(std::get<I>(held))...);
    (WriteOutput<P>(out, std::get<I>(held), first), ...);
    if constexpr (std::is_same_v<R, TServiceCustomAnswer>) {
      result.Custom = std::move(value);
    } else {
      if (!first)
        out += ',';
      TArgCodec<R>::Write(out, value);
    }
  }
  out += ']';
  return result;
}

template <class P> TParamInfo ParamInfoOf(const std::string& name) {
  if constexpr (IsOutput<P>)
    return TParamInfo{name, TParamDirection::Out, TValueKind::Any};
  else
    return TParamInfo{name, TParamDirection::In, TArgCodec<TBare<P>>::Kind};
}

template <class... P, std::size_t... I>
std::vector<TParamInfo> ParamInfos(const std::array<std::string, sizeof...(P)>& names,
                                   std::tuple<P...>*, std::index_sequence<I...>) {
  return {ParamInfoOf<P>(names[I])...};
}

} // namespace detail

// Builds the description of one service from its methods; see the top of this header.
template <class TService> class TServiceBinder {
public:
  TServiceBinder(std::string urlName, std::shared_ptr<TService> service)
      : FInfo{std::move(urlName), {}}, FService(std::move(service)) {}

  // Binds Method under name, with one wire name per C++ parameter.
  template <auto Method, std::size_t N>
  TServiceBinder& Bind(std::string name, const std::string_view (&params)[N]) & {
    Add<Method>(std::move(name), params, std::make_index_sequence<N>());
    return *this;
  }
  template <auto Method, std::size_t N>
  TServiceBinder&& Bind(std::string name, const std::string_view (&params)[N]) && {
    return std::move(Bind<Method>(std::move(name), params));
  }
  // Binds a method without parameters.
  template <auto Method> TServiceBinder& Bind(std::string name) & {
    Add<Method>(std::move(name), nullptr, std::make_index_sequence<0>());
    return *this;
  }
  template <auto Method> TServiceBinder&& Bind(std::string name) && {
    return std::move(Bind<Method>(std::move(name)));
  }

  // The description for TRestServer::RegisterService; the binder is empty afterwards.
  TServiceInfo Info() && { return std::move(FInfo); }

private:
  template <auto Method, class TNames, std::size_t... I>
  void Add(std::string name, const TNames& params, std::index_sequence<I...>) {
    using TTraits = detail::TMethodTraits<decltype(Method)>;
    using TParams = typename TTraits::TParams;
    static_assert(std::is_base_of_v<typename TTraits::TClass, TService>,
                  "Bind: the method belongs to another class than the service");
    static_assert(sizeof...(I) == std::tuple_size_v<TParams>,
                  "Bind: give one wire name per C++ parameter, in declared order");
    static_assert(ParamsValid(static_cast<TParams*>(nullptr)),
                  "Bind: a parameter type has no TArgCodec that reads it (input: T, const T& "
                  "or T&&) or writes it (output: T&)");
    static_assert(detail::IsValidResult<typename TTraits::TResult>(),
                  "Bind: the result type has no TArgCodec that writes it");
    const std::array<std::string, sizeof...(I)> names{std::string(params[I])...};
    TMethodInfo method;
    method.Name = std::move(name);
    method.Params = detail::ParamInfos(names, static_cast<TParams*>(nullptr),
                                       std::make_index_sequence<sizeof...(I)>());
    method.Handler = [service = FService, names](const nlohmann::json& inputs) {
      return detail::Call<Method>(*service, inputs, names, static_cast<TParams*>(nullptr),
                                  std::make_index_sequence<sizeof...(I)>());
    };
    FInfo.Methods.push_back(std::move(method));
  }

  template <class... P> static constexpr bool ParamsValid(std::tuple<P...>*) {
    return (detail::IsValidParameter<P>() && ...);
  }

  TServiceInfo FInfo;
  std::shared_ptr<TService> FService;
};

} // namespace scrivana::rest
