#pragma once

#include "model/string_array_helpers.h"
#include "platform/dataset/data_set.h"
#include "platform/json/published.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A patient's personal details, one shape per national health system. Members are public and
// named as their JSON members; the class info of each class publishes them in that order.
namespace scrivana {

class TPatientDetails : public json::TPersistent {
public:
  std::string lastName;
  std::string firstName;
  json::TDateTime dob;
  std::string Id;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // Copies every level the source shares with this object; a source that is not patient
  // details throws json::EConvertError.
  void Assign(const json::TPersistent& source) override;
  // Adds this record's columns, the parent's first.
  virtual void BuildDataSet(dataset::TDataSet& Cds) const;
  // Sets this record's columns on the current record, the parent's first. Throws the dataset's
  // error for a missing column or a value the column refuses.
  virtual void FeedDataSet(dataset::TDataSet& Cds) const;
  virtual void FillWithFakeData();

  // A new object of this object's own class holding the same values.
  std::unique_ptr<TPatientDetails> Clone() const;
};

class TExactPatientDetailsBase : public TPatientDetails {
public:
  std::string Title;
  std::int32_t gender = 0;
  std::string occupation;
  TStringDynArray homeAddress;
  std::string homePostCode;
  std::string homePhone;
  TStringDynArray workaddress;
  std::string workpostCode;
  std::string workPhone;
  std::string email;
  std::string mobilePhone;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  void Assign(const json::TPersistent& source) override;
  void BuildDataSet(dataset::TDataSet& Cds) const override;
  void FeedDataSet(dataset::TDataSet& Cds) const override;
  void FillWithFakeData() override;

  // Published: grow the address to at least newSize lines.
  void HomeAddressSetSize(std::int32_t newSize);
  void WorkAddressSetSize(std::int32_t newSize);
};

class TExactPatientDetailsUK : public TExactPatientDetailsBase {
public:
  std::string NhsNumber;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  void Assign(const json::TPersistent& source) override;
  void BuildDataSet(dataset::TDataSet& Cds) const override;
  void FeedDataSet(dataset::TDataSet& Cds) const override;
  void FillWithFakeData() override;
};

// A second name for the UK shape.
class TExactPatientDetails : public TExactPatientDetailsUK {
public:
  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

class TExactPatientDetailsNZ : public TExactPatientDetailsBase {
public:
  std::string NhiNumber;
  std::string CommunityServicesCardNumber;
  json::TDateTime CommunityServicesCardExpiryDate;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  void Assign(const json::TPersistent& source) override;
  void BuildDataSet(dataset::TDataSet& Cds) const override;
  void FeedDataSet(dataset::TDataSet& Cds) const override;
  void FillWithFakeData() override;
};

class TExactPatientDetailsAus : public TExactPatientDetailsBase {
public:
  std::string HealthcareId;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  void Assign(const json::TPersistent& source) override;
  void BuildDataSet(dataset::TDataSet& Cds) const override;
  void FeedDataSet(dataset::TDataSet& Cds) const override;
  void FillWithFakeData() override;
};

class TExactPatientDetailsEire : public TExactPatientDetailsBase {
public:
  std::string PpsNumber;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  void Assign(const json::TPersistent& source) override;
  void BuildDataSet(dataset::TDataSet& Cds) const override;
  void FeedDataSet(dataset::TDataSet& Cds) const override;
  void FillWithFakeData() override;
};

class TExactPatientDetailsNL : public TExactPatientDetailsBase {
public:
  std::string BsnNumber;
  std::string IBAN;
  std::int32_t Country = 0;
  std::int32_t WorkCountry = 0;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  void Assign(const json::TPersistent& source) override;
  void BuildDataSet(dataset::TDataSet& Cds) const override;
  void FeedDataSet(dataset::TDataSet& Cds) const override;
  void FillWithFakeData() override;
};

// The process-wide registry of details classes by name. Created on first use holding the eight
// details classes, each under its own class name.
class TPatientDetailsClasses {
public:
  // Adds the name, or replaces the class of an existing name. The class must derive from
  // TPatientDetails (std::invalid_argument otherwise).
  static void RegisterClass(std::string_view AClassName, const json::TClassInfo& AClassType);
  // A new, empty object of the class registered under exactly that name (letter case counts);
  // null for a name that is not registered.
  static std::unique_ptr<TPatientDetails> CreateNew(std::string_view AClassName);
  // Every registered name, in no defined order.
  static std::vector<std::string> RegClassesNames();
};

} // namespace scrivana
