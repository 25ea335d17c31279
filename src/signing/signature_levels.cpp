/*
 * Signs a PDF and raises it through the PAdES levels the settings ask for. Sign gives SaveSigned
 * two hooks: one time-stamps the signature value (B-T), the other keeps the finished CMS.
 * AddValidationData then gathers the certificates of the CMS and the token, fetches one OCSP
 * response or CRL for each and saves a security store (B-LT). A document time-stamp comes last
 * (B-LTA). Server failures are caught, turned into warnings and leave the level already reached;
 * TLevelSigner holds its settings by reference, so they must outlive it.
 */
#include "signing/signature_levels.h"

#include "platform/crypto/digest.h"
#include "platform/crypto/revocation.h"
#include "platform/crypto/timestamp.h"
#include "platform/pdf/pdf_document.h"

#include <algorithm>
#include <exception>
#include <iostream>

namespace scrivana {
namespace {

constexpr std::string_view TimestampQueryType = "application/timestamp-query";
constexpr std::string_view OcspRequestType = "application/ocsp-request";

// Keeps only the first of equal items, so a certificate found in both the CMS and the token, or a
// repeated response, is stored once.
void AddOnce(std::vector<std::string>& items, const std::string& item) {
  if (std::find(items.begin(), items.end(), item) == items.end())
    items.push_back(item);
}

// Copies the shared HTTP settings and changes only the answer size limit, so every request keeps
// the same time limit and CA certificates.
http::THttpClient ClientWithLimit(const TLongTermSettings& settings, std::size_t limit) {
  http::THttpClientSettings client = settings.Http;
  client.MaxAnswerBytes = limit;
  return http::THttpClient(client);
}

} // namespace

TLevelSigner::TLevelSigner(const TLongTermSettings& settings) : FSettings(settings) {}

void TLevelSigner::Warn(TSigningResult& result, std::string why) const {
  std::cerr << "ScrivanaLinkService: signPDF: " << why << std::endl;
  result.Warnings.push_back(std::move(why));
}

std::string TLevelSigner::Timestamp(const std::string& sha256) const {
  const crypto::TTimestampRequest request =
      crypto::TTimestampRequest::ForDigest(sha256, FSettings.TimestampPolicy);
  // The answer wraps the token in a status of a few bytes.
  const http::THttpAnswer answer =
      ClientWithLimit(FSettings, TimestampTokenRoom + 1024)
          .Post(FSettings.TimestampURL, TimestampQueryType, request.Der);
  // Anything but 200 fails; the callers turn the exception into a warning.
  if (answer.Status != 200)
    throw std::runtime_error(FSettings.TimestampURL + " answered HTTP " +
                             std::to_string(answer.Status));
  std::string token = crypto::TimestampTokenFromReply(answer.Body, request);
  // The token must fit the room reserved in /Contents before it is known: a 13000-byte token
  // against the 12288 bytes of TimestampTokenRoom is refused here.
  if (token.size() > TimestampTokenRoom)
    throw std::runtime_error("the time-stamp token of " + std::to_string(token.size()) +
                             " bytes is larger than the " + std::to_string(TimestampTokenRoom) +
                             " bytes kept for it");
  return token;
}

TSigningResult TLevelSigner::Sign(pdf::TPdfDocument& pdf, pdf::TPdfSignatureOptions options,
                                  const crypto::TSigningIdentity& identity) {
  TSigningResult result;
  std::string signature; // the CMS as written
  std::string token;     // its signature time-stamp, when it got one
  if (!FSettings.TimestampURL.empty()) {
    // Set before SaveSigned sizes /Contents, because the token only exists after the signature
    // value is computed.
    options.ExtraContentsBytes = TimestampTokenRoom + 64; // the attribute around the token
    // Called by SaveSigned with the signature value; a failed time-stamp clears token and returns
    // it empty, so the signature is saved without one and stays B-B instead of signing failing.
    options.TimestampSignature = [&](std::string_view signatureValue) {
      try {
        token = Timestamp(crypto::Sha256(signatureValue));
      } catch (const std::exception& e) {
        token.clear();
        Warn(result, std::string("no signature time-stamp: ") + e.what());
      }
      return token;
    };
  }
  // Keeps the final CMS so AddValidationData can read its certificates.
  options.CompleteSignature = [&](std::string cms) { return signature = std::move(cms); };
  result.Pdf = pdf.SaveSigned(options, identity);
  // An empty token means no URL was set or the time-stamp failed.
  if (!token.empty())
    result.Level = "B-T";

  if (FSettings.EmbedValidationData) {
    try {
      bool complete = false;
      // B-LT needs both the time-stamp and revocation data for each certificate that names a
      // source; a store with gaps is still saved, but the level stays B-T.
      result.Pdf = AddValidationData(std::move(result.Pdf), signature, token, result, complete);
      if (!token.empty() && complete)
        result.Level = "B-LT";
    } catch (const std::exception& e) {
      Warn(result, std::string("no validation data: ") + e.what());
    }
  }

  if (FSettings.ArchiveTimestamp) {
    // A document time-stamp is added only on top of a complete B-LT.
    if (result.Level != "B-LT") {
      Warn(result, "no document time-stamp: the signature is not at B-LT");
      return result;
    }
    try {
      // Reloaded so that the document time-stamp covers the bytes that already hold the security
      // store.
      pdf::TPdfDocument withStore = pdf::TPdfDocument::Load(result.Pdf);
      pdf::TPdfTimestampOptions stamp;
      stamp.FieldName = ArchiveTimestampFieldName;
      stamp.ContentsBytes = TimestampTokenRoom;
      // The two parts the time-stamp covers are hashed together, and that SHA-256 is what the
      // server signs.
      stamp.Token = [this](std::string_view first, std::string_view second) {
        return Timestamp(crypto::Sha256(first, second));
      };
      result.Pdf = withStore.SaveTimestamped(stamp);
      result.Level = "B-LTA";
    } catch (const std::exception& e) {
      Warn(result, std::string("no document time-stamp: ") + e.what());
    }
  }
  return result;
}

std::string TLevelSigner::AddValidationData(std::string signedPdf, const std::string& signature,
                                            const std::string& token, TSigningResult& result,
                                            bool& complete) const {
  // Starts true and is cleared by any certificate that names revocation sources but gets no usable
  // answer; certificates naming none do not count.
  complete = true;
  std::vector<std::string> certificates;
  for (const std::string& certificate : crypto::CmsCertificates(signature))
    AddOnce(certificates, certificate);
  // The time-stamp authority's certificates are validated too, so they join the list.
  if (!token.empty())
    for (const std::string& certificate : crypto::CmsCertificates(token))
      AddOnce(certificates, certificate);

  pdf::TPdfSignatureValidation validation;
  validation.Certificates = certificates;
  const http::THttpClient client = ClientWithLimit(FSettings, MaxRevocationBytes);
  for (const std::string& certificate : certificates) {
    const crypto::TRevocationSources sources = crypto::RevocationSources(certificate);
    // Certificates naming neither OCSP nor CRL are skipped without a warning.
    if (sources.OcspUrls.empty() && sources.CrlUrls.empty())
      continue;
    const std::optional<std::size_t> issuer = crypto::FindIssuer(certificate, certificates);
    const std::string subject = crypto::CertificateSubject(certificate);
    std::vector<std::string> failures;
    bool found = false;
    // OCSP needs the issuer from the same list, and a certificate that is its own issuer is not
    // asked; only the first OCSP URL is tried, and on failure the CRLs are.
    if (!sources.OcspUrls.empty() && issuer && certificates[*issuer] != certificate) {
      const std::string& url = sources.OcspUrls.front();
      try {
        const http::THttpAnswer answer = client.Post(
            url, OcspRequestType, crypto::OcspRequest(certificate, certificates[*issuer]));
        if (answer.Status != 200)
          throw std::runtime_error(url + " answered HTTP " + std::to_string(answer.Status));
        // The reply is checked against this certificate and issuer before it is stored, so a
        // mismatched reply counts as a failure.
        crypto::CheckOcspReply(answer.Body, certificate, certificates[*issuer]);
        AddOnce(validation.OcspResponses, answer.Body);
        found = true;
      } catch (const std::exception& e) {
        failures.push_back(e.what());
      }
    } else if (!sources.OcspUrls.empty()) {
      failures.push_back("its issuer is not in the chain, so OCSP cannot be asked");
    }
    // CRLs are tried in order only while nothing was found, stopping at the first that downloads
    // and parses.
    for (const std::string& url : sources.CrlUrls) {
      if (found)
        break;
      try {
        const http::THttpAnswer answer = client.Get(url);
        if (answer.Status != 200)
          throw std::runtime_error(url + " answered HTTP " + std::to_string(answer.Status));
        AddOnce(validation.Crls, crypto::CrlDer(answer.Body));
        found = true;
      } catch (const std::exception& e) {
        failures.push_back(e.what());
      }
    }
    if (!found) {
      complete = false;
      std::string why = "no revocation data for " + subject + ":";
      for (const std::string& failure : failures)
        why += " " + failure + ";";
      // When nothing was found, each path has pushed at least one reason, so this drops the
      // trailing ';'. For example, two failures give "no revocation data for CN=A: x; y".
      why.pop_back();
      Warn(result, why);
    }
  }

  pdf::TPdfDocument document = pdf::TPdfDocument::Load(std::move(signedPdf));
  const std::vector<std::string> contents = document.SignatureContents();
  if (contents.empty())
    throw std::runtime_error("the signed document shows no signature");
  // The signature just made is the form's last field.
  validation.Contents = contents.back();
  // One validation entry, for the signature just made.
  return document.SaveWithValidationData({validation});
}

} // namespace scrivana
