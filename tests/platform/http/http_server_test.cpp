/*
 * Drives THttpServer over real sockets and checks the bytes it sends and the requests it hands on.
 * TScriptedHandler is the IRequestHandler: each test swaps its Script, and the handler records
 * every request for later checks. THttpServerTest builds a server on an ephemeral loopback port
 * with chosen THttpLimits. Checks cover framing, header safety, pipelining, limits, Expect:
 * 100-continue, large answers, HEAD, failing handlers, idle and silent connections, and shutdown.
 * THttpsServerTest reruns parts of this over TLS with a certificate made once for the suite, and
 * checks how bad certificate and key files are reported.
 */
#include "platform/http/http_server.h"
#include "support/http_client.h"
#include "support/network.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace scrivana::http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Serves as the request handler under test and records every request it receives.
class TScriptedHandler : public IRequestHandler {
public:
  // The default answer is 200 "ok" for tests that only look at framing or limits.
  std::function<void(const THttpRequest&, THttpResponse&)> Script = [](const THttpRequest&,
                                                                       THttpResponse& response) {
    response.Status = 200;
    response.Body = "ok";
  };
  // The request is recorded before the script runs, so requests whose script throws still show up
  // in Seen.
  void Handle(const THttpRequest& request, THttpResponse& response) override {
    {
      std::lock_guard lock(FMutex);
      FSeen.push_back(request);
    }
    Script(request, response);
  }
  // Returns a copy under the lock because Handle runs on server worker threads while the test
  // thread reads.
  std::vector<THttpRequest> Seen() const {
    std::lock_guard lock(FMutex);
    return FSeen;
  }

private:
  mutable std::mutex FMutex;
  std::vector<THttpRequest> FSeen;
};

class THttpServerTest : public ::testing::Test {
protected:
  void Start(THttpLimits limits = {}) {
    // Assigning a new server destroys any previous one first. Port 0 makes the system choose a
    // free port, which Port() then reports.
    FServer = std::make_unique<THttpServer>(FHandler, limits);
    FServer->Listen("127.0.0.1", 0);
  }
  std::uint16_t Port() const { return FServer->Port(); }

  TScriptedHandler FHandler;
  std::unique_ptr<THttpServer> FServer;
};

TEST_F(THttpServerTest, PassesTheRequestAsReceivedAndSendsTheAnswerAsGiven) {
  // The handler's Content-Length of 999 must be replaced by the true length, 9, of "{\"ID\":12}".
  FHandler.Script = [](const THttpRequest&, THttpResponse& response) {
    response.Status = 201;
    response.ContentType = "application/json; charset=UTF-8";
    // Its own framing fields are dropped: the server knows the length.
    response.Headers.Add("Location", "device/12");
    response.Headers.Add("Content-Length", "999");
    response.Headers.Add("X-Two", "a");
    response.Headers.Add("X-Two", "b");
    response.Body = "{\"ID\":12}";
  };
  Start();
  test::THttpTestClient client(Port());
  // The method is not a standard one, and the target holds an encoded slash, "..", a space escape
  // and quotes. Checks below show all of it reaches the handler undecoded and unnormalised.
  const auto answer = client.Send("LOCK", "/scrivana/a%2Fb/../c?x=%20&y=[1,\"2\"]", "body\r\n\xff",
                                  {{"X-First", "1"}, {"x-second", "two words"}});

  EXPECT_EQ(answer.Status, 201);
  EXPECT_EQ(answer.Body, "{\"ID\":12}");
  EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(answer.Header("Location"), "device/12");
  EXPECT_EQ(answer.Header("Content-Length"), "9");
  std::vector<std::string> twos;
  for (const auto& [name, value] : answer.Headers) {
    if (name == "X-Two") {
      twos.push_back(value);
    }
  }
  EXPECT_EQ(twos, (std::vector<std::string>{"a", "b"}));

  const auto seen = FHandler.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Method, "LOCK");
  EXPECT_EQ(seen[0].Target, "/scrivana/a%2Fb/../c?x=%20&y=[1,\"2\"]");
  // Path and Query split the target at '?'.
  EXPECT_EQ(seen[0].Path(), "/scrivana/a%2Fb/../c");
  EXPECT_EQ(seen[0].Query(), "x=%20&y=[1,\"2\"]");
  EXPECT_EQ(seen[0].Body, "body\r\n\xff");
  // Lookup on the request ignores case, while HeaderLines keeps each name as sent and in order.
  EXPECT_EQ(seen[0].Header("X-SECOND"), "two words");
  EXPECT_EQ(seen[0].RemoteAddress, "127.0.0.1");
  EXPECT_THAT(seen[0].HeaderLines(), HasSubstr("X-First: 1\r\nx-second: two words"));
}

