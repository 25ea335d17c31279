/*
 * Runs a throwaway PKI and its online services on loopback for tests. The constructor binds a port
 * first, so that the OCSP and CRL URLs can be written into the issued certificates. It then uses
 * openssl to make a root CA, a signer and a time-stamp authority, loads the CA and TSA
 * certificates and keys into OpenSSL objects, signs an empty CRL once, registers the three routes,
 * and starts listen_after_bind on its own thread. Route handlers read the atomic mode and
 * availability flags of TTrustServices and build their replies from TImpl. TImpl's destructor
 * stops the server and joins the thread before it frees those objects.
 */
#include "support/trust_services.h"

#include "support/test_certificate.h"

#include <fstream>
#include <httplib.h>
#include <mutex>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <thread>

namespace scrivana::test {
namespace {

// Reads the first PEM certificate in the file; the caller owns the result and frees it with
// X509_free.
X509* ReadCertificate(const std::filesystem::path& file) {
  FILE* in = std::fopen(file.c_str(), "r");
  if (!in)
    throw std::runtime_error("cannot open " + file.string());
  X509* certificate = PEM_read_X509(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  if (!certificate)
    throw std::runtime_error("not a certificate: " + file.string());
  return certificate;
}

// Reads an unencrypted PEM private key; the caller owns the result and frees it with
// EVP_PKEY_free.
EVP_PKEY* ReadKey(const std::filesystem::path& file) {
  FILE* in = std::fopen(file.c_str(), "r");
  if (!in)
    throw std::runtime_error("cannot open " + file.string());
  EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  if (!key)
    throw std::runtime_error("not a key: " + file.string());
  return key;
}

// Turns an OpenSSL object into DER bytes using an i2d function. Given a null output pointer, the
// i2d call allocates the buffer itself; the bytes are copied into a string and the buffer is
// released with OPENSSL_free.
template <class T, class Encode> std::string DerOf(T* value, Encode encode) {
  unsigned char* der = nullptr;
  const int size = encode(value, &der);
  if (size <= 0)
    throw std::runtime_error("cannot encode");
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return bytes;
}

} // namespace

// Holds what the handlers and the destructor share: the loaded CA and TSA objects, the DER-encoded
// CRL, the server and its listening thread.
struct TTrustServices::TImpl {
  std::filesystem::path SignerPkcs12, CaCertificatePem, TsaCertificatePem;
  std::string SignerPassword = "trust services test";
  X509* Ca = nullptr;
  EVP_PKEY* CaKey = nullptr;
  X509* Tsa = nullptr;
  EVP_PKEY* TsaKey = nullptr;
  std::string Crl;
  httplib::Server Server;
  int Port = 0;
  std::thread Thread;
  // The counter is incremented before each use, so the first token gets serial 2.
  long Serial = 1;
  std::mutex Mutex; // TS_RESP_CTX is made per request; the serial counter is shared

  ~TImpl() {
    // Stopping and joining first ensures no handler is still using the certificates and keys freed
    // below.
    Server.stop();
    if (Thread.joinable())
      Thread.join();
    X509_free(Ca);
    EVP_PKEY_free(CaKey);
    X509_free(Tsa);
    EVP_PKEY_free(TsaKey);
  }

  // Builds a DER time-stamp response for a DER request body, or returns an empty string when
  // OpenSSL produces no response. A new TS_RESP_CTX is made on each call, so concurrent requests
  // share only the serial counter.
  std::string TimestampReply(const std::string& query, bool wrongImprint) {
    BIO* request = BIO_new_mem_buf(query.data(), static_cast<int>(query.size()));
    TS_RESP_CTX* context = TS_RESP_CTX_new();
    TS_RESP_CTX_set_signer_cert(context, Tsa);
    TS_RESP_CTX_set_signer_key(context, TsaKey);
    STACK_OF(X509)* chain = sk_X509_new_null();
    sk_X509_push(chain, Ca);
    TS_RESP_CTX_set_certs(context, chain);
    sk_X509_free(chain);
    // The first OID is the policy put into a token when the request names none; add_policy adds a
    // second policy that a request may ask for.
    ASN1_OBJECT* policy = OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1);
    TS_RESP_CTX_set_def_policy(context, policy);
    ASN1_OBJECT_free(policy);
    ASN1_OBJECT* extra = OBJ_txt2obj("1.3.6.1.4.1.99999.2", 1);
    TS_RESP_CTX_add_policy(context, extra);
    ASN1_OBJECT_free(extra);
    // SHA-256 is the only message-imprint digest added to the context.
    TS_RESP_CTX_add_md(context, EVP_sha256());
    // The callback runs once for each response it serializes. It takes Mutex because httplib may
    // run handlers on several threads at once, and it receives this as its data.
    TS_RESP_CTX_set_serial_cb(
        context,
        [](TS_RESP_CTX*, void* data) -> ASN1_INTEGER* {
          auto* self = static_cast<TImpl*>(data);
          std::lock_guard lock(self->Mutex);
          ASN1_INTEGER* serial = ASN1_INTEGER_new();
          ASN1_INTEGER_set(serial, ++self->Serial);
          return serial;
        },
        this);
    TS_RESP* response = nullptr;
    if (wrongImprint) {
      // Answers a request for other data, with the nonce of the one received.
      const unsigned char* in = reinterpret_cast<const unsigned char*>(query.data());
      TS_REQ* original = d2i_TS_REQ(nullptr, &in, static_cast<long>(query.size()));
      // 32 bytes, the length of a SHA-256 imprint, holding 1, 2, 3 followed by zeros.
      unsigned char other[32] = {1, 2, 3};
      TS_MSG_IMPRINT_set_msg(TS_REQ_get_msg_imprint(original), other, sizeof other);
      // Re-encoding the changed request keeps its nonce and policy, so only the imprint differs
      // from what the client sent.
      const std::string changed = DerOf(original, i2d_TS_REQ);
      TS_REQ_free(original);
      BIO* changedBio = BIO_new_mem_buf(changed.data(), static_cast<int>(changed.size()));
      response = TS_RESP_create_response(context, changedBio);
      BIO_free(changedBio);
    } else {
      response = TS_RESP_create_response(context, request);
    }
    // A null response gives an empty body, which the /tsa handler still returns with the default
    // status.
    std::string reply = response ? DerOf(response, i2d_TS_RESP) : std::string();
    TS_RESP_free(response);
    TS_RESP_CTX_free(context);
    BIO_free(request);
    return reply;
  }

