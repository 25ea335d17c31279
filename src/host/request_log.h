#pragma once

#include "platform/http/http_types.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace scrivana {

// One request and its answer as the request log writes them; copies, so the log never reaches
// into the request being served.
class THttpServerRequestLogRecord {
public:
  explicit THttpServerRequestLogRecord(const http::THttpRequest& request);
  void CopyResponse(const http::THttpResponse& response);

  // The log element, compact JSON:
  //   {"request":{"method","url","headers","content","contentType"},
  //    "response":{"status","customHeaders","contentType","content"}}
  // Bytes that are not UTF-8 are written as U+FFFD, so the file stays JSON whatever was sent.
  std::string ToJson(unsigned status) const;

  std::string URL;
  std::string Method;
  std::string InHeaders; // "Name: value" lines joined by CR LF
  std::string InContent;
  std::string InContentType;
  std::string OutContent;
  std::string OutContentType;
  std::string OutCustomHeaders;
};

// Replaces the secrets a record may carry with "***" before it is written: the "pairingPass"
// member of device records (bodies of the "device" table, any depth, letter case ignored) and the
// PairingPass argument of DeviceManager.Pair, in a JSON array or object body and in the query as
// a JSON array or as name=value pairs. A body on these paths that is not JSON is written as "***"
// as a whole. root is the REST root ("scrivana").
void MaskSecrets(std::string_view root, THttpServerRequestLogRecord& record);

// The request log file: one JSON array, an element appended per request in the order the
// requests finish. Writers are serialised, so none is lost under load. The file is created on the
// first append ("[" element "]") and kept open; a file that no longer ends with "]" (cut short by
// a crash) is renamed to "<name>.damaged-<seconds since 1970>" and a new one started, so nothing
// already logged is lost and the new file is JSON again.
class TRequestLog {
public:
  explicit TRequestLog(std::filesystem::path file);
  ~TRequestLog();
  TRequestLog(const TRequestLog&) = delete;
  TRequestLog& operator=(const TRequestLog&) = delete;

  // Never throws: the answer of a request does not depend on its logging. A failure (disk full,
  // folder missing) loses that element and is reported on stderr once until appends work again.
  void Append(std::string_view element);

  const std::filesystem::path& File() const { return FFile; }

private:
  bool TryAppend(std::string_view element, std::string& failure);
  bool Open(std::string& failure);
  bool FindEnd(off_t size, std::string& failure);
  void Close();

  const std::filesystem::path FFile;
  std::mutex FMutex;
  int FFd = -1;
  off_t FEnd = -1;    // offset of the closing "]"; -1 for an empty file
  bool FEmpty = true; // the array holds no element yet
  bool FFailing = false;
};

} // namespace scrivana
