#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace scrivana::test {

// A test certificate authority with what long-term signatures need of the outside world, all on
// loopback: a time-stamp server (POST /tsa), an OCSP responder (POST /ocsp) and the CA's CRL
// (GET /crl), served by cpp-httplib on a thread of the test. The files are made with the openssl
// program in folder: the signer's PKCS#12 (key, certificate, CA) and the CA certificate. The
// signer's and the time-stamp server's certificates name the OCSP and CRL URLs; the time-stamp
// server's token carries its certificate and the CA.
class TTrustServices {
public:
  // How the time-stamp server answers.
  enum class TTsaMode {
    Good,         // a granted response for the request
    Garbage,      // 200 with bytes that are no time-stamp response
    Refused,      // 500
    WrongImprint, // a granted response over other data
    Slow,         // a good response after SlowDelay
    Huge,         // 200 with 64 KiB
  };
  static constexpr std::chrono::milliseconds SlowDelay{2500};

  explicit TTrustServices(const std::filesystem::path& folder);
  ~TTrustServices();
  TTrustServices(const TTrustServices&) = delete;
  TTrustServices& operator=(const TTrustServices&) = delete;

  std::uint16_t Port() const;
  std::string Url(std::string_view path) const; // "http://127.0.0.1:PORT" + path
  std::string TsaUrl() const { return Url("/tsa"); }

  const std::filesystem::path& SignerPkcs12() const;
  const std::string& SignerPassword() const;
  const std::filesystem::path& CaCertificatePem() const;
  const std::filesystem::path& TsaCertificatePem() const;

  void SetTsaMode(TTsaMode mode) { FMode = mode; }
  // Requests each route has had.
  int TsaRequests() const { return FTsaRequests; }
  int OcspRequests() const { return FOcspRequests; }
  int CrlRequests() const { return FCrlRequests; }
  // Whether the OCSP responder answers (false: 404, so the CRL is fetched instead).
  void SetOcspAvailable(bool available) { FOcspAvailable = available; }
  // Whether the CRL is served (false: 404).
  void SetCrlAvailable(bool available) { FCrlAvailable = available; }

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  std::atomic<TTsaMode> FMode{TTsaMode::Good};
  std::atomic<bool> FOcspAvailable{true};
  std::atomic<bool> FCrlAvailable{true};
  std::atomic<int> FTsaRequests{0}, FOcspRequests{0}, FCrlRequests{0};
};

} // namespace scrivana::test
