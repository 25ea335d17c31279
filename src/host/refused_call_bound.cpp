#include "host/refused_call_bound.h"

#include <algorithm>

namespace scrivana {

TRefusedCallBound::TRefusedCallBound(std::chrono::seconds window, std::size_t capacity,
                                     TClock clock)
    : FWindow(window), FCapacity(std::max<std::size_t>(capacity, 1)), FClock(std::move(clock)) {}

std::optional<std::uint64_t> TRefusedCallBound::Admit(std::string_view caller, std::uint32_t sid,
                                                      int status) {
  const auto now = FClock ? FClock() : std::chrono::steady_clock::now();
  // The caller's text may hold any byte; the session number and status lead, so they cannot run
  // into it.
  std::string key = std::to_string(sid) + ' ' + std::to_string(status) + ' ';
  key.append(caller);
  std::lock_guard lock(FMutex);
  const auto found = FWindows.find(key);
  if (found == FWindows.end()) {
    if (FWindows.size() >= FCapacity)
      MakeRoom(now);
    FWindows.emplace(std::move(key), TWindow{now, 0});
    return 0;
  }
  TWindow& window = found->second;
  if (now - window.Start < FWindow) {
    ++window.LeftOut;
    return std::nullopt;
  }
  const std::uint64_t leftOut = window.LeftOut;
  window = TWindow{now, 0};
  return leftOut;
}

void TRefusedCallBound::MakeRoom(std::chrono::steady_clock::time_point now) {
  std::erase_if(FWindows, [&](const auto& entry) {
    return entry.second.LeftOut == 0 && now - entry.second.Start >= FWindow;
  });
  if (FWindows.size() < FCapacity)
    return;
  const auto oldest =
      std::min_element(FWindows.begin(), FWindows.end(), [](const auto& a, const auto& b) {
        return a.second.Start < b.second.Start;
      });
  FWindows.erase(oldest);
}

} // namespace scrivana
