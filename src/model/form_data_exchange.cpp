/*
 * Publishes TFormDataExchange to the JSON layer. Name and SignedPDF are plain fields, className is
 * computed from the class, and the two pair lists go through the custom property that PairsProp
 * builds. Assign copies from another item and merges the pair lists.
 */
#include "model/form_data_exchange.h"

namespace scrivana {

namespace {

// One member pointer serves both Data and TriggerAlerts. The lambdas capture it and apply it to
// whichever object is read or written.
json::TPropPtr PairsProp(std::string name, TRawValuePairs TFormDataExchange::*member) {
  return json::Computed<TFormDataExchange>(
      std::move(name), json::TPropKind::Custom,
      [member](const TFormDataExchange& o) {
        return TPairDynArraySerializer::WriteJson(o.*member);
      },
      [member](TFormDataExchange& o, const json::TJson& value) {
        TRawValuePairs pairs;
        // A JSON null gives an empty list. Any other value must read through ReadJson, or reading
        // stops with EJsonReadError.
        if (!value.is_null() && !TPairDynArraySerializer::ReadJson(value, pairs))
          throw json::EJsonReadError("expected an object of string members");
        // Reading replaces the whole list, whereas Assign appends to the list already there.
        o.*member = std::move(pairs);
      });
}

} // namespace

const json::TClassInfo& TFormDataExchange::StaticClassInfo() {
  using T = TFormDataExchange;
  static const json::TClassInfo info = json::ClassOf<T>(
      "TFormDataExchange", nullptr,
      {json::Computed<T>("className", json::TPropKind::Text,
                         [](const T& o) { return json::TJson(o.ClassName()); }),
       json::Field("Name", &T::Name), PairsProp("Data", &T::Data),
       PairsProp("TriggerAlerts", &T::TriggerAlerts), json::Field("SignedPDF", &T::SignedPDF)});
  return info;
}

void TFormDataExchange::Assign(const json::TPersistent& source) {
  const auto* item = dynamic_cast<const TFormDataExchange*>(&source);
  if (!item)
    AssignError(&source);
  // Assigning an item to itself returns at once. Otherwise each list would be appended to itself
  // while it is being iterated.
  if (item == this)
    return;
  Name = item->Name;
  SignedPDF = item->SignedPDF;
  // Existing pairs are kept and the source's pairs are added after them.
  for (const auto& [name, value] : item->Data.Pairs())
    Data.Append(name, value);
  for (const auto& [name, value] : item->TriggerAlerts.Pairs())
    TriggerAlerts.Append(name, value);
}

} // namespace scrivana
