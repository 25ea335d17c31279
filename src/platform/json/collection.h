#pragma once

#include "platform/json/object_json.h"

#include <boost/iterator/indirect_iterator.hpp>
#include <memory>
#include <string>
#include <vector>

namespace scrivana::json {

// An owned, ordered list of objects of one fixed class; its JSON is an array of the items'
// objects, and the reader creates items of that class.
template <class Item> class TCollection {
public:
  TCollection() = default;
  TCollection(TCollection&&) noexcept = default;
  TCollection& operator=(TCollection&&) noexcept = default;

  std::size_t Count() const { return FItems.size(); }
  bool Empty() const { return FItems.empty(); }
  Item& operator[](std::size_t index) { return *FItems[index]; }
  const Item& operator[](std::size_t index) const { return *FItems[index]; }
  // Iterates over the items themselves.
  auto begin() { return boost::make_indirect_iterator(FItems.begin()); }
  auto end() { return boost::make_indirect_iterator(FItems.end()); }
  auto begin() const { return boost::indirect_iterator<ConstIterator, const Item>(FItems.begin()); }
  auto end() const { return boost::indirect_iterator<ConstIterator, const Item>(FItems.end()); }

  Item& Add() { return *FItems.emplace_back(std::make_unique<Item>()); }
  void Clear() { FItems.clear(); }

  // Empties this collection and fills it with fresh copies of the source's items.
  void Assign(const TCollection& source) {
    std::vector<std::unique_ptr<Item>> items;
    items.reserve(source.Count());
    for (const auto& item : source.FItems) {
      auto copy = std::make_unique<Item>();
      copy->Assign(*item);
      items.push_back(std::move(copy));
    }
    FItems = std::move(items);
  }

  TJson ToJson() const {
    TJson array = TJson::array();
    for (const auto& item : FItems)
      array.push_back(WriteObject(*item));
    return array;
  }

  // Replaces the items with those read from a JSON array; on an error (EJsonReadError) the
  // collection is left as it was. A JSON null gives an empty collection.
  void FromJson(const TJson& value) {
    if (value.is_null()) {
      FItems.clear();
      return;
    }
    if (!value.is_array())
      throw EJsonReadError(std::string("expected an array, got ") + value.type_name());
    std::vector<std::unique_ptr<Item>> items;
    for (const TJson& element : value) {
      auto item = std::make_unique<Item>();
      ReadObject(element, *item);
      items.push_back(std::move(item));
    }
    FItems = std::move(items);
  }

private:
  using ConstIterator = typename std::vector<std::unique_ptr<Item>>::const_iterator;
  std::vector<std::unique_ptr<Item>> FItems;
};

// A collection member of T.
template <class T, class Item>
TPropPtr CollectionField(std::string name, TCollection<Item> T::*member) {
  return Computed<T>(
      std::move(name), TPropKind::Custom, [member](const T& o) { return (o.*member).ToJson(); },
      [member](T& o, const TJson& value) { (o.*member).FromJson(value); });
}

} // namespace scrivana::json
