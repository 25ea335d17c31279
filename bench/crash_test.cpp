// Kills the service with SIGKILL at random moments during a storm of writes, starts it again on
// the same application folder and checks that every write whose call had answered is still
// there. Prints "N kills, M acknowledged writes checked, L lost" and exits non-zero on a loss, a
// failed start or an answer that is neither a success nor a dropped connection.
//   crash_test --program PATH [--kills 100] [--writers 8] [--min-ms 5] [--max-ms 300] [--seed S]
#include "common/bench_service.h"
#include "common/service_client.h"
#include "support/temp_folder.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace scrivana;
using nlohmann::json;

// Every acknowledged write, by the store ID its answer gave.
struct TAcknowledged {
  std::mutex Lock;
  std::map<long long, std::string> DeviceGuids;
};

std::string DeviceGuid(unsigned runTag, unsigned long long serial) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012llX}", runTag, serial);
  return text;
}

// One writer: registers devices until the connection drops. Returns the unexpected answers.
std::vector<std::string> Storm(std::uint16_t port, unsigned runTag,
                               std::atomic<unsigned long long>& serial, TAcknowledged& acked) {
  std::vector<std::string> unexpected;
  bench::TServiceClient client(port);
  for (;;) {
    const std::string guid = DeviceGuid(runTag, serial++);
    const bench::TAnswer answer =
        client.Exchange("register", "POST", "/scrivana/device",
                        json{{"GUID", guid}, {"name", "crash " + guid}}.dump());
    if (answer.Status == 0) {
      return unexpected; // the service is gone
    }
    const json body = json::parse(answer.Body, nullptr, false);
    if (answer.Status != 201 || !body.is_object() || !body.contains("ID") ||
        !body["ID"].is_number_integer()) {
      unexpected.push_back(std::to_string(answer.Status) + " " + answer.Body);
      return unexpected;
    }
    std::lock_guard lock(acked.Lock);
    acked.DeviceGuids.emplace(body["ID"].get<long long>(), guid);
  }
}

// The acknowledged writes the restarted service does not have; throws when it cannot list.
std::vector<std::string> FindLost(std::uint16_t port, const TAcknowledged& acked) {
  bench::TServiceClient client(port);
  const bench::TAnswer answer = client.Exchange("list", "GET", "/scrivana/device", "");
  const json devices = json::parse(answer.Body, nullptr, false);
  if (answer.Status != 200 || !devices.is_array()) {
    throw std::runtime_error("listing the devices answered " + std::to_string(answer.Status));
  }
  std::map<long long, std::string> stored;
  for (const json& device : devices) {
    stored.emplace(device.value("ID", 0LL), device.value("GUID", std::string()));
  }
  std::vector<std::string> lost;
  for (const auto& [id, guid] : acked.DeviceGuids) {
    const auto found = stored.find(id);
    if (found == stored.end() || found->second != guid) {
      lost.push_back("device " + std::to_string(id) + " " + guid);
    }
  }
  return lost;
}

int Run(const bench::TArguments& arguments) {
  const std::string program = arguments.Text("program");
  if (program.empty()) {
    std::cerr << "crash_test: --program PATH is needed\n";
    return 2;
  }
  const long long kills = arguments.Number("kills", 100);
  const long long writers = arguments.Number("writers", 8);
  const long long minMs = arguments.Number("min-ms", 5);
  const long long maxMs = arguments.Number("max-ms", 300);
  std::mt19937_64 random(arguments.Number("seed", std::random_device{}()));
  const unsigned runTag = static_cast<unsigned>(random());

  test::TTempFolder app;
  bench::TBenchService service(program, app.Path());
  TAcknowledged acked;
  std::atomic<unsigned long long> serial{1};
  std::vector<std::string> lost;
  std::vector<std::string> unexpected;
  long long killsDone = 0;

  for (;;) {
    try {
      service.Start();
      lost = FindLost(service.Port(), acked);
    } catch (const std::exception& e) {
      std::cout << "crash_test: after kill " << killsDone << ": " << e.what() << "\n";
      std::cout << killsDone << " kills, " << acked.DeviceGuids.size()
                << " acknowledged writes checked, start failed\n";
      return 1;
    }
    if (!lost.empty() || !unexpected.empty() || killsDone == kills) {
      break;
    }
    std::vector<std::thread> threads;
    std::mutex unexpectedLock;
    for (long long w = 0; w < writers; ++w) {
      threads.emplace_back([&] {
        auto found = Storm(service.Port(), runTag, serial, acked);
        std::lock_guard lock(unexpectedLock);
        unexpected.insert(unexpected.end(), found.begin(), found.end());
      });
    }
    std::uniform_int_distribution<long long> delay(minMs, std::max(minMs, maxMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
    service.Stop(SIGKILL);
    ++killsDone;
    for (auto& thread : threads) {
      thread.join();
    }
  }
  const auto stopped = service.Stop(SIGTERM);
  if (!stopped || stopped->Code != 0) {
    unexpected.push_back("the service did not stop cleanly on SIGTERM: " + service.Stderr());
  }

  for (const auto& text : unexpected) {
    std::cout << "unexpected answer: " << text.substr(0, 300) << "\n";
  }
  for (std::size_t i = 0; i < lost.size() && i < 20; ++i) {
    std::cout << "lost: " << lost[i] << "\n";
  }
  std::cout << killsDone << " kills, " << acked.DeviceGuids.size()
            << " acknowledged writes checked, " << lost.size() << " lost\n";
  return lost.empty() && unexpected.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  try {
    return Run(bench::TArguments(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "crash_test: " << e.what() << "\n";
    return 2;
  }
}
