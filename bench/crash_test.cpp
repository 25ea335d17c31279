// Kills the service with SIGKILL at random moments during a storm of writes, starts it again on
// the same application folder and checks that every write whose call had answered is still
// there, with its audit event in a session trail whose hash chain still holds. The storm mixes
// device registrations (every other device is deleted again at once: it must stay deleted, and its
// store ID must never be given to another device), PutData on a session bound to each writer's
// tablet, and forms attached to that session's patient. Prints "N kills, M acknowledged writes
// checked, L lost" and exits non-zero on a loss, a failed start or an answer that is neither a
// success nor a dropped connection.
//   crash_test --program PATH [--kills 100] [--writers 8] [--min-ms 5] [--max-ms 300]
//              [--forms 3000] [--seed S] [--form-defs DIR]
#include "common/bench_service.h"
#include "common/service_client.h"
#include "support/temp_folder.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace scrivana;
using nlohmann::json;
namespace stdfs = std::filesystem;

constexpr std::string_view KFormId = "MedicalHistory";

// One writer's own session, made before the first storm.
struct TWriterSession {
  std::string DeviceGuid;
  unsigned long long Sid = 0;
  long long SessionStoreId = 0;
  long long NextPost = 1;
  long long AckedPost = 0; // the newest PutData counter whose call answered
  long long AckedPostCount = 0;
  std::vector<std::string> AckedForms;
};

// Every acknowledged write.
struct TAcknowledged {
  std::mutex Lock;
  std::map<long long, std::string> DeviceGuids;  // by the store ID the answer gave
  std::set<long long> GivenIds;                  // of every registration answered
  std::map<long long, std::string> DeletedGuids; // by store ID, for those whose delete answered
  std::vector<TWriterSession> Writers;

  std::size_t Count() const {
    std::size_t count = DeviceGuids.size() + DeletedGuids.size();
    for (const TWriterSession& writer : Writers)
      count += (writer.AckedPost > 0 ? 1 : 0) + writer.AckedForms.size();
    return count;
  }
};

struct TStorm {
  std::uint16_t Port = 0;
  unsigned RunTag = 0;
  std::atomic<unsigned long long> Serial{1};
  std::atomic<long long> NextForm{0};
  long long Forms = 0;
  // The kind of write every writer starts a storm with, drawn anew for each storm, so that a kill
  // also falls between a restart's first write (which writes the whole store file) and the first
  // registration after it.
  unsigned FirstKind = 0;
};

std::string DeviceGuid(unsigned runTag, unsigned long long serial) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012llX}", runTag, serial);
  return text;
}

std::string FormName(long long number) {
  char text[32];
  std::snprintf(text, sizeof text, "Crash%05lld", number);
  return text;
}

std::string Describe(const bench::TAnswer& answer) {
  return std::to_string(answer.Status) + " " + answer.Body.substr(0, 300);
}

// Registers a tablet, makes a session with one patient and the template form, and binds them.
TWriterSession MakeWriterSession(bench::TServiceClient& client, TStorm& storm) {
  TWriterSession writer;
  writer.DeviceGuid = DeviceGuid(storm.RunTag, storm.Serial++);
  client.Send("setup", "POST", "/scrivana/device",
              json{{"GUID", writer.DeviceGuid}, {"name", "writer"}}.dump(), 201);
  const json patients = {{{"ClassName", "TExactPatientDetailsUK"},
                          {"Id", "C1"},
                          {"firstName", "Kim"},
                          {"lastName", "Crash"}}};
  const json created =
      client.Call("setup", "SessionManager.create", {json{{"PracticeName", "Crash"}}, patients});
  writer.Sid = created.at(0).get<unsigned long long>();
  const json form = {{"docType", 0}, {"id", KFormId}, {"isBuiltIn", false}};
  client.Call("setup", "ContentManager.AddForm", {writer.Sid, 0, form, json::object()});
  if (client.Call("setup", "SessionManager.BindDevice", {writer.Sid, writer.DeviceGuid}) !=
      json::array({true}))
    throw bench::ECallFailed("setup: BindDevice did not answer true");
  const auto devices = client.Send("setup", "GET", "/scrivana/device", "", 200);
  for (const json& device : json::parse(devices.Body))
    if (device.value("GUID", "") == writer.DeviceGuid)
      writer.SessionStoreId = device.value("SID", 0LL);
  if (writer.SessionStoreId == 0)
    throw bench::ECallFailed("setup: the bound device names no session");
  return writer;
}

