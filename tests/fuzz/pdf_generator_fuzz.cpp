// Libraries: builtin
// The coordinate filler on hostile coordinates files and values documents, the two texts it reads
// from the templates folder and from posted form data. The first byte says which text the rest
// is (even: coordinates, odd: values); the other one is a fixed text that reaches every rule.
// Loading refuses exactly the texts that are not JSON; generating gives a PDF with the base PDF's
// pages or refuses the coordinates with json::EConvertError, never anything else.
#include "builtin/pdf_generator.h"
#include "fuzz_support.h"
#include "model/model_errors.h"
#include "platform/json/published.h"
#include "platform/pdf/canvas.h"
#include "platform/pdf/pdf_document.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

using namespace scrivana;

namespace {

constexpr char FixedCoordinates[] = R"([
 {"name":"patient_surname","x":80,"y":38,"size":10,"color":"#102030","boundingbox":{"x":0,"y":0,"w":60,"h":4}},
 {"NAME":"Patient_Forename","X":80,"Y":46,"BoundingBox":{"w":30,"h":0}},
 {"name":"provider_details","x":8,"y":36,"boundingbox":{"x":-1,"y":-1,"w":66,"h":38,"eraseback":true,"color":"#eeeeee"}},
 {"name":"missing_member","x":8,"y":120},
 {"name":"under_18","x":150,"y":54,"size":12,"widget":{"kind":"checkbox","rules":[{"match":true,"displayvalue":"X"},{"displayvalue":""}]}},
 {"name":"ethnic_group","x":10,"y":175,"widget":{"kind":"checkbox","rules":[{"match":7,"displayvalue":"X"},{"match":"7","displayvalue":"7"}]}},
 {"name":"hc3_patient_fee","x":200,"y":160,"widget":{"kind":"float","rules":[{"match":0,"displayvalue":""},{"displayvalue":"{value}"}]}},
 {"name":"patient_dob","x":80,"y":53,"boundingbox":{"x":0,"y":0,"w":2.4,"h":4.2,"eraseback":true},"widget":{"kind":"datepart","datepart":"D1"}},
 {"name":"patient_dob","x":83,"y":53,"widget":{"kind":"DATEPART","datepart":"y4"}},
 {"name":"payExemptSign","x":165,"y":182,"boundingbox":{"x":0,"y":0,"w":85,"h":8},"widget":{"kind":"signature"}}
])";

constexpr char FixedValues[] = R"({"ethnic_group":7,"under_18":true,"patient_surname":"Okonkwo",
 "patient_forename":"Adaeze Chiamaka","provider_details":"Dr A. Mensah\r\nRiverside Dental\r\n12 Mill Lane",
 "hc3_patient_fee":12.5,"patient_dob":"1969-01-21","acceptance_date":"","Universal_credit":false,
 "list":[1,2,3],"object":{"a":null}})";

// A small base PDF of two pages, written once.
std::filesystem::path BasePdf() {
  static const std::filesystem::path file = [] {
    pdf::TPdfCanvas canvas(297, 210);
    canvas.DrawText({10, 10, 100, 10}, "Base page", {});
    canvas.AddPage(210, 297);
    canvas.DrawText({10, 10, 100, 10}, "Second page", {});
    const std::filesystem::path path = fuzz::MakeTempFolder("pdf-generator-fuzz") / "base.pdf";
    std::ofstream(path, std::ios::binary) << canvas.FinishPdf();
    return path;
  }();
  return file;
}

// Whether the text loads; a text that does not load without raising raises when asked to.
bool Load(bool fields, std::string_view text, TPDFGenerator& generator) {
  const bool loaded =
      fields ? generator.LoadFields(text, false) : generator.LoadValues(text, false);
  try {
    fuzz::Check((fields ? generator.LoadFields(text, true) : generator.LoadValues(text, true)) ==
                loaded);
  } catch (const EPlainError& error) {
    fuzz::Check(!loaded && std::string_view(error.what()) == "Error parsing JSON");
  }
  return loaded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const bool fuzzFields = data[0] % 2 == 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  TPDFGenerator generator;
  generator.SetBasePDF(BasePdf());
  fuzz::Check(generator.LoadFields(FixedCoordinates, true));
  fuzz::Check(generator.LoadValues(FixedValues, true));
  if (!Load(fuzzFields, text, generator))
    return 0;
  try {
    const std::string pdf = generator.GenToString();
    fuzz::Check(pdf.starts_with("%PDF-"));
    fuzz::Check(pdf::TPdfDocument::Load(pdf).PageCount() == 2);
  } catch (const json::EConvertError&) {
    fuzz::Check(fuzzFields);
  }
  return 0;
}
