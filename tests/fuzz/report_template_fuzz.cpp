// Libraries: reports
// The report template reader on hostile text: it reads a template or refuses it with
// EReportTemplateError, never anything else; what it read writes and reads back equal; and a
// template it read renders to a PDF or is refused with EReportRenderError (images that do not
// decode reach the PNG and JPEG decoders here).
#include "fuzz_support.h"
#include "reports/report_engine.h"
#include "reports/report_template_format.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace scrivana;
using namespace scrivana::reports;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TReportTemplate read;
  try {
    read = TReportTemplateFormat::Read(text, "fuzz.rtm");
  } catch (const EReportTemplateError& error) {
    fuzz::Check(std::string_view(error.what()).starts_with("fuzz.rtm: "));
    return 0;
  }
  const std::string written = TReportTemplateFormat::Write(read);
  const TReportTemplate again = TReportTemplateFormat::Read(written, "written");
  fuzz::Check(again == read);
  fuzz::Check(TReportTemplateFormat::Write(again) == written);

  // Columns of every kind, so that fuzzed display formats and bindings meet real values.
  static const locale::TFormatSettings settings = locale::TFormatSettings::OfLocaleId(2057);
  dataset::TDataSet values;
  values.AddFieldDef("s", dataset::TFieldType::String, 20);
  values.AddFieldDef("d", dataset::TFieldType::DateTime);
  values.AddFieldDef("n", dataset::TFieldType::Double);
  values.AddFieldDef("i", dataset::TFieldType::Integer);
  values.AddFieldDef("b", dataset::TFieldType::Boolean);
  values.CreateDataSet();
  values.Append();
  values.FieldByName("s").SetAsString("Some text\nover lines");
  values.FieldByName("d").SetAsString("2016-04-25T10:30:00");
  values.FieldByName("n").SetAsFloat(-1234.5678);
  values.FieldByName("i").SetAsInteger(0);
  values.FieldByName("b").SetAsBoolean(true);
  TReportPipelines pipelines;
  pipelines.Add("FormData", values);
  try {
    const std::string pdf = TReportEngine::RenderPdf(read, pipelines, settings);
    fuzz::Check(pdf.starts_with("%PDF-"));
  } catch (const EReportRenderError&) {
  }
  return 0;
}
