#pragma once

#include "model/raw_value_pairs.h"
#include "platform/json/collection.h"
#include "platform/json/published.h"

#include <string>

namespace scrivana {

// The form data received for one form of one patient.
class TFormDataExchange : public json::TPersistent {
public:
  std::string Name; // the form id
  TRawValuePairs Data;
  TRawValuePairs TriggerAlerts;
  std::string SignedPDF; // full path of the signed PDF once stored; empty before

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  // From another TFormDataExchange: copies Name and SignedPDF and appends the source's Data
  // and TriggerAlerts pairs to this item's (pairs already here remain).
  void Assign(const json::TPersistent& source) override;
};

using TFormDataCollection = json::TCollection<TFormDataExchange>;

} // namespace scrivana
