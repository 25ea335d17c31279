#pragma once

#include "platform/errors/service_error.h"
#include "platform/json/json_text.h"
#include "platform/pdf/geometry.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

// Fills a form that exists as a PDF file (the base PDF) by drawing values at fixed positions on its
// first page. A coordinates file (a JSON array of fields) says what goes where; a values document
// (a JSON object) gives the values by name.
//
// Coordinates file, one object per field, drawn in array order; member names match regardless of
// letter case and a member that is absent reads as null:
//   {"name": "patient_surname",   member of the values document; without one, the name is drawn
//    "x": 80.6, "y": 38.8,        mm from the top-left corner of the page as shown (required)
//    "size": 10,                  points, default 12
//    "color": "#000000",          "#rrggbb", default black
//    "boundingbox": {"x": 0, "y": 0, "w": 60.1, "h": 4,        mm; w and h bound the text
//                    "eraseback": true, "color": "#ffffff"},   paint the box first (x, y offsets)
//    "widget": {"kind": "checkbox" | "float",                  rules give the text to draw:
//               "rules": [{"match": true, "displayvalue": "X"}, {"displayvalue": ""}]}
//    "widget": {"kind": "datepart", "datepart": "D1"}}          one digit of a YYYY-MM-DD date
// Everything drawn lands 1 mm right of and 1 mm below the given position: the overlay page is
// stamped onto the base page at (1 mm, 1 mm).
namespace scrivana {

// A coordinates or values file that cannot be opened or read. Nothing was written.
class EFOpenError : public EServiceError {
public:
  EFOpenError(const std::filesystem::path& file, std::string_view reason)
      : EServiceError("EFOpenError",
                      "Cannot open file \"" + file.string() + "\". " + std::string(reason)) {}
};

// The base PDF is missing, empty, damaged or protected by a password. The message names the file;
// nothing was written.
class EBasePdfError : public EServiceError {
public:
  EBasePdfError(const std::filesystem::path& file, std::string_view reason)
      : EServiceError("EBasePdfError",
                      "The base PDF \"" + file.string() + "\" " + std::string(reason)) {}
};

// The filled PDF could not be written to the caller's stream.
class EPdfSaveError : public EServiceError {
public:
  explicit EPdfSaveError(const std::string& message) : EServiceError("EPdfSaveError", message) {}
};

// The boxes of the overlay page drawn for basePage: basePage's five boxes as the page is shown
// (turned by its rotation), moved so that the crop box starts at the origin. What is drawn at
// (x mm, y mm) on that page is then at (x mm, y mm) of the base page as shown.
pdf::TPageGeometry OverlayPageGeometry(const pdf::TPageGeometry& basePage);

// One filled PDF: load the coordinates and the values, set the base PDF, generate. Nothing is
// shared between generators, so each call of each thread makes its own.
class TPDFGenerator {
public:
  const std::filesystem::path& BasePDF() const { return FBasePDF; }
  void SetBasePDF(std::filesystem::path basePDF) { FBasePDF = std::move(basePDF); }
  // A copy of the values document; null until LoadValues.
  json::TJson Values() const { return FValues; }

  // Parse the coordinates or the values text. Text that is not JSON, or is JSON null, throws
  // EPlainError "Error parsing JSON" when raiseOnParseError, else answers false and keeps what
  // was loaded before.
  bool LoadFields(std::string_view aJSONString, bool raiseOnParseError);
  bool LoadValues(std::string_view aJSONString, bool raiseOnParseError);
  // LoadFields of the file's bytes; throws EFOpenError when the file cannot be read.
  bool LoadCoordinatesFromFile(const std::filesystem::path& aFileName, bool raiseOnParseError);

  // Writes the base PDF with the values drawn on its first page to aStream and answers true.
  // Every other page is kept unchanged. Throws EBasePdfError for a base PDF that cannot be used,
  // json::EConvertError for coordinates that cannot be drawn (a field that is not an object, an
  // "x", "y" or "size" that is not a usable number), EPdfSaveError when aStream fails; nothing is
  // written then.
  bool GenToStream(std::ostream& aStream);
  // The same as bytes.
  std::string GenToString();

private:
  std::filesystem::path FBasePDF;
  json::TJson FValues;
  json::TJson FFieldsVar;
};

} // namespace scrivana