// One writer's storm until the connection drops. Returns the unexpected answers.
std::vector<std::string> Storm(TStorm& storm, TAcknowledged& acked, std::size_t writerIndex) {
  bench::TServiceClient client(storm.Port);
  TWriterSession& writer = acked.Writers[writerIndex];
  for (unsigned long long round = storm.FirstKind;; ++round) {
    const int kind = static_cast<int>(round % 3);
    bench::TAnswer answer;
    if (kind == 0) {
      const std::string guid = DeviceGuid(storm.RunTag, storm.Serial++);
      answer = client.Exchange("register", "POST", "/scrivana/device",
                               json{{"GUID", guid}, {"name", "crash " + guid}}.dump());
      if (answer.Status == 0)
        return {};
      const json body = json::parse(answer.Body, nullptr, false);
      if (answer.Status != 201 || !body.is_object() || !body.contains("ID") ||
          !body["ID"].is_number_integer())
        return {"register: " + Describe(answer)};
      const long long id = body["ID"].get<long long>();
      {
        std::lock_guard lock(acked.Lock);
        if (!acked.GivenIds.insert(id).second)
          return {"register: the store ID " + std::to_string(id) + " was given before"};
        acked.DeviceGuids.emplace(id, guid);
      }
      if (round % 2 == 0)
        continue;
      answer = client.Exchange("delete", "DELETE", "/scrivana/device/" + std::to_string(id), "");
      std::lock_guard lock(acked.Lock);
      if (answer.Status == 0) {
        acked.DeviceGuids.erase(id); // it may or may not be deleted
        return {};
      }
      if (answer.Status != 200)
        return {"delete: " + Describe(answer)};
      acked.DeletedGuids.emplace(id, acked.DeviceGuids[id]);
      acked.DeviceGuids.erase(id);
    } else if (kind == 1) {
      const long long post = writer.NextPost++;
      const json data = {{"GPName", "crash-" + std::to_string(post) + "-end"}};
      answer = client.Exchange("putData", "POST", "/scrivana/SessionManager.PutData",
                               json::array({writer.DeviceGuid, 0, KFormId, data}).dump());
      if (answer.Status == 0)
        return {};
      if (answer.Status != 200 || answer.Body != R"({"result":[[]]})")
        return {"putData: " + Describe(answer)};
      std::lock_guard lock(acked.Lock);
      writer.AckedPost = post;
      ++writer.AckedPostCount;
    } else {
      const long long number = storm.NextForm++;
      if (number >= storm.Forms)
        continue;
      const json form = {{"docType", 0}, {"id", FormName(number)}, {"isBuiltIn", false}};
      answer = client.Exchange("attach", "POST", "/scrivana/ContentManager.AddForm",
                               json::array({writer.Sid, 0, form, json::object()}).dump());
      if (answer.Status == 0)
        return {};
      if (answer.Status != 200 || answer.Body != R"({"result":[]})")
        return {"attach: " + Describe(answer)};
      std::lock_guard lock(acked.Lock);
      writer.AckedForms.push_back(FormName(number));
    }
  }
}

// The acknowledged writes the restarted service does not have; throws when it cannot read.
std::vector<std::string> FindLost(std::uint16_t port, const TAcknowledged& acked) {
  bench::TServiceClient client(port);
  const bench::TAnswer answer = client.Exchange("list", "GET", "/scrivana/device", "");
  const json devices = json::parse(answer.Body, nullptr, false);
  if (answer.Status != 200 || !devices.is_array())
    throw std::runtime_error("listing the devices answered " + Describe(answer));
  std::map<long long, std::string> stored;
  for (const json& device : devices)
    stored.emplace(device.value("ID", 0LL), device.value("GUID", std::string()));
  std::vector<std::string> lost;
  for (const auto& [id, guid] : acked.DeviceGuids) {
    const auto found = stored.find(id);
    if (found == stored.end() || found->second != guid)
      lost.push_back("device " + std::to_string(id) + " " + guid);
  }
  for (const auto& [id, guid] : acked.DeletedGuids) {
    const auto found = stored.find(id);
    if (found != stored.end())
      lost.push_back(found->second == guid
                         ? "the delete of device " + std::to_string(id) + " " + guid
                         : "the store ID " + std::to_string(id) +
                               " of a deleted device, given again");
  }

  for (const TWriterSession& writer : acked.Writers) {
    const json data = client.Call("check", "SessionManager.GetData", {writer.Sid});
    // Later posts than the acknowledged one may have landed too; an older value is a loss.
    const std::string text = data.dump();
    long long stored = 0;
    if (const auto at = text.find("crash-"); at != std::string::npos)
      stored = std::stoll(text.substr(at + 6));
    if (stored < writer.AckedPost)
      lost.push_back("PutData " + std::to_string(writer.AckedPost) + " of session " +
                     std::to_string(writer.Sid) + " (holds " + std::to_string(stored) + ")");

    const bench::TAnswer record = client.Exchange(
        "check", "GET", "/scrivana/contentsession/" + std::to_string(writer.SessionStoreId), "");
    if (record.Status != 200)
      throw std::runtime_error("reading session " + std::to_string(writer.SessionStoreId) +
                               " answered " + Describe(record));
    for (const std::string& form : writer.AckedForms)
      if (record.Body.find(form) == std::string::npos)
        lost.push_back("form " + form + " of session " + std::to_string(writer.Sid));

    // Each answered post and attachment left its audit event before the answer, and the chain
    // still holds (the service checks it when it reads the trail).
    const bench::TAnswer audit =
        client.Exchange("check", "POST", "/scrivana/SessionManager.GetAuditTrail",
                        json::array({writer.Sid}).dump());
    const json trail = json::parse(audit.Body, nullptr, false);
    if (audit.Status != 200 || !trail.is_object()) {
      lost.push_back("the audit trail of session " + std::to_string(writer.Sid) + ": " +
                     Describe(audit));
      continue;
    }
    long long posts = 0;
    std::set<std::string> forms;
    for (const json& event : trail.value("events", json::array())) {
      if (event.value("event", "") == "formdata.posted")
        ++posts;
      else if (event.value("event", "") == "content.added")
        forms.insert(event.value("content", ""));
    }
    if (posts < writer.AckedPostCount)
      lost.push_back("audit events of PutData in session " + std::to_string(writer.Sid) + ": " +
                     std::to_string(posts) + " of " + std::to_string(writer.AckedPostCount));
    for (const std::string& form : writer.AckedForms)
      if (!forms.contains(form))
        lost.push_back("the audit event of form " + form + " of session " +
                       std::to_string(writer.Sid));
  }
  return lost;
}

