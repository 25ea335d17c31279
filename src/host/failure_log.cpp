/*
 * Builds and writes one-line failure reports for stderr. UnexpectedFailureLine takes the request's
 * method and URL through a request log record with its secrets masked, appends the failure text
 * and turns CR and LF into blanks. ReportUnexpectedFailure writes that line and swallows any
 * exception.
 */
#include "host/failure_log.h"

#include "host/request_log.h"

#include <iostream>

namespace scrivana {

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  return text;
}

std::string UnexpectedFailureLine(std::string_view root, const http::THttpRequest& request,
                                  std::string_view what) {
  THttpServerRequestLogRecord record(request);
  // Masking runs on the record before its URL is copied, so the line carries the masked URL.
  MaskSecrets(root, record);
  std::string line = "ScrivanaLinkService: unexpected failure in ";
  line += record.Method;
  line += ' ';
  line += record.URL;
  line += ": ";
  line += what;
  return OneLine(std::move(line));
}

void ReportUnexpectedFailure(std::string_view root, const http::THttpRequest& request,
                             std::string_view what) noexcept {
  try {
    std::cerr << UnexpectedFailureLine(root, request, what) << std::endl;
  } catch (...) {
    // Reporting must not turn an answered failure into a crash.
  }
}

} // namespace scrivana
