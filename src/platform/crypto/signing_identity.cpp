/*
 * Loads a certificate, its private key and its chain from PKCS#12 bytes into a shared TImpl, and
 * uses them to make a detached CMS SignedData. FromPkcs12 decodes the container and retries once
 * with OpenSSL's legacy provider when the failure is not a wrong password. It also checks that the
 * key belongs to the certificate. SignDetachedCms has OpenSSL build only the skeleton of the
 * SignedData, adds the content-type and message-digest attributes itself, signs their DER with
 * SignWithKey and stores the value. It can then add a time-stamp token before the single final
 * encoding.
 */
#include "platform/crypto/signing_identity.h"

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/detail/openssl_error.h"
#include "platform/crypto/detail/openssl_handles.h"

#include <algorithm>
#include <mutex>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <vector>

namespace scrivana::crypto {

// Holds one owning reference to each OpenSSL object; FromPkcs12 fills it once, and afterwards it
// is only read through a const pointer.
struct TSigningIdentity::TImpl {
  detail::TX509 Certificate;
  detail::TPkey Key;
  // The extra certificates of the PKCS#12 file, in the file's order; each one is added to every
  // signature.
  std::vector<detail::TX509> Chain;
};

namespace {

using TX509Stack =
    std::unique_ptr<STACK_OF(X509),
                    decltype([](STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); })>;

// Certificates exported by older Windows versions protect their keys with RC2 or RC4, which
// OpenSSL 3 keeps in its legacy provider.
void LoadLegacyProvider() {
  // call_once loads the provider at most once per process, even when several threads open files at
  // the same time.
  static std::once_flag once;
  std::call_once(once, [] {
    // nullptr means the default library context; the 1 keeps the default provider as a fallback,
    // so ordinary algorithms still resolve after the load.
    OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
    // A failed load leaves entries on the error queue; clearing them keeps them from being
    // reported as the cause of a later, unrelated error.
    ERR_clear_error();
  });
}

// PKCS12_parse returns 1 on success and writes the key, the certificate and the extra certificates
// through the out pointers.
bool Parse(PKCS12* p12, const TSecret& password, EVP_PKEY** key, X509** certificate,
           STACK_OF(X509) * *chain) {
  return PKCS12_parse(p12, password.Data(), key, certificate, chain) == 1;
}

// The DER of the signed attributes as they are signed: a SET OF with its elements sorted by
// their encodings, as DER requires and as OpenSSL writes them into the SignerInfo.
std::string SignedAttributesDer(CMS_SignerInfo* signer) {
  // One DER encoding per attribute, collected first so they can be sorted before the SET is
  // assembled.
  std::vector<std::string> encodings;
  const int count = CMS_signed_get_attr_count(signer);
  for (int i = 0; i < count; ++i) {
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, i);
    unsigned char* der = nullptr;
    const int size = i2d_X509_ATTRIBUTE(attribute, &der);
    if (size <= 0)
      detail::ThrowCryptoError("cannot encode a signed attribute");
    encodings.emplace_back(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
  }
  // std::string compares its characters as unsigned bytes, so this orders the encodings byte by
  // byte.
  std::sort(encodings.begin(), encodings.end());
  std::string content;
  for (const std::string& encoding : encodings)
    content += encoding;
  // 0x31 is the DER tag of a constructed SET. The signature covers this tag, not the implicit [0]
  // tag that the attributes carry inside the SignerInfo.
  std::string der(1, '\x31');
  const std::size_t length = content.size();
  // Short form: a single length byte for up to 127 content bytes.
  if (length < 0x80) {
    der += static_cast<char>(length);
  } else {
    // Long form: the length's bytes, most significant first. For 300 content bytes (0x012C) this
    // gives 01 2C, and the prefix byte becomes 0x82.
    std::string lengthBytes;
    for (std::size_t rest = length; rest != 0; rest >>= 8)
      lengthBytes.insert(lengthBytes.begin(), static_cast<char>(rest & 0xff));
    der += static_cast<char>(0x80 | lengthBytes.size());
    der += lengthBytes;
  }
  return der + content;
}

// Feeds the parts one after another, so the digest equals that of their concatenation without
// building it; an empty span gives the digest of no bytes.
std::string Sha256Of(std::span<const std::string_view> parts) {
  detail::TMdContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    detail::ThrowCryptoError("SHA-256 set-up failed");
  for (std::string_view part : parts)
    if (EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1)
      detail::ThrowCryptoError("SHA-256 failed");
  // EVP_MAX_MD_SIZE fits any digest; size then reports the 32 bytes that SHA-256 actually wrote.
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &size) !=
      1)
    detail::ThrowCryptoError("SHA-256 failed");
  digest.resize(size);
  return digest;
}

