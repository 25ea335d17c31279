#include "host/request_log.h"

#include "host/url_parts.h"
#include "platform/json/object_json.h"
#include "platform/rest/url_decode.h"
#include "platform/text/ascii_text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace scrivana {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

const char* const Masked = "***";
constexpr std::size_t MaxJsonDepth = ::scrivana::json::MaxDepth;

std::string Dump(const ordered_json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Masking and dumping walk the value recursively: a body nested deeper than the limit every
// JSON reader of the service keeps to counts as text that is not JSON.
ordered_json ParseForMasking(const std::string& text) {
  struct TTooDeep {};
  try {
    return ordered_json::parse(
        text,
        [](int depth, ordered_json::parse_event_t, ordered_json&) {
          if (depth > static_cast<int>(MaxJsonDepth))
            throw TTooDeep();
          return true;
        },
        false);
  } catch (const TTooDeep&) {
    return ordered_json(ordered_json::value_t::discarded);
  }
}

void MaskMembers(ordered_json& value, std::string_view member) {
  if (value.is_object()) {
    for (auto& [name, inner] : value.items()) {
      if (text::EqualsIgnoreCase(name, member)) {
        inner = Masked;
      } else {
        MaskMembers(inner, member);
      }
    }
  } else if (value.is_array()) {
    for (auto& inner : value) {
      MaskMembers(inner, member);
    }
  }
}

// A body that cannot be read as JSON may still hold the secret in some form: all of it goes.
void MaskJsonBody(std::string& body, bool (*mask)(ordered_json&)) {
  if (body.empty()) {
    return;
  }
  ordered_json value = ParseForMasking(body);
  if (value.is_discarded() || !mask(value)) {
    body = Masked;
    return;
  }
  body = Dump(value);
}

bool MaskDeviceRecord(ordered_json& value) {
  MaskMembers(value, "pairingPass");
  MaskMembers(value, "deviceSecret");
  return true;
}

// The arguments of DeviceManager.Pair: DeviceId, PairingPass, InstanceId.
bool MaskPairArguments(ordered_json& value) {
  if (value.is_array()) {
    if (value.size() > 1) {
      value[1] = Masked;
    }
    return true;
  }
  if (value.is_object()) {
    MaskMembers(value, "PairingPass");
    return true;
  }
  return false;
}

std::string MaskPairQuery(std::string_view query) {
  const std::string decoded = rest::UrlDecode(query, true);
  if (!decoded.empty() && decoded.front() == '[') {
    std::string body = decoded;
    MaskJsonBody(body, MaskPairArguments);
    return body;
  }
  std::string masked;
  for (bool first = true;; first = false) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto equals = pair.find('=');
    if (!first) {
      masked += '&';
    }
    if (equals != std::string_view::npos &&
        text::EqualsIgnoreCase(rest::UrlDecode(pair.substr(0, equals), true), "PairingPass")) {
      masked.append(pair.substr(0, equals + 1)).append(Masked);
    } else {
      masked.append(pair);
    }
    if (amp == std::string_view::npos) {
      break;
    }
    query.remove_prefix(amp + 1);
  }
  return masked;
}

std::string ErrnoText(int error) {
  return std::strerror(error);
}

// The request's header lines, credentials written as "***".
std::string LoggedHeaderLines(const http::THttpRequest& request) {
  std::string lines;
  for (const auto& [name, value] : request.Headers) {
    if (!lines.empty())
      lines += "\r\n";
    lines.append(name).append(": ");
    lines.append(text::EqualsIgnoreCase(name, "Authorization") ? std::string_view(Masked)
                                                               : std::string_view(value));
  }
  return lines;
}

} // namespace

THttpServerRequestLogRecord::THttpServerRequestLogRecord(const http::THttpRequest& request)
    : URL(request.Target), Method(request.Method), InHeaders(LoggedHeaderLines(request)),
      InContent(request.Body), InContentType(request.Header("Content-Type")) {}

void THttpServerRequestLogRecord::CopyResponse(const http::THttpResponse& response) {
  OutContent = response.Body;
  OutContentType = response.ContentType;
  OutCustomHeaders = response.Headers.Lines();
}

std::string THttpServerRequestLogRecord::ToJson(unsigned status) const {
  ordered_json element;
  auto& request = element["request"];
  request["method"] = Method;
  request["url"] = URL;
  request["headers"] = InHeaders;
  request["content"] = InContent;
  request["contentType"] = InContentType;
  auto& response = element["response"];
  response["status"] = status;
  response["customHeaders"] = OutCustomHeaders;
  response["contentType"] = OutContentType;
  response["content"] = OutContent;
  return Dump(element);
}

