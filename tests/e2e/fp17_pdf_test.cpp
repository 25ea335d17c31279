// The FP17 PDFs through the real service: FormManager.Save, then FormManager.GetPDF of each of the
// four kinds, with the templates folder as `make run` fills it (the base PDFs and coordinates
// files the build prints), and the answers when those files cannot be used.
#include "reports/pdf_words.h"
#include "service_fixture.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace scrivana::test {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;

const std::string KGuid = "{1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D}";
const stdfs::path KShippedTemplates = stdfs::path(SCRIVANA_BINARY_DIR) / "FormTpls";
constexpr double KMargin = 6.35;

class Fp17PdfTest : public TServiceTest {
protected:
  // The service in the British locale, its templates folder holding the shipped printed forms.
  void StartWithTemplates() {
    for (const char* name : {"FP17PR_EN_R6_0416", "FP17PR_W_R2_0416"})
      for (const char* extension : {".pdf", ".json"})
        FApp.Write(std::string("exchange/FormTpls/") + name + extension,
                   ReadFile(KShippedTemplates / (std::string(name) + extension)));
    Configure("Locale=2057\r\n");
    Start();
  }

  json Result(const std::string& path, const json& args) {
    const THttpAnswer answer = Client().Post("/scrivana/" + path, args.dump());
    EXPECT_EQ(answer.Status, 200) << path << ": " << answer.Body;
    return answer.Status == 200 ? json::parse(answer.Body).at("result") : json();
  }

  // A session of one patient with the four FP17 kinds, bound to a paired tablet.
  void BoundSession() {
    const json site = {{"Provider", "Dr Grey"},
                       {"PracticeName", "Smile Dental"},
                       {"PracticeAddress", {"4 High Street", "Northam"}}};
    const json patients = json::array({{{"ClassName", "TExactPatientDetailsUK"},
                                        {"firstName", "Adaeze"},
                                        {"lastName", "Okonkwo"},
                                        {"Id", "P-1"}}});
    const std::uint32_t sid = Result("SessionManager.create", {site, patients})[0];
    ASSERT_EQ(Client()
                  .Post("/scrivana/device",
                        json{{"GUID", KGuid}, {"name", "Tablet"}, {"pairingPass", 1}}.dump())
                  .Status,
              201);
    for (const char* id : {"FP17", "FP17W", "FP17PR_EN_R6_0416", "FP17PR_W_R2_0416"})
      Result("ContentManager.AddForm", {sid,
                                        0,
                                        {{"ClassName", "TCPContentForm"},
                                         {"id", id},
                                         {"displayName", DisplayName(id)},
                                         {"isBuiltIn", true}},
                                        json::object()});
    ASSERT_EQ(Result("SessionManager.BindDevice", {sid, KGuid}), json::array({true}));
  }

  static std::string DisplayName(const std::string& id) { return "Patient declaration " + id; }

  // A line of what pdfinfo shows of the document ("Title", "Producer"): its value.
  std::string PdfInfo(const std::string& pdf, const std::string& key) {
    const stdfs::path file = FApp / "info.pdf";
    WriteFile(file, pdf);
    const TRunResult info = RunProgram("/usr/bin/pdfinfo", {file.string()});
    std::istringstream lines(info.Stdout);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with(key + ":"))
        return line.substr(line.find_first_not_of(' ', key.size() + 1));
    return "";
  }

  // What a tablet posts for a filled form of the class.
  static json Posted(const std::string& className) {
    return {{"ClassName", className},
            {"ethnic_group", 3},
            {"under_18", true},
            {"college_university", "Westfield"},
            {"hc3_patient_fee", 12.5},
            {"patient_forename", "Adaeze"},
            {"patient_surname", "Okonkwo"},
            {"provider_details", "Dr Grey\r\nSmile Dental"},
            {"patient_dob", "2009-01-21"},
            {"alt_signer_name2", "Emeka"}};
  }

  THttpAnswer SaveAndGetPdf(const std::string& id, const std::string& className) {
    EXPECT_EQ(Result("FormManager.Save", {KGuid, 0, id, json::array({Posted(className)})}),
              json::array());
    return Client().Post("/scrivana/FormManager.GetPDF", json{KGuid, 0, id}.dump());
  }
};

