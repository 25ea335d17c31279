/*
 * Checks THttpClient and THttpUrl against loopback servers run by cpp-httplib on a thread of the
 * test. THttpUrl::Parse splits a URL into Tls, Host, Port and Target, or throws EHttpClientError.
 * The fixture's routes each exercise one behaviour: echoing the request, an answer of a set size,
 * a slow answer and a redirect. Every client failure is checked through the text of
 * EHttpClientError. The HTTPS test builds its own CA and server certificate with the test helpers.
 */
#include "platform/http/http_client.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <thread>

namespace scrivana::http {
namespace {

using testing::HasSubstr;

TEST(HttpUrlTest, TakesHttpAndHttpsOnly) {
  struct TCase {
    std::string url;
    bool accepted;
    bool tls;
    std::string host, port, target;
  };
  // The scheme is matched without regard to case, and the default ports are 80 and 443. The
  // brackets of an IPv6 host are removed. The fragment is dropped while the query stays in Target,
  // and an empty path becomes "/". User info, port 0, ports above 65535, ports with trailing
  // letters and raw spaces are refused.
  const TCase cases[] = {
      {"http://tsa.example/", true, false, "tsa.example", "80", "/"},
      {"HTTPS://tsa.example", true, true, "tsa.example", "443", "/"},
      {"http://127.0.0.1:8080/ts?x=1#frag", true, false, "127.0.0.1", "8080", "/ts?x=1"},
      {"https://[::1]:8443/ocsp", true, true, "::1", "8443", "/ocsp"},
      {"ftp://tsa.example/", false},
      {"file:///etc/passwd", false},
      {"tsa.example/ts", false},
      {"http://", false},
      {"http://user:pw@tsa.example/", false},
      {"http://tsa.example:0/", false},
      {"http://tsa.example:70000/", false},
      {"http://tsa.example:80x/", false},
      {"http://tsa.example/a b", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.url);
    if (!c.accepted) {
      EXPECT_THROW(THttpUrl::Parse(c.url), EHttpClientError);
      continue;
    }
    const THttpUrl url = THttpUrl::Parse(c.url);
    EXPECT_EQ(url.Tls, c.tls);
    EXPECT_EQ(url.Host, c.host);
    EXPECT_EQ(url.Port, c.port);
    EXPECT_EQ(url.Target, c.target);
  }
}

// A loopback server on a thread of the test.
template <class TServer> class TLoopback {
public:
  // The arguments go straight to the server's constructor, for example the certificate and key
  // paths of an SSLServer.
  template <class... TArgs> explicit TLoopback(TArgs&&... args) : Server(args...) {}
  void Start() {
    // Port() is meaningful only after Start, which binds an ephemeral port before the thread
    // begins listening, so a test can connect at once.
    FPort = Server.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { Server.listen_after_bind(); });
  }
  ~TLoopback() {
    // stop() makes listen_after_bind return, so join() does not wait forever.
    Server.stop();
    if (FThread.joinable())
      FThread.join();
  }
  int Port() const { return FPort; }
  TServer Server;

private:
  int FPort = 0;
  std::thread FThread;
};

class HttpClientTest : public testing::Test {
protected:
  void SetUp() override {
    // /echo returns the request's Content-Type and body joined by '|', so one answer shows both
    // what the client sent and how.
    FLoopback.Server.Post("/echo", [](const httplib::Request& request, httplib::Response& answer) {
      answer.set_content(request.get_header_value("Content-Type") + "|" + request.body,
                         "text/plain");
    });
    FLoopback.Server.Get("/big", [](const httplib::Request&, httplib::Response& answer) {
      // 5000 bytes lets the limit test check its boundary exactly.
      answer.set_content(std::string(5000, 'x'), "application/octet-stream");
    });
    FLoopback.Server.Get("/slow", [](const httplib::Request&, httplib::Response& answer) {
      // 1500 ms is far beyond the 300 ms time-out set in EnforcesItsLimits.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      answer.set_content("late", "text/plain");
    });
    FLoopback.Server.Get("/moved", [](const httplib::Request&, httplib::Response& answer) {
      answer.set_redirect("/echo");
    });
    FLoopback.Start();
  }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(FLoopback.Port()) + std::string(path);
  }
  TLoopback<httplib::Server> FLoopback;
};

