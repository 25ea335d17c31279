#pragma once

#include "platform/pdf/canvas.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <gtest/gtest.h>
#include <string>

namespace scrivana::test {

// A key pair and certificate shared by the tests of one suite.
class TKeyedTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    FKeyFolder = new TTempFolder;
    FKeys = new TTestCertificate(MakeTestCertificate(FKeyFolder->Path()));
  }
  static void TearDownTestSuite() {
    delete FKeys;
    delete FKeyFolder;
  }
  static std::string PublicPem() { return ReadFile(FKeys->PublicKeyPem); }
  static std::string PrivatePem() { return ReadFile(FKeys->PrivateKeyPem); }

  static inline TTempFolder* FKeyFolder = nullptr;
  static inline TTestCertificate* FKeys = nullptr;
  TTempFolder FFolder;
};

// A one-page A4 PDF with a line of text, without metadata.
inline std::string OnePagePdf(const std::string& text = "Consent form") {
  pdf::TPdfCanvas canvas(210, 297);
  canvas.DrawText({20, 20, 170, 10}, text, pdf::TFont{});
  return canvas.FinishPdf();
}

} // namespace scrivana::test
