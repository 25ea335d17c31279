#pragma once

#include "platform/pdf/geometry.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::pdf {

// The signature field TPdfDocument::SaveSigned adds, and the texts of its signature dictionary.
struct TPdfSignatureOptions {
  // The field's name (/T). A document that already has a field of this name gets the name with
  // " 2" appended (" 3", ... when taken too), since field names are unique in a document.
  std::string FieldName;
  // /Reason, /Location, /ContactInfo and /Name: written only when not empty.
  std::string Reason;
  std::string Location;
  std::string ContactInfo;
  std::string SignerName;
  // The page that carries the field's widget annotation.
  int WidgetPage = 1;
  // The widget's box on that page; nullopt for an invisible widget (a zero rectangle).
  std::optional<TMmRect> WidgetBox;
  // /M, the claimed signing time; the current time when absent.
  std::optional<std::chrono::system_clock::time_point> SigningTime;
  // When set, called with the signature value once it is made; a token it answers (a DER
  // time-stamp token) goes into the signature as its signature time-stamp before the signature is
  // encoded (crypto::TSigningIdentity::SignDetachedCms), an empty answer leaves none.
  std::function<std::string(std::string_view signatureValue)> TimestampSignature;
  // When set, called with the CMS signature once it is made; what it returns is written to
  // /Contents instead. It may be up to ExtraContentsBytes longer than the signature: /Contents is
  // reserved that much larger when either hook is set (room for the token and its attribute). A
  // longer one fails the call (EPdfError SigningFailed) rather than write a broken file.
  std::function<std::string(std::string cms)> CompleteSignature;
  std::size_t ExtraContentsBytes = 0;
};

// A document time-stamp (TPdfDocument::SaveTimestamped): a signature field whose value is a
// /DocTimeStamp dictionary, SubFilter ETSI.RFC3161, /Contents the time-stamp token over the
// document's byte ranges.
struct TPdfTimestampOptions {
  // As TPdfSignatureOptions::FieldName; the widget is invisible, on page 1.
  std::string FieldName;
  // The DER time-stamp token over the concatenation of first and second (the byte ranges).
  std::function<std::string(std::string_view first, std::string_view second)> Token;
  // The room /Contents gets; a longer token fails the call (EPdfError SigningFailed).
  std::size_t ContentsBytes = 0;
};

// Validation data for one signature of a document: DER certificates, OCSP responses and CRLs.
struct TPdfSignatureValidation {
  std::string Contents; // the signature's /Contents value, as SignatureContents gives it
  std::vector<std::string> Certificates;
  std::vector<std::string> OcspResponses;
  std::vector<std::string> Crls;
};

} // namespace scrivana::pdf