  // Marks every certificate ID in the request as good, with nextUpdate seven days ahead (7 * 24 *
  // 3600 seconds), in a response signed directly by the CA. A body that does not decode gets a
  // MALFORMEDREQUEST response with no basic response.
  std::string OcspReply(const std::string& body) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(body.data());
    OCSP_REQUEST* request = d2i_OCSP_REQUEST(nullptr, &in, static_cast<long>(body.size()));
    if (!request)
      return DerOf(OCSP_response_create(OCSP_RESPONSE_STATUS_MALFORMEDREQUEST, nullptr),
                   i2d_OCSP_RESPONSE);
    OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
    ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
    ASN1_TIME* next = X509_gmtime_adj(nullptr, 7 * 24 * 3600);
    for (int i = 0; i < OCSP_request_onereq_count(request); ++i) {
      OCSP_CERTID* id = OCSP_onereq_get0_id(OCSP_request_onereq_get0(request, i));
      OCSP_basic_add1_status(basic, id, V_OCSP_CERTSTATUS_GOOD, 0, nullptr, now, next);
    }
    // Copies the request's nonce into the response so that a client can match the two.
    OCSP_copy_nonce(basic, request);
    OCSP_basic_sign(basic, Ca, CaKey, EVP_sha256(), nullptr, 0);
    OCSP_RESPONSE* response = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic);
    std::string reply = DerOf(response, i2d_OCSP_RESPONSE);
    OCSP_RESPONSE_free(response);
    OCSP_BASICRESP_free(basic);
    ASN1_TIME_free(now);
    ASN1_TIME_free(next);
    OCSP_REQUEST_free(request);
    return reply;
  }

  // Signs a version-2 CRL (stored version value 1) with no revoked entries, valid for seven days.
  // It is built once in the constructor, so its dates are those of construction.
  void MakeCrl() {
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(Ca));
    ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
    ASN1_TIME* next = X509_gmtime_adj(nullptr, 7 * 24 * 3600);
    X509_CRL_set1_lastUpdate(crl, now);
    X509_CRL_set1_nextUpdate(crl, next);
    X509_CRL_sign(crl, CaKey, EVP_sha256());
    Crl = DerOf(crl, i2d_X509_CRL);
    ASN1_TIME_free(now);
    ASN1_TIME_free(next);
    X509_CRL_free(crl);
  }
};

