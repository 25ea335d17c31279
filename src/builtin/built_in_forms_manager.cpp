#include "builtin/built_in_forms_manager.h"

#include "platform/text/ascii_text.h"

#include <atomic>
#include <stdexcept>

namespace scrivana {

namespace {

// Set and cleared only by the one manager's constructor and destructor, at start-up and
// shutdown; read by every lookup.
std::atomic<TBuiltInFormsManager*> Instance{nullptr};

// The identifiers are ASCII, so the upper case that ignores the locale is the one that matches
// whatever letter case a client sends.
std::string Key(std::string_view id) {
  std::string key(id);
  for (char& c : key)
    c = text::ToUpperAscii(c);
  return key;
}

} // namespace

TBuiltInFormsManager::TBuiltInFormsManager() {
  TBuiltInFormsManager* expected = nullptr;
  if (!Instance.compare_exchange_strong(expected, this))
    throw std::logic_error("the built-in forms registry exists already");
}

TBuiltInFormsManager::~TBuiltInFormsManager() {
  TBuiltInFormsManager* expected = this;
  Instance.compare_exchange_strong(expected, nullptr);
}

TBuiltInFormsManager& TBuiltInFormsManager::Current() {
  TBuiltInFormsManager* manager = Instance.load();
  if (!manager)
    throw std::logic_error("the built-in forms registry has not been created");
  return *manager;
}

void TBuiltInFormsManager::RegisterForm(const TBuiltInFormClass& AClassType) {
  Current().FForms.insert_or_assign(Key(AClassType.Id()), AClassType);
}

bool TBuiltInFormsManager::FindForm(std::string_view ABuiltInFormId) {
  return Current().FForms.contains(Key(ABuiltInFormId));
}

bool TBuiltInFormsManager::TryGetForm(std::string_view ABuiltInFormId,
                                      std::unique_ptr<TBuiltInForm>& aBuiltInForm) {
  const auto& forms = Current().FForms;
  const auto found = forms.find(Key(ABuiltInFormId));
  if (found == forms.end())
    return false;
  aBuiltInForm = found->second.Create();
  return true;
}

} // namespace scrivana
