#pragma once

#include "platform/errors/service_error.h"
#include "reports/report_template.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// The ".rtm" file: an XML document in the namespace urn:scrivana:report-template.
//   <reportTemplate xmlns="urn:scrivana:report-template" formatVersion="1" units="mm">
//     <page size="A4" orientation="portrait" marginLeft="6.35" .../>
//     <band type="detail" height="195.792">
//       <label x="4" y="15" w="35" h="6" font="Liberation Sans" size="10"
//       style="bold">Name:</label> <dbText x="40" y="15" w="80" h="6" pipeline="PatientData"
//       field="lastName"/>
//       ...
//     </band>
//   </reportTemplate>
// The elements, their attributes, types, ranges and defaults are those of
// report_template_schema.h; an attribute left out reads as its default there, which is also the
// default of report_template.h ("none" writes a shape's missing fill or stroke). The writer
// writes every attribute of the schema in its order but an empty name, and the paper's width and
// height only for size="custom". A band of height 0 without elements is not written.
namespace scrivana::reports {

// A text or file that is not a template this program can read. The facts are fields; what()
// joins them as "origin: line N: <element>: description". Element is empty when the fault is not
// inside a known template (not XML, not a template at all); then no text of the input is echoed.
class EReportTemplateError : public EServiceError {
public:
  EReportTemplateError(std::string origin, std::size_t line, std::string element,
                       std::string description);

  const std::string& Origin() const { return FOrigin; }
  std::size_t Line() const { return FLine; } // from 1; 0 when unknown
  const std::string& Element() const { return FElement; }
  const std::string& Description() const { return FDescription; }

private:
  std::string FOrigin;
  std::size_t FLine;
  std::string FElement;
  std::string FDescription;
};

class TReportTemplateFormat {
public:
  TReportTemplateFormat() = delete;

  // Throws EReportTemplateError for text that is not well-formed XML, whose document element is
  // not reportTemplate in the template namespace, of a newer formatVersion, with an element or
  // attribute this version does not know, or with a value that does not read (a number, a
  // colour, a keyword, base64 image data that is not a PNG or JPEG image, rich text outside its
  // subset). origin names the text in messages.
  static TReportTemplate Read(std::string_view text, std::string_view origin = "template");
  // Read of the file's bytes; a missing or unreadable file throws EReportTemplateError too.
  static TReportTemplate ReadFile(const std::filesystem::path& file);

  // The template as UTF-8 XML text. Numbers are written in the shortest form that reads back
  // to the same double.
  static std::string Write(const TReportTemplate& reportTemplate);
  // Write to a temporary file beside file, then renamed over it.
  static void WriteFile(const TReportTemplate& reportTemplate, const std::filesystem::path& file);
};

} // namespace scrivana::reports