TTrustServices::TTrustServices(const std::filesystem::path& folder)
    : FImpl(std::make_unique<TImpl>()) {
  TImpl& impl = *FImpl;
  // Binding before any certificate exists gives the port that their OCSP and CRL URLs must name.
  impl.Port = impl.Server.bind_to_any_port("127.0.0.1");
  if (impl.Port <= 0)
    throw std::runtime_error("cannot bind the trust services");
  const std::string base = "http://127.0.0.1:" + std::to_string(impl.Port);
  const std::string prefix = (folder / "trust").string();
  impl.CaCertificatePem = prefix + ".ca.cert.pem";
  const std::string caKey = prefix + ".ca.key.pem";
  RunTool("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out",
                      impl.CaCertificatePem.string(), "-days", "30", "-subj",
                      "/CN=Scrivana Test Root CA/O=Scrivana Tests", "-addext",
                      "basicConstraints=critical,CA:TRUE", "-addext",
                      "keyUsage=critical,keyCertSign,cRLSign"});
  // Issues a CA-signed RSA key and certificate named prefix.name.*, taking its extensions from a
  // text file, and returns the key path and the certificate path.
  const auto issue = [&](const std::string& name, const std::string& subject,
                         const std::string& extensions) {
    const std::string key = prefix + "." + name + ".key.pem";
    const std::string request = prefix + "." + name + ".csr.pem";
    const std::string extensionFile = prefix + "." + name + ".ext";
    RunTool("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
                        "-subj", subject});
    std::ofstream(extensionFile) << extensions;
    RunTool("openssl",
            {"x509", "-req", "-in", request, "-CA", impl.CaCertificatePem.string(), "-CAkey", caKey,
             "-CAcreateserial", "-out", prefix + "." + name + ".cert.pem", "-days", "30",
             "-extfile", extensionFile});
    return std::pair{key, prefix + "." + name + ".cert.pem"};
  };
  // Both issued certificates carry these lines, so a verifier is pointed back to this server's
  // /ocsp and /crl routes.
  const std::string revocation = "authorityInfoAccess=OCSP;URI:" + base +
                                 "/ocsp\n"
                                 "crlDistributionPoints=URI:" +
                                 base + "/crl\n";
  const auto [signerKey, signerCertificate] =
      issue("signer", "/CN=Scrivana Test Clinic/O=Scrivana Tests",
            "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n" +
                revocation);
  const auto [tsaKey, tsaCertificate] =
      issue("tsa", "/CN=Scrivana Test TSA/O=Scrivana Tests",
            "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=critical,timeStamping\n" +
                revocation);
  impl.TsaCertificatePem = tsaCertificate;
  impl.SignerPkcs12 = prefix + ".signer.p12";
  RunTool("openssl", {"pkcs12", "-export", "-inkey", signerKey, "-in", signerCertificate,
                      "-certfile", impl.CaCertificatePem.string(), "-out",
                      impl.SignerPkcs12.string(), "-passout", "pass:" + impl.SignerPassword});
  // These objects are loaded only after every openssl run, because the tool writes the files they
  // come from.
  impl.Ca = ReadCertificate(impl.CaCertificatePem);
  impl.CaKey = ReadKey(caKey);
  impl.Tsa = ReadCertificate(tsaCertificate);
  impl.TsaKey = ReadKey(tsaKey);
  impl.MakeCrl();

  impl.Server.Post("/tsa", [this](const httplib::Request& request, httplib::Response& response) {
    ++FTsaRequests;
    // The mode is read once, so a change made during a Slow wait cannot switch this request to
    // another mode.
    const TTsaMode mode = FMode;
    switch (mode) {
    case TTsaMode::Garbage:
      response.set_content("this is not a time-stamp response", "application/timestamp-reply");
      return;
    case TTsaMode::Refused:
      response.status = 500;
      return;
    case TTsaMode::Huge:
      response.set_content(std::string(64 * 1024, 'x'), "application/timestamp-reply");
      return;
    case TTsaMode::Slow:
      // Slow sleeps on the handler's thread and then falls through to a normal good response.
      std::this_thread::sleep_for(SlowDelay);
      break;
    default:
      break;
    }
    response.set_content(FImpl->TimestampReply(request.body, mode == TTsaMode::WrongImprint),
                         "application/timestamp-reply");
  });
  impl.Server.Post("/ocsp", [this](const httplib::Request& request, httplib::Response& response) {
    // The request is counted even when the route answers 404, so tests can see fetch attempts.
    ++FOcspRequests;
    if (!FOcspAvailable) {
      response.status = 404;
      return;
    }
    response.set_content(FImpl->OcspReply(request.body), "application/ocsp-response");
  });
  impl.Server.Get("/crl", [this](const httplib::Request&, httplib::Response& response) {
    ++FCrlRequests;
    if (!FCrlAvailable) {
      response.status = 404;
      return;
    }
    response.set_content(FImpl->Crl, "application/pkix-crl");
  });
  // The thread captures impl by reference; ~TImpl joins it before impl's members are freed.
  impl.Thread = std::thread([&impl] { impl.Server.listen_after_bind(); });
  // Bound already: connections made before the thread listens wait in the queue.
}

TTrustServices::~TTrustServices() = default;

std::uint16_t TTrustServices::Port() const {
  return static_cast<std::uint16_t>(FImpl->Port);
}
std::string TTrustServices::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(FImpl->Port) + std::string(path);
}
const std::filesystem::path& TTrustServices::SignerPkcs12() const {
  return FImpl->SignerPkcs12;
}
const std::string& TTrustServices::SignerPassword() const {
  return FImpl->SignerPassword;
}
const std::filesystem::path& TTrustServices::CaCertificatePem() const {
  return FImpl->CaCertificatePem;
}
const std::filesystem::path& TTrustServices::TsaCertificatePem() const {
  return FImpl->TsaCertificatePem;
}

} // namespace scrivana::test