TEST_F(Fp17PdfTest, EachKindIsSavedAndComesBackAsAPdfWithTheValuesInPlace) {
  StartWithTemplates();
  BoundSession();
  struct TCase {
    std::string Id;
    std::string ClassName;
    int Pages;
    // Where the surname, the school and the date of birth start (mm from the page's corner).
    double SurnameX, SurnameY, CollegeX, CollegeY;
    std::vector<std::string> Birth; // the date of birth as printed
    double BirthX, BirthY;
  };
  const TCase cases[] = {
      {"FP17",
       "TCPEFixedFormData_FP17",
       1,
       KMargin + 74.3,
       KMargin + 33.1,
       KMargin + 230.5,
       KMargin + 55.6,
       {"21/01/2009"},
       KMargin + 74.3,
       KMargin + 50.5},
      {"FP17W",
       "TCPEFixedFormData_FP17W",
       1,
       KMargin + 74.3,
       KMargin + 30.4,
       KMargin + 230.5,
       KMargin + 55.6,
       {"21/01/2009"},
       KMargin + 74.3,
       KMargin + 47.9},
      // Our printed forms put the date of birth in eight cells, one digit each, between printed
      // separators.
      {"FP17PR_EN_R6_0416",
       "TCPEFixedFormData_FP17PR_EN_R6_0416",
       1,
       KMargin + 74.3,
       KMargin + 30.4,
       KMargin + 230.5,
       KMargin + 55.6,
       {"2", "1", "/", "0", "1", "/", "2", "0", "0", "9"},
       KMargin + 74.55,
       KMargin + 47.85},
      {"FP17PR_W_R2_0416",
       "TCPEFixedFormData_FP17PR_W_R2_0416",
       1,
       KMargin + 74.3,
       KMargin + 30.4,
       KMargin + 230.5,
       KMargin + 55.6,
       {"2", "1", "/", "0", "1", "/", "2", "0", "0", "9"},
       KMargin + 74.55,
       KMargin + 47.85},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Id);
    const THttpAnswer answer = SaveAndGetPdf(c.Id, c.ClassName);
    ASSERT_EQ(answer.Status, 200) << answer.Body;
    EXPECT_EQ(answer.Header("Content-Type"), "Application/PDF");
    EXPECT_EQ(QpdfProblems(answer.Body), "");
    EXPECT_EQ(PdfInfo(answer.Body, "Title"), DisplayName(c.Id));
    EXPECT_EQ(PdfInfo(answer.Body, "Producer"), "Scrivana Link");
    const std::vector<TPdfWord> words = PdfWords(answer.Body);
    const auto expectAt = [&](const std::string& text, double x, double y) {
      const auto found = WordsNamed(words, text);
      ASSERT_EQ(found.size(), 1u) << text;
      EXPECT_NEAR(found[0].XMin, x, 0.5) << text;
      EXPECT_NEAR(found[0].YMin, y, 0.5) << text;
    };
    expectAt("Okonkwo", c.SurnameX, c.SurnameY);
    expectAt("Westfield", c.CollegeX, c.CollegeY);
    expectAt("Emeka", KMargin + 190.2, KMargin + 185.7);
    // The digits or the date, left to right on the date of birth's line.
    std::string birth;
    double left = c.BirthX - 0.5;
    for (const TPdfWord& word : words)
      if (std::abs(word.YMin - c.BirthY) < 0.5 && word.XMin >= left && word.XMin < c.BirthX + 27)
        birth += word.Text;
    std::string wanted;
    for (const std::string& part : c.Birth)
      wanted += part;
    EXPECT_EQ(birth, wanted);
  }
}

// Each file of a printed form that cannot be used gives its own error answer naming the file.
TEST_F(Fp17PdfTest, APrintedFormWhoseFilesCannotBeUsedIsAClearErrorAnswer) {
  StartWithTemplates();
  BoundSession();
  const std::string id = "FP17PR_W_R2_0416";
  const stdfs::path folder = FApp / "exchange" / "FormTpls";
  const std::string base = ReadFile(KShippedTemplates / (id + ".pdf"));
  const std::string coordinates = ReadFile(KShippedTemplates / (id + ".json"));
  struct TCase {
    std::string Name;
    std::string Pdf;         // "" for no file
    std::string Coordinates; // "" for no file
    std::string Error;       // the start of the error text
  };
  const std::string pdfPath = (folder / (id + ".pdf")).string();
  const std::string jsonPath = (folder / (id + ".json")).string();
  const TCase cases[] = {
      {"no coordinates file", base, "",
       "Exception EFOpenError: Cannot open file \"" + jsonPath + "\"."},
      {"coordinates that are not JSON", base, "[{", "Exception Exception: Error parsing JSON"},
      {"no base PDF", "", coordinates,
       "Exception EBasePdfError: The base PDF \"" + pdfPath + "\" does not exist"},
      {"a damaged base PDF", base.substr(0, 1000), coordinates,
       "Exception EBasePdfError: The base PDF \"" + pdfPath + "\" is damaged"},
      {"a protected base PDF", Encrypted(base), coordinates,
       "Exception EBasePdfError: The base PDF \"" + pdfPath + "\" is protected by a password"},
      {"a field without its x", base, R"([{"name":"patient_surname","y":30}])",
       "Exception EConvertError: coordinates field 1 (\"patient_surname\"): \"x\" is missing"},
  };
  ASSERT_EQ(Result("FormManager.Save",
                   {KGuid, 0, id, json::array({Posted("TCPEFixedFormData_FP17PR_W_R2_0416")})}),
            json::array());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    stdfs::remove(folder / (id + ".pdf"));
    stdfs::remove(folder / (id + ".json"));
    if (!c.Pdf.empty())
      WriteFile(folder / (id + ".pdf"), c.Pdf);
    if (!c.Coordinates.empty())
      WriteFile(folder / (id + ".json"), c.Coordinates);
    const THttpAnswer answer =
        Client().Post("/scrivana/FormManager.GetPDF", json{KGuid, 0, id}.dump());
    EXPECT_EQ(answer.Status, 500);
    const json body = json::parse(answer.Body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << answer.Body;
    EXPECT_TRUE(body.value("ErrorText", "").starts_with(c.Error)) << answer.Body;
  }
  // The accepted twin: the shipped files give the PDF.
  WriteFile(folder / (id + ".pdf"), base);
  WriteFile(folder / (id + ".json"), coordinates);
  const THttpAnswer answer =
      Client().Post("/scrivana/FormManager.GetPDF", json{KGuid, 0, id}.dump());
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(QpdfProblems(answer.Body), "");
}

} // namespace
} // namespace scrivana::test
