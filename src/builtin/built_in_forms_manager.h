#pragma once

#include "builtin/built_in_form.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace scrivana {

// The process-wide registry of built-in form kinds, keyed by Id in upper case, so lookups ignore
// letter case. Exactly one instance exists: the program creates it at start-up, before the
// registrations (RegisterFP17BuiltInForms), and destroys it at shutdown. Registration happens
// single-threaded before requests are served; afterwards the registry is only read, from any
// thread, without a lock.
//
//   TBuiltInFormsManager builtInForms;  // in main(), lives as long as the program serves
//   RegisterFP17BuiltInForms();
class TBuiltInFormsManager {
public:
  // Creates the empty registry. Throws std::logic_error when one exists already.
  TBuiltInFormsManager();
  virtual ~TBuiltInFormsManager();
  TBuiltInFormsManager(const TBuiltInFormsManager&) = delete;
  TBuiltInFormsManager& operator=(const TBuiltInFormsManager&) = delete;

  // The operations below throw std::logic_error when no registry exists.

  // Stores the kind under its upper-cased Id, replacing a kind stored under the same key.
  static void RegisterForm(const TBuiltInFormClass& AClassType);
  // Whether a kind is registered under the upper-cased ABuiltInFormId.
  static bool FindForm(std::string_view ABuiltInFormId);
  // A new instance of the kind registered under the upper-cased ABuiltInFormId, owned by the
  // caller; false, leaving aBuiltInForm as it was, when there is none.
  static bool TryGetForm(std::string_view ABuiltInFormId,
                         std::unique_ptr<TBuiltInForm>& aBuiltInForm);

private:
  static TBuiltInFormsManager& Current();
  std::unordered_map<std::string, TBuiltInFormClass> FForms;
};

} // namespace scrivana
