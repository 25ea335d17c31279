/*
 * Owning smart-pointer types for OpenSSL objects, each freed through its matching OpenSSL free
 * function, plus the memory-BIO helper that the parsers read from.
 */
#pragma once

#include <memory>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace scrivana::crypto::detail {

// A stateless deleter bound at compile time to a free function, so each alias frees through the
// right call and carries no state of its own.
template <auto Free> struct TFreeWith {
  template <class T> void operator()(T* pointer) const { Free(pointer); }
};

using TBio = std::unique_ptr<BIO, TFreeWith<BIO_free>>;
using TPkey = std::unique_ptr<EVP_PKEY, TFreeWith<EVP_PKEY_free>>;
using TPkeyContext = std::unique_ptr<EVP_PKEY_CTX, TFreeWith<EVP_PKEY_CTX_free>>;
using TCipherContext = std::unique_ptr<EVP_CIPHER_CTX, TFreeWith<EVP_CIPHER_CTX_free>>;
using TMdContext = std::unique_ptr<EVP_MD_CTX, TFreeWith<EVP_MD_CTX_free>>;
using TX509 = std::unique_ptr<X509, TFreeWith<X509_free>>;
using TPkcs12 = std::unique_ptr<PKCS12, TFreeWith<PKCS12_free>>;
using TCms = std::unique_ptr<CMS_ContentInfo, TFreeWith<CMS_ContentInfo_free>>;

// A read-only memory BIO over bytes, which must outlive it.
TBio MemoryBio(const void* data, std::size_t size);

} // namespace scrivana::crypto::detail
