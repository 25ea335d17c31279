#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace scrivana::multipart {

class TMultiPartFormHelper;

// One part of a multipart/form-data body. Its body is a view into the body it was read from, not
// a copy: that body must outlive the part.
class TMultiPartValue {
public:
  // The name parameter of the part's Content-Disposition header, encoded words decoded to UTF-8;
  // empty when the header is missing or its name is not in double quotes.
  const std::string& Name() const { return FName; }
  // Every non-empty header line of the part, in order, as read.
  const std::vector<std::string>& Headers() const { return FHeaders; }
  void SetHeaders(std::vector<std::string> headers) { FHeaders = std::move(headers); }
  // The part's body bytes, unchanged: a view into the multipart body.
  std::string_view Stream() const { return FStream; }
  // The value of the part's Content-Type header, trimmed; empty when the part has none.
  const std::string& ContentType() const { return FContentType; }

private:
  friend class TMultiPartFormHelper;

  std::string FName;
  std::vector<std::string> FHeaders;
  std::string_view FStream;
  std::string FContentType;
};

// The parts of one body, in the order they appear in it.
class IMultiPartValueList {
public:
  virtual ~IMultiPartValueList() = default;
  virtual const std::vector<TMultiPartValue>& GetList() const = 0;
  // The first part whose name equals name, ASCII letter case ignored; nullptr when none does.
  // The pointer lives as long as the list.
  virtual const TMultiPartValue* ValueByName(std::string_view name) const = 0;
};

class TMultiPartValues final : public IMultiPartValueList {
public:
  const std::vector<TMultiPartValue>& GetList() const override { return FList; }
  const TMultiPartValue* ValueByName(std::string_view name) const override;
  void Add(TMultiPartValue value) { FList.push_back(std::move(value)); }

private:
  std::vector<TMultiPartValue> FList;
};

} // namespace scrivana::multipart