TEST_F(THttpServerTest, WritesTheContentTypeThenTheHeadersInTheirOrder) {
  FHandler.Script = [](const THttpRequest&, THttpResponse& response) {
    response.Status = 200;
    response.ContentType = "Application/PDF";
    response.Headers.Add("Content-Disposition", "attachment; filename=\"a.pdf\"");
    response.Headers.Add("Server-InternalState", "7");
    response.Headers.Add("CacheControl", "no-cache");
    response.Body = "%PDF";
  };
  Start();
  const std::string reply =
      test::SendRaw(Port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // Content-Type comes directly after the status line, then the handler's headers in the order
  // they were added. Names and values keep their case.
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 200 OK\r\n"
                                "Content-Type: Application/PDF\r\n"
                                "Content-Disposition: attachment; filename=\"a.pdf\"\r\n"
                                "Server-InternalState: 7\r\n"
                                "CacheControl: no-cache\r\n"));
}

// A header the handler filled from stored data must not be able to end itself and start another
// header or the body: the whole answer is refused instead.
TEST_F(THttpServerTest, RefusesAnAnswerWhoseHeaderCouldSplitAndNamesTheHeaderOnly) {
  struct TCase {
    std::string name;
    std::string contentType;
    std::string field;
    std::string value;
    std::string reported; // on stderr; empty for an answer that is sent
  };
  // Only CR, LF and NUL refuse a value, so a tab, DEL and UTF-8 bytes still go through. A name
  // must be a non-empty token. In the report, CR and LF of a bad name are shown as \x0D\x0A.
  const TCase cases[] = {
      {"plain value", "", "X-File", "a b;c=\"d\"\t\x7f\xc3\xa9", ""},
      {"CR LF in a value", "", "X-File", "a\r\nSet-Cookie: secret=1",
       "the value of the header \"X-File\" holds CR, LF or NUL"},
      {"LF alone", "", "X-File", "a\nb", "the value of the header \"X-File\" holds CR, LF or NUL"},
      {"CR alone", "", "X-File", "a\rb", "the value of the header \"X-File\" holds CR, LF or NUL"},
      {"NUL", "", "X-File", std::string("a\0b", 3),
       "the value of the header \"X-File\" holds CR, LF or NUL"},
      {"content type", "text/plain\r\nX-Evil: secret=1", "X-File", "a",
       "the value of the header \"Content-Type\" holds CR, LF or NUL"},
      {"name with a colon", "", "X-File: b", "a",
       "the header name \"X-File: b\" is not an HTTP token"},
      {"name with CR LF", "", "X\r\nY", "a",
       "the header name \"X\\x0D\\x0AY\" is not an HTTP token"},
      {"empty name", "", "", "a", "the header name \"\" is not an HTTP token"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The script captures the current case by reference. That holds because the request below is
    // answered before the loop moves on.
    FHandler.Script = [&c](const THttpRequest&, THttpResponse& response) {
      response.Status = 200;
      response.ContentType = c.contentType;
      response.Headers.Add("X-Before", "1");
      response.Headers.Add(c.field, c.value);
      response.Body = "body";
    };
    // One server serves every case, and only the script changes between them.
    if (!FServer) {
      Start();
    }
    ::testing::internal::CaptureStderr();
    const std::string reply = test::SendRaw(
        Port(), "GET /files/a?secret=q HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    if (c.reported.empty()) {
      EXPECT_THAT(reply, StartsWith("HTTP/1.1 200"));
      EXPECT_EQ(stderrText, "");
      continue;
    }
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 500"));
    EXPECT_THAT(reply, Not(HasSubstr("X-Before"))) << "a bare 500 carries none of the headers";
    // The query holds "secret". It may appear neither in the answer nor in the logged line, which
    // names only method and path.
    EXPECT_THAT(reply, Not(HasSubstr("secret")));
    EXPECT_THAT(reply, HasSubstr("Content-Length: 0\r\n"));
    EXPECT_EQ(stderrText, "HTTP server: the answer to GET /files/a was refused and sent as a bare "
                          "500: " +
                              c.reported + "\n");
  }
}

TEST_F(THttpServerTest, AnswersPipelinedRequestsInOrderOnOneConnection) {
  FHandler.Script = [](const THttpRequest& request, THttpResponse& response) {
    response.Status = 200;
    response.Body = request.Target;
  };
  Start();
  // All three requests arrive in one write. The POST body is bounded by Content-Length 3, so "GET
  // /third" is read as the next request and not as body.
  const std::string reply =
      test::SendRaw(Port(), "GET /first HTTP/1.1\r\nHost: x\r\n\r\n"
                            "POST /second HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
                            "GET /third HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto first = reply.find("/first");
  const auto second = reply.find("/second");
  const auto third = reply.find("/third");
  // The third position is checked first: if "/first" or "/second" were missing, npos would make
  // the ordering checks below fail anyway.
  ASSERT_NE(third, std::string::npos) << reply;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  ASSERT_EQ(FHandler.Seen().size(), 3u);
  EXPECT_EQ(FHandler.Seen()[1].Body, "abc");
}

TEST_F(THttpServerTest, RefusesRequestsOverTheLimitsAndClosesTheConnection) {
  THttpLimits limits;
  limits.BodyLimit = 16;
  limits.HeaderLimit = 1024;
  Start(limits);
  struct TCase {
    std::string name;
    std::string request;
    std::string statusLine;
  };
  const std::string big(2000, 'a');
  // The body limit is inclusive: 16 bytes pass while 17 are refused. A declared length of 17 is
  // refused before any body bytes are sent. A chunked body is counted across chunks, 16 + 1 here.
  // Headers of about 2000 bytes exceed HeaderLimit 1024.
  const TCase cases[] = {
      {"body at the limit", "POST / HTTP/1.1\r\nContent-Length: 16\r\n\r\n0123456789abcdef",
       "HTTP/1.1 200"},
      {"declared body over the limit", "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n",
       "HTTP/1.1 413"},
      {"chunked body over the limit",
       "POST / HTTP/1.1\r\nTransfer-Encoding: "
       "chunked\r\n\r\n10\r\n0123456789abcdef\r\n1\r\nx\r\n0\r\n\r\n",
       "HTTP/1.1 413"},
      {"headers over the limit", "GET / HTTP/1.1\r\nX-Big: " + big + "\r\n\r\n", "HTTP/1.1 431"},
      {"not HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400"},
      {"bad content length", "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TRawConnection connection(Port());
    connection.Send(c.request);
    EXPECT_THAT(connection.ReceiveUntil("\r\n\r\n"), StartsWith(c.statusLine));
    // Every refused request also closes its connection. The accepted one keeps its connection
    // until the TRawConnection is destroyed.
    if (c.statusLine != "HTTP/1.1 200") {
      EXPECT_TRUE(connection.WaitForClose(5s));
    }
  }
  // Only "body at the limit" reached the handler.
  EXPECT_EQ(FHandler.Seen().size(), 1u);
}

TEST_F(THttpServerTest, AnswersExpectContinueBeforeTheBodyIsSent) {
  FHandler.Script = [](const THttpRequest& request, THttpResponse& response) {
    response.Status = 200;
    response.Body = "got " + request.Body;
  };
  Start();
  test::TRawConnection connection(Port());
  connection.Send(
      "PUT /x HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  // The interim 100 Continue must arrive while the client is still holding the body back. Only
  // then is "data" sent.
  EXPECT_THAT(connection.ReceiveUntil("\r\n\r\n"), StartsWith("HTTP/1.1 100 Continue\r\n"));
  connection.Send("data");
  const std::string reply = connection.ReceiveUntil("got data");
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(reply, HasSubstr("got data"));
}

// An answer larger than the socket's buffer is finished asynchronously after the first direct
// write; every byte arrives, in order, and the connection carries on.
TEST_F(THttpServerTest, SendsAnswersLargerThanTheSocketBufferWhole) {
  // 16 << 20 is 16,777,216 bytes of a repeating a..z pattern, so a lost, doubled or reordered
  // block changes the comparison.
  std::string big(16 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>('a' + i % 26);
  }
  FHandler.Script = [&big](const THttpRequest& request, THttpResponse& response) {
    response.Status = 200;
    response.Body = request.Target == "/big" ? big : "small";
  };
  Start();
  test::THttpTestClient client(Port());
  const auto answer = client.Get("/big");
  EXPECT_EQ(answer.Status, 200);
  EXPECT_TRUE(answer.Body == big) << "received " << answer.Body.size() << " bytes";
  // A second request on the same client shows the connection is usable after the asynchronous
  // finish.
  EXPECT_EQ(client.Get("/after").Body, "small");
}

TEST_F(THttpServerTest, AnswersHeadWithoutTheBody) {
  FHandler.Script = [](const THttpRequest&, THttpResponse& response) {
    response.Status = 200;
    response.Body = "0123456789";
  };
  Start();
  const std::string reply =
      test::SendRaw(Port(), "HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(reply, HasSubstr("Content-Length: 10\r\n"));
  // HEAD reports the length of the body, 10, but nothing follows the blank line.
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "");
}

TEST_F(THttpServerTest, AHandlerThatThrowsGives500AndTheConnectionGoesOn) {
  FHandler.Script = [](const THttpRequest& request, THttpResponse& response) {
    if (request.Target == "/throw") {
      // The partly filled body is discarded: the 500 below carries an empty body.
      response.Body = "half-built";
      throw std::runtime_error("boom");
    }
    response.Status = 200;
  };
  Start();
  test::THttpTestClient client(Port());
  const auto failed = client.Get("/throw");
  EXPECT_EQ(failed.Status, 500);
  EXPECT_EQ(failed.Body, "");
  // A throw ends only that request and leaves the keep-alive connection serving.
  EXPECT_EQ(client.Get("/fine").Status, 200);
}

TEST_F(THttpServerTest, ListeningOnATakenPortFailsWithTheReason) {
  Start();
  TScriptedHandler other;
  THttpServer second(other, {});
  try {
    second.Listen("127.0.0.1", Port());
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    // The error names the address and port, and gives the reason.
    EXPECT_THAT(e.what(), HasSubstr("cannot listen on 127.0.0.1:" + std::to_string(Port())));
    EXPECT_THAT(e.what(), HasSubstr("in use"));
  }
  EXPECT_THROW(second.Listen("not-an-address", 0), std::runtime_error);
  // The first server is unaffected.
  test::THttpTestClient client(Port());
  // A failed Listen on a second server must not disturb the first one's socket.
  EXPECT_EQ(client.Get("/").Status, 200);
}

TEST_F(THttpServerTest, IdleConnectionsHoldNoWorker) {
  THttpLimits limits;
  // Two worker threads against eight kept-alive connections: if an idle connection held a worker,
  // "late" would never be served.
  limits.Threads = 2;
  Start(limits);
  std::vector<std::unique_ptr<test::THttpTestClient>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<test::THttpTestClient>(Port()));
    ASSERT_EQ(idle.back()->Get("/warm").Status, 200); // the connection now stays open
  }
  test::THttpTestClient late(Port());
  EXPECT_EQ(late.Get("/late").Status, 200);
}

TEST_F(THttpServerTest, ClosesAConnectionThatStaysSilent) {
  THttpLimits limits;
  limits.IdleTimeout = 1s;
  Start(limits);
  test::TRawConnection connection(Port());
  // IdleTimeout is 1 s. The 10 s wait only bounds the test.
  EXPECT_TRUE(connection.WaitForClose(10s));
}

TEST_F(THttpServerTest, StopLetsTheRunningHandlerFinishThenFreesThePort) {
  std::promise<void> entered;
  std::atomic<bool> finished{false};
  FHandler.Script = [&](const THttpRequest& request, THttpResponse& response) {
    if (request.Target == "/slow") {
      entered.set_value();
      std::this_thread::sleep_for(300ms);
      finished = true;
    }
    response.Status = 200;
  };
  Start();
  const auto port = Port();
  test::THttpTestClient idle(port);
  ASSERT_EQ(idle.Get("/warm").Status, 200);
  std::thread slow([port] { test::THttpTestClient(port).Get("/slow"); });
  // Waiting for the promise makes sure Stop is called while the slow handler is inside Script.
  entered.get_future().wait();
  FServer->Stop();
  // Stop returns only after the running handler has finished, and the port no longer accepts
  // connections.
  EXPECT_TRUE(finished);
  EXPECT_FALSE(test::IsListening(port));
  FServer->Stop(); // a second call does nothing
  slow.join();
  // The idle keep-alive connection is closed by Stop as well, so the test client gets status 0
  // instead of an answer.
  EXPECT_EQ(idle.Get("/after").Status, 0);
}

// The same server over TLS, with a test CA and a certificate for 127.0.0.1 made once for the suite.
class THttpsServerTest : public THttpServerTest {
protected:
  // Making the CA and certificate once per suite keeps each TLS test from running the certificate
  // helper. The folder lives until TearDownTestSuite.
  static void SetUpTestSuite() {
    FFiles = std::make_unique<test::TTempFolder>();
    FCertificate = test::MakeTestServerCertificate(FFiles->Path());
  }
  static void TearDownTestSuite() { FFiles.reset(); }

  void StartTls(THttpLimits limits = {}) {
    FServer = std::make_unique<THttpServer>(
        FHandler, limits, TTlsFiles{FCertificate.CertificatePem, FCertificate.PrivateKeyPem});
    FServer->Listen("127.0.0.1", 0);
  }
  std::unique_ptr<test::THttpTestClient> TlsClient() const {
    // The client trusts the test CA, so it can verify the server's certificate.
    return std::make_unique<test::THttpTestClient>(Port(), FCertificate.CaCertificatePem);
  }

  inline static std::unique_ptr<test::TTempFolder> FFiles;
  inline static test::TTestServerCertificate FCertificate;
};

TEST_F(THttpsServerTest, ServesRequestsAndLargeAnswersOverOneTlsConnection) {
  // 4 << 20 is 4,194,304 bytes, sent after a POST and followed by another GET on the same TLS
  // connection.
  std::string big(4 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>('a' + i % 26);
  }
  FHandler.Script = [&big](const THttpRequest& request, THttpResponse& response) {
    response.Status = 200;
    response.Headers.Add("X-Seen", request.Header("X-Sent"));
    response.Body = request.Target == "/big" ? big : request.Method + " " + request.Body;
  };
  StartTls();
  const auto client = TlsClient();
  const auto posted = client->Post("/echo", "data", {{"X-Sent", "yes"}});
  EXPECT_EQ(posted.Status, 200);
  EXPECT_EQ(posted.Body, "POST data");
  EXPECT_EQ(posted.Header("X-Seen"), "yes");
  const auto large = client->Get("/big");
  EXPECT_EQ(large.Status, 200);
  EXPECT_TRUE(large.Body == big) << "received " << large.Body.size() << " bytes";
  // "/after" is a GET with no body, so the echo is the method and a space.
  EXPECT_EQ(client->Get("/after").Body, "GET ");
  ASSERT_EQ(FHandler.Seen().size(), 3u);
  EXPECT_EQ(FHandler.Seen()[0].RemoteAddress, "127.0.0.1");
}

TEST_F(THttpsServerTest, KeepsTheBodyLimitOverTls) {
  THttpLimits limits;
  limits.BodyLimit = 16;
  StartTls(limits);
  EXPECT_EQ(TlsClient()->Post("/", "0123456789abcdef").Status, 200);
  // The body limit is inclusive over TLS too. The 17-byte body gets 413 and never reaches the
  // handler.
  EXPECT_EQ(TlsClient()->Post("/", "0123456789abcdefg").Status, 413);
  EXPECT_EQ(FHandler.Seen().size(), 1u);
}

// Neither a plain HTTP request nor a silent connection reaches the handler, and neither stops
// the server from serving TLS clients.
TEST_F(THttpsServerTest, ClosesConnectionsThatDoNotSpeakTls) {
  THttpLimits limits;
  limits.ReadTimeout = 1s;
  StartTls(limits);
  const std::string reply =
      test::SendRaw(Port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // Plain HTTP sent to the TLS port gets no HTTP answer.
  EXPECT_THAT(reply, Not(HasSubstr("HTTP/1.1"))) << reply;
  test::TRawConnection silent(Port());
  // A connection that never starts a handshake is closed once the 1 s ReadTimeout passes.
  EXPECT_TRUE(silent.WaitForClose(10s)) << "the handshake must end within the read time-out";
  EXPECT_TRUE(FHandler.Seen().empty());
  // The TLS client is still served after both bad connections.
  EXPECT_EQ(TlsClient()->Get("/").Status, 200);
}

TEST_F(THttpsServerTest, ACertificateOrKeyThatDoesNotLoadFailsTheConstruction) {
  test::TTempFolder folder;
  const auto other = test::MakeTestServerCertificate(folder.Path(), "other");
  folder.Write("garbage.pem",
               "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  const auto encrypted = folder / "encrypted.key.pem";
  // The key is written again under a passphrase. A server constructed without one cannot load it.
  test::RunTool("openssl", {"pkey", "-in", FCertificate.PrivateKeyPem.string(), "-aes256",
                            "-passout", "pass:secret", "-out", encrypted.string()});
  const auto certificate = FCertificate.CertificatePem;
  const auto key = FCertificate.PrivateKeyPem;
  struct TCase {
    std::string name;
    TTlsFiles files;
    std::string message; // the start of what()
  };
  const TCase cases[] = {
      {"missing certificate",
       {folder / "none.pem", key},
       "the TLS certificate file " + (folder / "none.pem").string() + " does not load"},
      {"certificate that is not PEM",
       {folder / "garbage.pem", key},
       "the TLS certificate file " + (folder / "garbage.pem").string() + " does not load"},
      {"a key as certificate", {key, key}, "the TLS certificate file " + key.string()},
      {"missing key",
       {certificate, folder / "none.pem"},
       "the TLS key file " + (folder / "none.pem").string() + " does not load"},
      {"a certificate as key",
       {certificate, certificate},
       "the TLS key file " + certificate.string() + " does not load"},
      {"encrypted key",
       {certificate, encrypted},
       "the TLS key file " + encrypted.string() + " does not load"},
      {"key of another certificate",
       {certificate, other.PrivateKeyPem},
       "the TLS key file " + other.PrivateKeyPem.string() +
           " does not match the certificate file " + certificate.string()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      THttpServer server(FHandler, {}, c.files);
      ADD_FAILURE() << "expected an error";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), StartsWith(c.message));
      // The message must fit on one line.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
  // The pair of the same certificate loads.
  EXPECT_NO_THROW(THttpServer(FHandler, {}, TTlsFiles{other.CertificatePem, other.PrivateKeyPem}));
}

} // namespace
} // namespace scrivana::http