// Hashes data with SHA-256 and signs the hash with key; for an RSA key, OpenSSL's default padding
// is PKCS#1 v1.5.
std::string SignWithKey(EVP_PKEY* key, std::string_view data) {
  detail::TMdContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
    detail::ThrowCryptoError("signing set-up failed");
  std::size_t size = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  // The first call, with a null buffer, only reports the largest possible signature size. The
  // second call signs and may report fewer bytes, hence the resize.
  if (EVP_DigestSign(context.get(), nullptr, &size, in, data.size()) != 1)
    detail::ThrowCryptoError("signing failed");
  std::string signature(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, in,
                     data.size()) != 1)
    detail::ThrowCryptoError("signing failed");
  signature.resize(size);
  return signature;
}

} // namespace

TSigningIdentity::TSigningIdentity(std::shared_ptr<const TImpl> impl) : FImpl(std::move(impl)) {}

TSigningIdentity TSigningIdentity::FromPkcs12(std::string_view pkcs12, TSecret password) {
  detail::TBio bio = detail::MemoryBio(pkcs12.data(), pkcs12.size());
  detail::TPkcs12 p12(d2i_PKCS12_bio(bio.get(), nullptr));
  // Wiped before throwing, as on every other path out of this function.
  if (!p12) {
    password.Clear();
    detail::ThrowCryptoError("not a PKCS#12 file");
  }
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  STACK_OF(X509)* chain = nullptr;
  bool parsed = Parse(p12.get(), password, &key, &certificate, &chain);
  if (!parsed) {
    // ERR_peek_error reads the earliest queued error without removing it.
    const unsigned long code = ERR_peek_error();
    // A MAC that does not verify means a wrong password: no provider changes that.
    if (ERR_GET_LIB(code) != ERR_LIB_PKCS12 ||
        ERR_GET_REASON(code) != PKCS12_R_MAC_VERIFY_FAILURE) {
      // The first attempt's errors are dropped, so a failed retry is reported with its own reason.
      ERR_clear_error();
      LoadLegacyProvider();
      parsed = Parse(p12.get(), password, &key, &certificate, &chain);
    }
  }
  // Cleared after its last use, so the secret is gone before any of the checks below can throw.
  password.Clear();
  if (!parsed)
    detail::ThrowCryptoError("the PKCS#12 file does not open (wrong password?)");

  // The key and certificate go into owning handles at once, so every throw below frees them.
  auto impl = std::make_shared<TImpl>();
  impl->Key.reset(key);
  impl->Certificate.reset(certificate);
  // chainHolder releases the stack and the references it holds; each certificate gets its own
  // up-reference first, which impl->Chain keeps.
  TX509Stack chainHolder(chain);
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
    X509* item = sk_X509_value(chain, i);
    X509_up_ref(item);
    impl->Chain.emplace_back(item);
  }
  if (!impl->Certificate)
    throw ECryptoError("the PKCS#12 file holds no certificate");
  if (!impl->Key)
    throw ECryptoError("the PKCS#12 file holds no private key");
  // Fails when the key is not the private half of the certificate's public key.
  if (X509_check_private_key(impl->Certificate.get(), impl->Key.get()) != 1) {
    detail::TakeOpenSslReason();
    throw ECryptoError("the private key of the PKCS#12 file does not match its certificate");
  }
  return TSigningIdentity(std::move(impl));
}

