// Writes the files the README's walk-through sends, printed by the report engine:
//   WalkThroughFiles <output folder>
// consent.pdf  a document to sign, its "Patient" box where the walk-through's AddPDFToSign puts it
// form.pdf     a form's PDF as a tablet sends it for the service to sign
// signed.pdf   a form's PDF a tablet signed itself
// signatures.json  one signature captured for the box "Patient" on page 1 of either PDF
// `make run` runs it into build/demo/walkthrough.
#include "platform/fs/atomic_file.h"
#include "platform/locale/format_settings.h"
#include "reports/report_engine.h"
#include "reports/report_template_format.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

namespace {

using namespace scrivana;

// The signature box of the walk-through: Left 100, Top 700, Width 200, Height 50 in points from the
// top-left corner of page 1, here in millimetres (the pages have no margins).
constexpr std::string_view SignatureBox = R"(x="35.28" y="246.94" w="70.56" h="17.64")";

// An A4 page without margins: one detail band, positions in mm from the page's corner.
std::string Page(std::string_view body) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<reportTemplate xmlns="urn:scrivana:report-template" formatVersion="1" units="mm">
  <page size="A4" orientation="portrait" marginLeft="0" marginTop="0" marginRight="0" marginBottom="0"/>
  <band type="header" height="0"/>
  <band type="detail" height="297">
)") + std::string(body) +
         R"(  </band>
  <band type="footer" height="0"/>
</reportTemplate>
)";
}

std::string Heading(std::string_view title, std::string_view subtitle) {
  return R"(    <label x="20" y="20" w="170" h="9" font="Liberation Sans" size="18" style="bold" colour="#0b3d66">)" +
         std::string(title) + R"(</label>
    <label x="20" y="30" w="170" h="5" font="Liberation Sans" size="9" colour="#555f6b">)" +
         std::string(subtitle) + R"(</label>
    <shape kind="line" x="20" y="37" w="170" h="0" stroke="#0b3d66" strokeWidth="0.5"/>
)";
}

std::string SignatureArea(std::string_view caption) {
  return R"(    <label x="35.28" y="241" w="120" h="5" font="Liberation Sans" size="9" style="bold" colour="#1a1a1a">)" +
         std::string(caption) + R"(</label>
    <shape kind="rect" )" +
         std::string(SignatureBox) + R"( fill="#f7fafd" stroke="#8a97a8" strokeWidth="0.3"/>
)";
}

const std::string Consent = Page(
    Heading("Consent to dental treatment",
            "Smile Dental - a document to sign, made for the Scrivana "
            "Link walk-through") +
    R"(    <richText x="20" y="45" w="170" h="120" font="Liberation Sans" size="11" colour="#1a1a1a"><![CDATA[<p>The dentist has explained the treatment proposed for me, what it involves, its risks and what it costs, and other treatments I could choose instead.</p><br/><p>I have been able to ask questions and I understand the answers. I know that I may change my mind and stop the treatment at any time.</p><br/><p>I consent to the treatment described in my treatment plan.</p>]]></richText>
)" + SignatureArea("Patient"));

const std::string MedicalHistoryAnswers =
    Heading("Medical history questionnaire", "As a tablet sends it: the answers of Anna Lee") +
    R"(    <label x="20" y="45" w="60" h="6" font="Liberation Sans" size="11" style="bold">Name:</label>
    <label x="80" y="45" w="110" h="6" font="Liberation Sans" size="11">Anna Lee</label>
    <label x="20" y="53" w="60" h="6" font="Liberation Sans" size="11" style="bold">Smoker:</label>
    <label x="80" y="53" w="110" h="6" font="Liberation Sans" size="11">yes</label>
    <label x="20" y="61" w="60" h="6" font="Liberation Sans" size="11" style="bold">Medicines, doses:</label>
    <label x="80" y="61" w="110" h="6" font="Liberation Sans" size="11">none</label>
)" + SignatureArea("Patient");

const std::string Form = Page(MedicalHistoryAnswers);

// A signature drawn into the box, as a tablet that signs the PDF itself stamps it.
const std::string Signed = Page(
    MedicalHistoryAnswers +
    R"(    <shape kind="ellipse" x="42" y="250" w="16" h="9" stroke="#10204a" strokeWidth="0.5"/>
    <shape kind="line" x="50" y="252" w="12" h="8" stroke="#10204a" strokeWidth="0.5"/>
    <shape kind="line" x="62" y="256" w="34" h="4" stroke="#10204a" strokeWidth="0.5"/>
    <label x="110" y="256" w="80" h="5" font="Liberation Sans" size="8" style="italic" colour="#555f6b">Signed on the tablet</label>
)");

// Page 0 is the page of the box; the stamp (whole millimetres) lies inside it.
constexpr std::string_view Signatures =
    R"([{"field":"Patient","page":0,"position":{"x":37,"y":248},"size_pdf":{"w":66,"h":15},)"
    R"("size":{"w":300,"h":100},"signature":[{"mx":20,"my":70,"lx":80,"ly":30},)"
    R"({"mx":80,"my":30,"lx":150,"ly":75},{"mx":150,"my":75,"lx":280,"ly":40}]}])"
    "\n";

std::string Print(const std::string& rtm, std::string_view name) {
  return reports::TReportEngine::RenderPdf(reports::TReportTemplateFormat::Read(rtm, name), {},
                                           locale::TFormatSettings::OfLocaleId(2057));
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: WalkThroughFiles <output folder>\n";
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    fs::WriteFileAtomically(folder / "consent.pdf", Print(Consent, "consent"));
    fs::WriteFileAtomically(folder / "form.pdf", Print(Form, "form"));
    fs::WriteFileAtomically(folder / "signed.pdf", Print(Signed, "signed"));
    fs::WriteFileAtomically(folder / "signatures.json", std::string(Signatures));
  } catch (const std::exception& error) {
    std::cerr << "WalkThroughFiles: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
