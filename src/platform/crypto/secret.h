#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scrivana::crypto {

// Overwrites every byte of text with zeros (OPENSSL_cleanse, which the optimiser cannot drop) and
// empties it. The capacity is wiped too, so nothing of an earlier, longer value survives.
void Wipe(std::string& text);

// Bytes that must not outlive their use: passwords, symmetric keys. Move-only; the bytes are
// wiped when the object goes or is assigned over.
class TSecret {
public:
  TSecret() = default;
  // Takes the bytes of value and wipes value itself.
  explicit TSecret(std::string&& value);
  TSecret(const char* data, std::size_t size);
  TSecret(TSecret&& other) noexcept;
  TSecret& operator=(TSecret&& other) noexcept;
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
  ~TSecret();

  std::string_view View() const { return FBytes; }
  const char* Data() const { return FBytes.data(); }
  std::size_t Size() const { return FBytes.size(); }
  bool Empty() const { return FBytes.empty(); }
  void Clear() { Wipe(FBytes); }

private:
  std::string FBytes;
};

} // namespace scrivana::crypto
