/*
 * Checks that UnexpectedFailureLine builds a single line holding the method, target and failure
 * text. In the expected lines, each CR and LF in the text becomes a space, the PairingPass query
 * value is replaced by "***", and the rest of the target stays as given, backslash included.
 */
#include "host/failure_log.h"

#include <gtest/gtest.h>

namespace scrivana {
namespace {

TEST(FailureLogTest, AnUnexpectedFailureIsOneLineWithMethodUrlAndTextAndNoSecret) {
  struct TCase {
    std::string method;
    std::string target;
    std::string what;
    std::string line;
  };
  const TCase cases[] = {
      {"POST", "/scrivana/contentFile/7/0/a\\b", "cannot create\r\nfolders",
       "ScrivanaLinkService: unexpected failure in POST /scrivana/contentFile/7/0/a\\b: cannot "
       "create  folders"},
      {"GET", "/scrivana/DeviceManager.Pair?DeviceId=d&PairingPass=4711&InstanceId=i", "boom",
       "ScrivanaLinkService: unexpected failure in GET "
       "/scrivana/DeviceManager.Pair?DeviceId=d&PairingPass=***&InstanceId=i: boom"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.target);
    http::THttpRequest request;
    request.Method = c.method;
    request.Target = c.target;
    EXPECT_EQ(UnexpectedFailureLine("scrivana", request, c.what), c.line);
  }
}

} // namespace
} // namespace scrivana
