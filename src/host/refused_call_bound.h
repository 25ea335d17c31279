#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace scrivana {

// Bounds the "call.refused" events a caller can make the service write into a session's trail:
// one per (caller, session, status) in each window. The refusals left out are counted, and the
// count is carried by the next event written for the same caller, session and status (in a later
// window). At most `capacity` of these are remembered: past that, the ones whose window has ended
// with nothing left out are forgotten first, then the one whose window started first, with its
// count. Safe from any thread.
class TRefusedCallBound {
public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t DefaultCapacity = 10000;

  explicit TRefusedCallBound(std::chrono::seconds window, std::size_t capacity = DefaultCapacity,
                             TClock clock = nullptr);

  // nullopt when this refusal is left out (and counted); otherwise it is to be written, with the
  // number of refusals left out before it.
  std::optional<std::uint64_t> Admit(std::string_view caller, std::uint32_t sid, int status);

private:
  struct TWindow {
    std::chrono::steady_clock::time_point Start;
    std::uint64_t LeftOut = 0;
  };
  void MakeRoom(std::chrono::steady_clock::time_point now);

  std::chrono::seconds FWindow;
  std::size_t FCapacity;
  TClock FClock;
  std::mutex FMutex;
  std::unordered_map<std::string, TWindow> FWindows;
};

} // namespace scrivana
