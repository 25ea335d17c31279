/*
 * Turns an audit trail (an "events" array plus "sid", "started", "deleted" and "head" members)
 * into a PDF report and, on request, signs it. AuditReportLines flattens each event into one
 * fixed-width line, an optional line naming what the event concerns, and one line per document
 * hash. It then adds a table that gathers every hash. RenderAuditReport puts the header fields
 * into a one-record data set, works out how many pages the lines need, and before each page sets
 * that page's "Page" and "Lines" fields. SignedAuditReport loads the rendered PDF and signs it
 * with the credentials that the signing settings name.
 */
#include "audit/audit_report.h"

#include "platform/dataset/data_set.h"
#include "platform/locale/format_settings.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_signature.h"
#include "reports/report_engine.h"
#include "reports/report_template_format.h"

#include <algorithm>

namespace scrivana::audit {

namespace {

using json = nlohmann::ordered_json;

// Must match the pipeline attribute of each dbText and dbMemo element in the template.
constexpr char Pipeline[] = "AuditData";

// A4 portrait; the heading and the chain's head on every page, one memo of event lines.
constexpr char Template[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<reportTemplate xmlns="urn:scrivana:report-template" formatVersion="1" units="mm">
  <page size="A4" orientation="portrait" marginLeft="10" marginTop="10" marginRight="10" marginBottom="10"/>
  <band type="header" height="39">
    <shape kind="rect" x="0" y="0" w="190" h="35" fill="#eef5fb" stroke="#0b3d66" strokeWidth="0.35"/>
    <label x="3" y="2" w="120" h="8" font="Liberation Sans" size="14" style="bold">Audit trail</label>
    <dbText x="120" y="2" w="67" h="6" font="Liberation Sans" size="9" align="right" pipeline="AuditData" field="Page"/>
    <label x="3" y="11" w="24" h="5" font="Liberation Sans" size="9" style="bold">Practice:</label>
    <dbText x="27" y="11" w="70" h="5" font="Liberation Sans" size="9" pipeline="AuditData" field="Practice"/>
    <label x="100" y="11" w="22" h="5" font="Liberation Sans" size="9" style="bold">Session:</label>
    <dbText x="122" y="11" w="65" h="5" font="Liberation Sans" size="9" pipeline="AuditData" field="Session"/>
    <label x="3" y="16" w="24" h="5" font="Liberation Sans" size="9" style="bold">Patients:</label>
    <dbText x="27" y="16" w="70" h="5" font="Liberation Sans" size="9" pipeline="AuditData" field="Patients"/>
    <label x="100" y="16" w="22" h="5" font="Liberation Sans" size="9" style="bold">Events:</label>
    <dbText x="122" y="16" w="65" h="5" font="Liberation Sans" size="9" pipeline="AuditData" field="Count"/>
    <label x="3" y="21" w="24" h="5" font="Liberation Sans" size="9" style="bold">Started:</label>
    <dbText x="27" y="21" w="70" h="5" font="Liberation Sans" size="9" pipeline="AuditData" field="Started"/>
    <label x="100" y="21" w="22" h="5" font="Liberation Sans" size="9" style="bold">Deleted:</label>
    <dbText x="122" y="21" w="65" h="5" font="Liberation Sans" size="9" pipeline="AuditData" field="Deleted"/>
    <label x="3" y="27" w="24" h="5" font="Liberation Sans" size="9" style="bold">Chain head:</label>
    <dbText x="27" y="27" w="160" h="5" font="Liberation Mono" size="8" pipeline="AuditData" field="Head"/>
  </band>
  <band type="detail" height="225">
    <label x="0" y="0" w="190" h="4" font="Liberation Mono" size="6.5" style="bold">seq  time (UTC)               event               side   caller                                  peer            outcome hash</label>
    <shape kind="line" x="0" y="4.2" w="190" h="0" stroke="#0b3d66" strokeWidth="0.25"/>
    <dbMemo x="0" y="5" w="190" h="220" font="Liberation Mono" size="6.5" pipeline="AuditData" field="Lines"/>
  </band>
  <band type="footer" height="8">
    <label x="0" y="1" w="190" h="5" font="Liberation Sans" size="7">Each event holds the SHA-256 of the event before it; this report is signed with the service's certificate.</label>
  </band>
</reportTemplate>
)";

// Cuts or pads text to exactly width characters; a cut leaves width-1 characters and a "~". For
// example, "123456" at width 5 becomes "1234~".
std::string Column(std::string text, std::size_t width) {
  if (text.size() > width)
    text = text.substr(0, width - 1) + "~";
  text.resize(width, ' ');
  return text;
}

// A missing member gives "". A string gives its text without quotes, and any other value gives its
// JSON text, so seq 12 gives "12".
std::string Text(const json& event, const char* member) {
  const auto found = event.find(member);
  if (found == event.end())
    return {};
  return found->is_string() ? found->get<std::string>() : found->dump();
}

// The members of an event that hold a document's SHA-256, as the report names them.
constexpr std::pair<const char*, const char*> HashMembers[] = {
    {"sha256Before", "before"}, {"sha256", "sha256"}, {"valuesSha256", "values"}};

} // namespace

std::vector<std::string> AuditReportLines(const json& trail) {
  std::vector<std::string> lines;
  std::vector<std::string> documents;
  // A trail with no "events" member yields no lines at all.
  for (const json& event : trail.value("events", json::array())) {
    const std::string seq = Text(event, "seq");
    std::string time = Text(event, "time");
    // Turns every 'T' into a space, so the ISO time's separator between date and time prints as a
    // gap.
    std::replace(time.begin(), time.end(), 'T', ' ');
    // The widths 5, 25, 20, 7, 40, 16 and 8 place each field under its head in the template's
    // label row. The "caller" column shows the "actor" member, and only the hash's first 12
    // characters are printed.
    lines.push_back(Column(seq, 5) + Column(time, 25) + Column(Text(event, "event"), 20) +
                    Column(Text(event, "side"), 7) + Column(Text(event, "actor"), 40) +
                    Column(Text(event, "peer"), 16) + Column(Text(event, "outcome"), 8) +
                    Text(event, "hash").substr(0, 12));
    // Lists, in a fixed order, only the non-empty members among the five, for example "patient 2,
    // device X".
    std::string about;
    for (const char* member : {"patient", "content", "file", "device", "what"})
      if (const std::string value = Text(event, member); !value.empty())
        about += std::string(about.empty() ? "" : ", ") + member + " " + value;
    if (!about.empty())
      lines.push_back("     " + about);
    // Each hash that is present gets a line indented under its event and a row in the documents
    // table below.
    for (const auto& [member, name] : HashMembers)
      if (const std::string hash = Text(event, member); !hash.empty()) {
        lines.push_back("     " + Column(name, 8) + hash);
        // A row holds seq, the content and file names joined and fitted into 22 characters, the
        // report's name for the hash, and the full hash.
        documents.push_back(Column(seq, 5) +
                            Column(Text(event, "content") + Text(event, "file"), 22) +
                            Column(name, 8) + hash);
      }
  }
  // The table comes after all events, behind an empty line, and only when at least one hash was
  // found.
  if (!documents.empty()) {
    lines.emplace_back();
    lines.emplace_back("Document hashes (SHA-256)");
    lines.insert(lines.end(), documents.begin(), documents.end());
  }
  return lines;
}

std::string RenderAuditReport(const json& trail) {
  // The template is parsed on the first call and reused afterwards. C++ makes this initialisation
  // happen once even across threads.
  static const reports::TReportTemplate reportTemplate =
      reports::TReportTemplateFormat::Read(Template, "the audit report template");
  const std::vector<std::string> lines = AuditReportLines(trail);
  // Pages round up and are never fewer than 1, so an empty trail still renders one page. With L
  // lines per page, L+1 lines give 2 pages.
  const std::size_t pages = std::max<std::size_t>(1, (lines.size() + AuditReportLinesPerPage - 1) /
                                                         AuditReportLinesPerPage);

  const json& events = trail.value("events", json::array());
  std::string patients;
  // Patients come only from the first event's "patients" array, joined with ", ".
  if (!events.empty())
    for (const json& id : events.front().value("patients", json::array()))
      patients +=
          (patients.empty() ? "" : ", ") + (id.is_string() ? id.get<std::string>() : id.dump());
  const auto utc = [](std::string text) {
    std::replace(text.begin(), text.end(), 'T', ' ');
    return text;
  };

  // One record with every field as a string. "Page" and "Lines" stay empty here and are set for
  // each page by the callback below.
  dataset::TDataSet data;
  for (const char* field :
       {"Practice", "Session", "Patients", "Count", "Started", "Deleted", "Head", "Page", "Lines"})
    data.AddFieldDef(field, dataset::TFieldType::String);
  data.CreateDataSet();
  data.Append();
  // The practice is taken from the first event only.
  data.FieldByName("Practice").SetAsString(events.empty() ? "" : Text(events.front(), "practice"));
  data.FieldByName("Session").SetAsString(Text(trail, "sid"));
  data.FieldByName("Patients").SetAsString(patients);
  data.FieldByName("Count").SetAsString(std::to_string(events.size()));
  data.FieldByName("Started").SetAsString(utc(trail.value("started", "")));
  const std::string deleted = trail.value("deleted", "");
  // An empty or missing "deleted" shows "not deleted".
  data.FieldByName("Deleted").SetAsString(deleted.empty() ? "not deleted" : utc(deleted));
  data.FieldByName("Head").SetAsString(trail.value("head", ""));
  data.Post();
  reports::TReportPipelines pipelines;
  pipelines.Add(Pipeline, data);

  // The callback gets a zero-based page index and fills that page's fields before the page is
  // drawn. Formatting uses the settings of locale ID 0.
  return reports::TReportEngine::RenderPdfPages(
      reportTemplate, pipelines, locale::TFormatSettings::OfLocaleId(0), pages,
      [&](std::size_t page) {
        std::string text;
        // Page p takes lines p·L up to but not including min(count, p·L+L). For example, page 1
        // takes lines L to 2L-1.
        const std::size_t first = page * AuditReportLinesPerPage;
        for (std::size_t i = first; i < std::min(lines.size(), first + AuditReportLinesPerPage);
             ++i)
          text += lines[i] + "\n";
        // Shown one-based, for example "Page 2 of 3".
        data.FieldByName("Page").SetAsString("Page " + std::to_string(page + 1) + " of " +
                                             std::to_string(pages));
        data.FieldByName("Lines").SetAsString(text);
      });
}

std::string SignedAuditReport(const json& trail, const TSigningSettings& signing) {
  // The credentials are loaded again on every call.
  const TSigningCredentials credentials = LoadSigningCredentials(signing);
  pdf::TPdfDocument pdf = pdf::TPdfDocument::Load(RenderAuditReport(trail));
  pdf::TPdfSignatureOptions options;
  options.FieldName = "Scrivana Audit Report";
  // The reason carries the session ID, so the signature names the session the report covers.
  options.Reason = "Audit trail of session " + Text(trail, "sid");
  return pdf.SaveSigned(options, credentials.Identity);
}

} // namespace scrivana::audit
