/*
 * Talks HTTP to the service under test over one httplib client and times each request under a kind
 * the caller names. Exchange sends a request and records its time whatever came back; Send adds a
 * status check on top of it and Call adds the check of the JSON "result" envelope, so every
 * request passes through Exchange's timing. MakePdf builds a minimal valid one-page PDF of about a
 * wanted size, and PrepareSigningSession chains the setup requests that a signing bench needs
 * before it runs.
 */
#include "common/service_client.h"

#include <chrono>
#include <httplib.h>
#include <vector>

namespace scrivana::bench {

namespace {

// One line of at most 300 bytes, so that an error answer reads in a table's output.
std::string Shortened(std::string_view text) {
  // substr stops at the text's end, so a shorter answer is kept whole; line breaks become blanks.
  std::string line(text.substr(0, 300));
  for (char& c : line)
    if (c == '\r' || c == '\n')
      c = ' ';
  return line;
}

} // namespace

struct TServiceClient::TImpl {
  explicit TImpl(std::uint16_t port) : Client("127.0.0.1", port) {
    // Targets go out as the caller wrote them, without percent-encoding by the client.
    Client.set_url_encode(false);
    Client.set_keep_alive(true);
    Client.set_tcp_nodelay(true);
    // httplib takes seconds: 5 to connect, 60 for each read and write.
    Client.set_connection_timeout(5);
    Client.set_read_timeout(60);
    Client.set_write_timeout(60);
  }
  httplib::Client Client;
};

TServiceClient::TServiceClient(std::uint16_t port) : FImpl(std::make_unique<TImpl>(port)) {}
TServiceClient::~TServiceClient() = default;

TAnswer TServiceClient::Exchange(const std::string& kind, std::string_view verb,
                                 std::string_view target, std::string_view body) {
  httplib::Request request;
  request.method = std::string(verb);
  request.path = std::string(target);
  request.body = std::string(body);
  if (!body.empty())
    request.set_header("Content-Type",
                       body.starts_with("%PDF") ? "application/pdf" : "application/json");
  const auto started = std::chrono::steady_clock::now();
  const auto result = FImpl->Client.send(request);
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - started;
  TAnswer answer;
  // Without a result (refused connection, timeout, dropped connection) the status stays 0 and the
  // body empty.
  if (result) {
    answer.Status = result->status;
    answer.Body = std::move(result->body);
  }
  // The time is recorded for failures and missing answers too, so a kind's latencies include them.
  FLatencies[kind].Add(took.count());
  return answer;
}

TAnswer TServiceClient::Send(const std::string& kind, std::string_view verb,
                             std::string_view target, std::string_view body, int expectedStatus) {
  TAnswer answer = Exchange(kind, verb, target, body);
  if (answer.Status != expectedStatus) {
    throw ECallFailed(kind + ": " + std::string(verb) + " " + std::string(target) + " answered " +
                      std::to_string(answer.Status) + " " + Shortened(answer.Body));
  }
  return answer;
}

nlohmann::json TServiceClient::Call(const std::string& kind, std::string_view method,
                                    const nlohmann::json& arguments) {
  const auto answer = Send(kind, "POST", "/scrivana/" + std::string(method), arguments.dump(), 200);
  // Parsing without exceptions turns invalid JSON into a discarded value, which fails the checks
  // below and becomes an ECallFailed carrying the answer.
  nlohmann::json body = nlohmann::json::parse(answer.Body, nullptr, false);
  if (!body.is_object() || !body.contains("result") || !body["result"].is_array()) {
    throw ECallFailed(kind + ": " + std::string(method) + " answered " + Shortened(answer.Body));
  }
  return std::move(body["result"]);
}

std::string MakePdf(std::size_t approximateBytes) {
  std::string stream;
  // 18-byte lines are added while the stream is more than 200 bytes short of the target, the rest
  // of the file's room: for 1000 bytes the stream stops at 810 bytes, 45 lines.
  while (stream.size() + 200 < approximateBytes) {
    // A path that is never painted: the page stays blank whatever the padding.
    stream += "10 10 m 20 20 l n\n";
  }
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream"};
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset of each "N 0 obj" is taken before the object is appended, as the cross-reference
    // table needs it.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // Entry 0 is the head of the free list; each entry is exactly 20 bytes, which the 21-byte buffer
  // holds with its terminating NUL.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

void PrepareSigningSession(TServiceClient& client, const std::string& guid,
                           const std::string& contentId, const std::string& document) {
  using nlohmann::json;
  client.Send("setup", "POST", "/scrivana/device",
              json{{"GUID", guid}, {"name", "Tablet " + guid}}.dump(), 201);
  // The session ID is the first element of the result array; sid.dump() puts its JSON text into
  // the upload's path.
  const json sid = client.Call(
      "setup", "SessionManager.create",
      {{{"Provider", "Dr Grey"}},
       json::array({{{"ClassName", "TExactPatientDetailsUK"}, {"firstName", "Ann"}}})})[0];
  client.Send("setup", "PUT", "/scrivana/contentFile/" + sid.dump() + "/0/" + contentId, document,
              201);
  client.Call("setup", "ContentManager.AddPDFToSign",
              {sid,
               0,
               {{"ClassName", "TCPContentPDFToSign"},
                {"id", contentId},
                {"displayName", contentId},
                {"SignatureBoxes", json::array()}}});
  client.Call("setup", "SessionManager.BindDevice", {sid, guid});
}

} // namespace scrivana::bench