std::string TSigningIdentity::SubjectName() const {
  detail::TBio bio(BIO_new(BIO_s_mem()));
  // XN_FLAG_RFC2253 without ASN1_STRFLGS_ESC_MSB writes bytes above 0x7F as they are, so UTF-8
  // names stay readable instead of turning into escapes.
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(FImpl->Certificate.get()), 0,
                                 XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
    detail::ThrowCryptoError("cannot print the certificate's subject");
  char* data = nullptr;
  // The memory BIO's buffer is not NUL-terminated; its length comes from this same call.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string TSigningIdentity::SerialNumber() const {
  // Goes through a BIGNUM because a serial number can be longer than any machine integer.
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get_serialNumber(FImpl->Certificate.get()), nullptr);
  if (!number)
    detail::ThrowCryptoError("cannot read the certificate's serial number");
  // BN_bn2hex writes uppercase digits, with a minus sign in front of a negative number.
  char* hex = BN_bn2hex(number);
  BN_free(number);
  if (!hex)
    detail::ThrowCryptoError("cannot print the certificate's serial number");
  std::string text(hex);
  OPENSSL_free(hex);
  return text;
}

std::string TSigningIdentity::SignDetachedCms(std::span<const std::string_view> parts,
                                              const TTimestampSource& timestamp) const {
  // Built by hand rather than with CMS_final, which always adds a signing-time attribute; a
  // CAdES baseline signature in a PDF must not carry one.
  const unsigned int partial = CMS_PARTIAL | CMS_DETACHED | CMS_BINARY;
  // With CMS_PARTIAL and no signer, CMS_sign only creates an empty SignedData for the code below
  // to finish; CMS_DETACHED keeps the content out.
  detail::TCms cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, partial));
  if (!cms)
    detail::ThrowCryptoError("cannot start a CMS signature");
  // CMS_CADES asks OpenSSL for the ESS signing-certificate-v2 attribute and CMS_NOSMIMECAP leaves
  // out the S/MIME capabilities. The partial flags stop OpenSSL from computing the signature
  // itself.
  CMS_SignerInfo* signer = CMS_add1_signer(cms.get(), FImpl->Certificate.get(), FImpl->Key.get(),
                                           EVP_sha256(), partial | CMS_NOSMIMECAP | CMS_CADES);
  if (signer == nullptr)
    detail::ThrowCryptoError("cannot add the signer to the CMS signature");
  // Each chain certificate goes into the certificates field next to the signer's own.
  for (const detail::TX509& certificate : FImpl->Chain)
    if (CMS_add1_cert(cms.get(), certificate.get()) != 1)
      detail::ThrowCryptoError("cannot add a chain certificate to the CMS signature");

  // The message-digest attribute carries the SHA-256 of the signed bytes.
  const std::string digest = Sha256Of(parts);
  if (CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                  OBJ_nid2obj(NID_pkcs7_data), -1) != 1 ||
      CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING,
                                  digest.data(), static_cast<int>(digest.size())) != 1)
    detail::ThrowCryptoError("cannot add the signed attributes");

  // Signs the sorted SET encoding of the attributes, which a verifier rebuilds from the
  // SignerInfo.
  const std::string signature = SignWithKey(FImpl->Key.get(), SignedAttributesDer(signer));
  if (ASN1_STRING_set(CMS_SignerInfo_get0_signature(signer), signature.data(),
                      static_cast<int>(signature.size())) != 1)
    detail::ThrowCryptoError("cannot store the signature value");
  // An empty TTimestampSource skips the callback entirely.
  if (timestamp) {
    // Added to the SignerInfo before the one encoding: the signature is never read back.
    const std::string token = timestamp(signature);
    // A SEQUENCE value is stored as its whole encoding: the token goes in as it came.
    if (!token.empty() &&
        CMS_unsigned_add1_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                      token.data(), static_cast<int>(token.size())) != 1)
      detail::ThrowCryptoError("cannot add the signature time-stamp");
  }

  // One encoding of the finished structure; i2d allocates the buffer, which is freed once copied.
  unsigned char* der = nullptr;
  const int size = i2d_CMS_ContentInfo(cms.get(), &der);
  if (size <= 0)
    detail::ThrowCryptoError("cannot encode the CMS signature");
  std::string result(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return result;
}

} // namespace scrivana::crypto