int Run(const bench::TArguments& arguments) {
  const std::string program = arguments.Required("program");
  const long long kills = arguments.Number("kills", 100);
  const long long writers = std::max(1LL, arguments.Number("writers", 8));
  const long long minMs = arguments.Number("min-ms", 5);
  const long long maxMs = arguments.Number("max-ms", 300);
  std::mt19937_64 random(arguments.Number("seed", std::random_device{}()));
  const stdfs::path formDefs =
      arguments.Text("form-defs", SCRIVANA_SOURCE_DIR "/demo/exchange/FormDefs");

  TStorm storm;
  storm.RunTag = static_cast<unsigned>(random());
  storm.Forms = arguments.Number("forms", 3000);
  test::TTempFolder app;
  const stdfs::path definitions = app / "exchange/FormDefs";
  stdfs::create_directories(definitions);
  const stdfs::path source = formDefs / (std::string(KFormId) + ".xml");
  stdfs::copy_file(source, definitions / source.filename());
  for (long long n = 0; n < storm.Forms; ++n)
    stdfs::copy_file(source, definitions / (FormName(n) + ".xml"));

  bench::TBenchService service(program, app.Path());
  TAcknowledged acked;
  std::vector<std::string> lost;
  std::vector<std::string> unexpected;
  long long killsDone = 0;

  for (;;) {
    try {
      service.Start();
      storm.Port = service.Port();
      if (acked.Writers.empty()) {
        bench::TServiceClient client(service.Port());
        for (long long w = 0; w < writers; ++w)
          acked.Writers.push_back(MakeWriterSession(client, storm));
      }
      lost = FindLost(service.Port(), acked);
    } catch (const std::exception& e) {
      std::cout << "crash_test: after kill " << killsDone << ": " << e.what() << "\n";
      std::cout << killsDone << " kills, " << acked.Count()
                << " acknowledged writes checked, start failed\n";
      return 1;
    }
    if (!lost.empty() || !unexpected.empty() || killsDone == kills)
      break;
    storm.FirstKind = static_cast<unsigned>(random() % 3);
    std::vector<std::thread> threads;
    std::mutex unexpectedLock;
    for (std::size_t w = 0; w < acked.Writers.size(); ++w) {
      threads.emplace_back([&, w] {
        auto found = Storm(storm, acked, w);
        std::lock_guard lock(unexpectedLock);
        unexpected.insert(unexpected.end(), found.begin(), found.end());
      });
    }
    std::uniform_int_distribution<long long> delay(minMs, std::max(minMs, maxMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
    service.Stop(SIGKILL);
    ++killsDone;
    for (auto& thread : threads)
      thread.join();
  }
  const auto stopped = service.Stop(SIGTERM);
  if (!stopped || stopped->Code != 0)
    unexpected.push_back("the service did not stop cleanly on SIGTERM: " + service.Stderr());

  for (const auto& text : unexpected)
    std::cout << "unexpected answer: " << text << "\n";
  for (std::size_t i = 0; i < lost.size() && i < 20; ++i)
    std::cout << "lost: " << lost[i] << "\n";
  std::size_t puts = 0, forms = 0;
  for (const TWriterSession& writer : acked.Writers) {
    puts += static_cast<std::size_t>(writer.AckedPostCount);
    forms += writer.AckedForms.size();
  }
  std::cout << "(" << acked.DeviceGuids.size() + acked.DeletedGuids.size()
            << " device registrations, " << acked.DeletedGuids.size() << " of them deleted, "
            << forms << " attached forms, " << puts
            << " PutData calls answered; per session the newest "
            << "PutData is checked)\n";
  std::cout << killsDone << " kills, " << acked.Count() << " acknowledged writes checked, "
            << lost.size() << " lost\n";
  return lost.empty() && unexpected.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  return bench::RunMain("crash_test", argc, argv, Run);
}
