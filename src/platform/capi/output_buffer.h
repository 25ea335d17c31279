#pragma once

#include <cstddef>
#include <exception>
#include <new>
#include <string>
#include <utility>

namespace scrivana::capi {

namespace detail {
// Appends left before TScopedAppendFailure makes them fail; negative: none fails.
inline thread_local long long AppendsBeforeFailure = -1;
} // namespace detail

// Bytes that a C library hands to a write callback (cairo's PDF and PNG streams, libpng),
// collected in memory. The callback runs inside the library's C frames, where no exception may
// pass, so Append never throws: a failure (out of memory) is kept, the callback reports it the
// library's way (CAIRO_STATUS_WRITE_ERROR, png_error) and, once the library has returned, Take
// throws it again.
//
//   cairo_status_t Write(void* closure, const unsigned char* data, unsigned length) noexcept {
//     return static_cast<capi::TOutputBuffer*>(closure)->Append(data, length)
//                ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
//   }
class TOutputBuffer {
public:
  // False when the bytes could not be kept, now or at an earlier call.
  bool Append(const void* data, std::size_t size) noexcept {
    if (FFailure)
      return false;
    try {
      if (detail::AppendsBeforeFailure == 0)
        throw std::bad_alloc();
      if (detail::AppendsBeforeFailure > 0)
        --detail::AppendsBeforeFailure;
      FBytes.append(static_cast<const char*>(data), size);
      return true;
    } catch (...) {
      FFailure = std::current_exception();
      return false;
    }
  }
  // Room for bytes, taken before the library runs (it may throw).
  void Reserve(std::size_t bytes) { FBytes.reserve(bytes); }
  bool Failed() const noexcept { return FFailure != nullptr; }
  // Throws what made an Append fail; otherwise hands the bytes over.
  std::string Take() {
    if (FFailure)
      std::rethrow_exception(FFailure);
    return std::move(FBytes);
  }

private:
  std::string FBytes;
  std::exception_ptr FFailure;
};

// For tests: while it lives, the appends of every TOutputBuffer on this thread fail as out of
// memory from the one after the first appendsBeforeFailure.
class TScopedAppendFailure {
public:
  explicit TScopedAppendFailure(long long appendsBeforeFailure)
      : FPrevious(detail::AppendsBeforeFailure) {
    detail::AppendsBeforeFailure = appendsBeforeFailure;
  }
  ~TScopedAppendFailure() { detail::AppendsBeforeFailure = FPrevious; }
  TScopedAppendFailure(const TScopedAppendFailure&) = delete;
  TScopedAppendFailure& operator=(const TScopedAppendFailure&) = delete;

private:
  long long FPrevious;
};

} // namespace scrivana::capi
