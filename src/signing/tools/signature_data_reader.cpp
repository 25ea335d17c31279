// SignatureDataReader --key private.pem signed.pdf
//
// Prints the signatures JSON a signed PDF carries in its XMP (the attribute BSData in the
// signature data namespace), decrypted with the private key that matches the service's
// "SignatureDataPublicKey": the bytes exactly as the tablet uploaded them, nothing added.
// Exit status 0 when printed, 1 when the files do not read or the data does not decrypt, 2 for
// a wrong command line; the reason goes to standard error in one line.
#include "platform/crypto/rsa_key.h"
#include "platform/errors/service_error.h"
#include "platform/pdf/pdf_document.h"
#include "signing/signature_data.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view ProgramName = "SignatureDataReader";
constexpr std::string_view Usage = "usage: SignatureDataReader --key PRIVATE_KEY.pem SIGNED.pdf";

class EFailed : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw EFailed("cannot read " + path + ": " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    throw EFailed("cannot read " + path);
  return bytes;
}

struct TCommandLine {
  std::string KeyFile;
  std::string PdfFile;
};

std::optional<TCommandLine> ParseCommandLine(int argc, char** argv) {
  TCommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--key" && i + 1 < argc && line.KeyFile.empty()) {
      line.KeyFile = argv[++i];
    } else if (!arg.starts_with("--") && line.PdfFile.empty()) {
      line.PdfFile = arg;
    } else {
      return std::nullopt;
    }
  }
  if (line.KeyFile.empty() || line.PdfFile.empty())
    return std::nullopt;
  return line;
}

std::string ReadData(const TCommandLine& line) {
  using namespace scrivana;
  std::optional<crypto::TPrivateKey> key;
  try {
    key = crypto::TPrivateKey::FromPem(ReadFile(line.KeyFile));
  } catch (const EServiceError& error) {
    throw EFailed(line.KeyFile + ": " + error.what());
  }
  try {
    pdf::TPdfDocument document = pdf::TPdfDocument::Load(ReadFile(line.PdfFile));
    return ReadSignatureData(document, *key);
  } catch (const EServiceError& error) {
    throw EFailed(line.PdfFile + ": " + error.what());
  }
}

} // namespace

int main(int argc, char** argv) {
  const std::optional<TCommandLine> line = ParseCommandLine(argc, argv);
  if (!line) {
    std::cerr << Usage << std::endl;
    return 2;
  }
  try {
    const std::string data = ReadData(*line);
    std::cout.write(data.data(), static_cast<std::streamsize>(data.size()));
    std::cout.flush();
    if (!std::cout)
      throw EFailed("cannot write to standard output");
  } catch (const std::exception& error) {
    std::cerr << ProgramName << ": " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