void MaskSecrets(std::string_view root, THttpServerRequestLogRecord& record) {
  const std::string_view url = record.URL;
  const auto mark = url.find('?');
  const std::string_view path = url.substr(0, mark);
  const std::string_view query =
      mark == std::string_view::npos ? std::string_view() : url.substr(mark + 1);
  if (path.size() < root.size() + 2 || path[0] != '/' ||
      !text::EqualsIgnoreCase(path.substr(1, root.size()), root) || path[root.size() + 1] != '/') {
    return;
  }
  TUrlPartReader parts(path.substr(root.size() + 2));
  const std::string first = parts.TextPart(std::string_view::npos);
  if (text::EqualsIgnoreCase(first, "device")) {
    MaskJsonBody(record.InContent, MaskDeviceRecord);
    if (!record.OutContent.empty()) {
      ordered_json answer = ParseForMasking(record.OutContent);
      if (!answer.is_discarded()) {
        MaskMembers(answer, "pairingPass");
        record.OutContent = Dump(answer);
      }
    }
    return;
  }
  const bool pair = text::EqualsIgnoreCase(first, "DeviceManager.Pair") ||
                    (text::EqualsIgnoreCase(first, "DeviceManager") &&
                     text::EqualsIgnoreCase(parts.TextPart(), "Pair"));
  if (!pair) {
    return;
  }
  MaskJsonBody(record.InContent, MaskPairArguments);
  if (mark != std::string_view::npos) {
    record.URL = std::string(path) + "?" + MaskPairQuery(query);
  }
}

TRequestLog::TRequestLog(std::filesystem::path file) : FFile(std::move(file)) {}

TRequestLog::~TRequestLog() {
  Close();
}

void TRequestLog::Close() {
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
}

void TRequestLog::Append(std::string_view element) {
  std::lock_guard lock(FMutex);
  std::string failure;
  if (TryAppend(element, failure)) {
    FFailing = false;
    return;
  }
  Close();
  if (!FFailing) {
    FFailing = true;
    std::cerr << "request log " << FFile.string() << ": " << failure
              << "; entries are lost until it can be written again" << std::endl;
  }
}

bool TRequestLog::Open(std::string& failure) {
  FFd = ::open(FFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (FFd < 0) {
    failure = "cannot open: " + ErrnoText(errno);
    return false;
  }
  struct stat status {};
  if (::fstat(FFd, &status) != 0) {
    failure = "cannot read its size: " + ErrnoText(errno);
    return false;
  }
  if (FindEnd(status.st_size, failure)) {
    return true;
  }
  if (!failure.empty()) {
    return false;
  }
  // Cut short: keep it under another name and start again.
  Close();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  const std::filesystem::path aside = FFile.string() + ".damaged-" + std::to_string(seconds);
  if (::rename(FFile.c_str(), aside.c_str()) != 0) {
    failure = "does not end with \"]\" and cannot be renamed: " + ErrnoText(errno);
    return false;
  }
  std::cerr << "request log " << FFile.string() << " did not end with \"]\"; kept as "
            << aside.string() << ", a new log is started" << std::endl;
  return Open(failure);
}

// Sets FEnd and FEmpty from the file's tail. False with an empty failure when the file does not
// end as a JSON array of objects does.
bool TRequestLog::FindEnd(off_t size, std::string& failure) {
  if (size == 0) {
    FEnd = -1;
    FEmpty = true;
    return true;
  }
  char tail[4096];
  const off_t start = size > static_cast<off_t>(sizeof tail) ? size - sizeof tail : 0;
  const ssize_t got = ::pread(FFd, tail, static_cast<std::size_t>(size - start), start);
  if (got != size - start) {
    failure = "cannot read its end: " + ErrnoText(errno);
    return false;
  }
  const auto isBlank = [](char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; };
  ssize_t i = got - 1;
  while (i >= 0 && isBlank(tail[i])) {
    --i;
  }
  if (i < 0 || tail[i] != ']') {
    return false;
  }
  FEnd = start + i;
  ssize_t before = i - 1;
  while (before >= 0 && isBlank(tail[before])) {
    --before;
  }
  if (before < 0) {
    return false;
  }
  FEmpty = tail[before] == '[';
  return FEmpty || tail[before] == '}';
}

bool TRequestLog::TryAppend(std::string_view element, std::string& failure) {
  if (FFd < 0 && !Open(failure)) {
    return false;
  }
  // Someone else may have moved, emptied or edited the file since the last append.
  struct stat status {};
  if (::fstat(FFd, &status) != 0) {
    failure = "cannot read its size: " + ErrnoText(errno);
    return false;
  }
  if (status.st_nlink == 0) {
    Close();
    if (!Open(failure)) {
      return false;
    }
  } else if (status.st_size != FEnd + 1 && !FindEnd(status.st_size, failure)) {
    Close();
    if (!failure.empty() || !Open(failure)) {
      return false;
    }
  }

  std::string text;
  text.reserve(element.size() + 2);
  off_t offset = FEnd;
  if (FEnd < 0) {
    text = "[";
    offset = 0;
  } else if (!FEmpty) {
    text = ",";
  }
  text.append(element).append("]");
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written =
        ::pwrite(FFd, text.data() + done, text.size() - done, offset + static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      failure = "cannot write: " + ErrnoText(errno);
      // Put the old end back so the file stays a JSON array.
      if (FEnd >= 0) {
        [[maybe_unused]] const auto restored = ::pwrite(FFd, "]", 1, FEnd);
        [[maybe_unused]] const auto cut = ::ftruncate(FFd, FEnd + 1);
      } else {
        [[maybe_unused]] const auto cut = ::ftruncate(FFd, 0);
      }
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  FEnd = offset + static_cast<off_t>(text.size()) - 1;
  FEmpty = false;
  return true;
}

} // namespace scrivana