TEST_F(HttpClientTest, PostsAndReadsTheAnswer) {
  const THttpAnswer answer =
      THttpClient().Post(Url("/echo"), "application/timestamp-query", std::string("\0\x01", 2));
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.ContentType, "text/plain");
  // 30 = 27 characters of the content type, plus '|', plus the two body bytes, one of them NUL,
  // which must survive the round trip.
  EXPECT_EQ(answer.Body, std::string("application/timestamp-query|\0\x01", 30));
}

// An address is connected to at once, a name is looked up first: both reach the server, and a
// name that does not resolve is said to.
TEST_F(HttpClientTest, ReachesTheServerByAddressAndByName) {
  const std::string port = std::to_string(FLoopback.Port());
  for (const std::string host : {"127.0.0.1", "localhost"})
    EXPECT_EQ(THttpClient().Post("http://" + host + ":" + port + "/echo", "a/b", "x").Body, "a/b|x")
        << host;
  try {
    THttpClient().Get("http://no-such-host.invalid:" + port + "/");
    ADD_FAILURE() << "a name that does not resolve was reached";
  } catch (const EHttpClientError& e) {
    EXPECT_THAT(e.what(), HasSubstr("does not resolve"));
  }
}

TEST_F(HttpClientTest, EnforcesItsLimits) {
  THttpClientSettings settings;
  settings.MaxAnswerBytes = 5000;
  // The limit is inclusive: an answer of exactly MaxAnswerBytes is taken and one byte less as the
  // limit is refused.
  EXPECT_EQ(THttpClient(settings).Get(Url("/big")).Body.size(), 5000u);
  settings.MaxAnswerBytes = 4999;
  try {
    THttpClient(settings).Get(Url("/big"));
    ADD_FAILURE() << "an answer over the limit was taken";
  } catch (const EHttpClientError& e) {
    EXPECT_THAT(e.what(), HasSubstr("larger than 4999 bytes"));
  }

  settings.Timeout = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  try {
    THttpClient(settings).Get(Url("/slow"));
    ADD_FAILURE() << "a late answer was taken";
  } catch (const EHttpClientError& e) {
    EXPECT_THAT(e.what(), HasSubstr("no answer within 300 ms"));
  }
  // The elapsed-time bound shows the client gave up after its own time-out instead of waiting for
  // the server's 1500 ms sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1200));
}

TEST_F(HttpClientTest, FollowsNoRedirect) {
  const THttpAnswer answer = THttpClient().Get(Url("/moved"));
  // The 302 comes back as the answer itself.
  EXPECT_EQ(answer.Status, 302);
}

TEST_F(HttpClientTest, SaysWhenNothingListens) {
  try {
    // Port 1 on loopback is expected to have no listener. The message starts with the URL so the
    // caller can see which endpoint failed.
    THttpClient().Get("http://127.0.0.1:1/");
    ADD_FAILURE() << "a closed port answered";
  } catch (const EHttpClientError& e) {
    EXPECT_THAT(e.what(), HasSubstr("http://127.0.0.1:1/: cannot connect"));
  }
}

TEST(HttpsClientTest, VerifiesTheServerAgainstTheConfiguredCA) {
  test::TTempFolder folder;
  const test::TTestServerCertificate files = test::MakeTestServerCertificate(folder.Path());
  TLoopback<httplib::SSLServer> loopback(files.CertificatePem.c_str(), files.PrivateKeyPem.c_str());
  loopback.Server.Get("/", [](const httplib::Request&, httplib::Response& answer) {
    answer.set_content("over TLS", "text/plain");
  });
  loopback.Start();
  const std::string port = std::to_string(loopback.Port());

  THttpClientSettings trusting;
  trusting.CAFile = files.CaCertificatePem;
  // Both the IP address and the name localhost must verify against the test certificate.
  EXPECT_EQ(THttpClient(trusting).Get("https://127.0.0.1:" + port + "/").Body, "over TLS");
  EXPECT_EQ(THttpClient(trusting).Get("https://localhost:" + port + "/").Body, "over TLS");
  // The system's store does not know the test CA.
  try {
    THttpClient().Get("https://127.0.0.1:" + port + "/");
    ADD_FAILURE() << "an unknown CA was trusted";
  } catch (const EHttpClientError& e) {
    EXPECT_THAT(e.what(), HasSubstr("TLS handshake failed"));
  }
}

} // namespace
} // namespace scrivana::http
