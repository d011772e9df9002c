// Test certificates for the HTTPS mode, made at run time: a CA, and a server
// certificate for 127.0.0.1 and localhost signed by it.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "servicio/servicio.h"

namespace tovix::dev {

namespace {

// A deleter with the OpenSSL free function fixed in its type, so each unique_ptr below frees its
// object on every way out, including when exigir throws.
template <class T, void (*F)(T*)>
struct Liberar {
  void operator()(T* p) const { F(p); }
};
using Clave = std::unique_ptr<EVP_PKEY, Liberar<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Liberar<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Liberar<BIO, BIO_free_all>>;

void exigir(bool ok, const char* que) {
  if (!ok) throw std::runtime_error(std::string("certificados de prueba: ") + que);
}

Clave clave_nueva() {
  Clave k(EVP_RSA_gen(2048));
  exigir(k != nullptr, "clave RSA");
  return k;
}

// The text in valor is read against cert and emisor: "hash" needs cert's public key already set,
// and "keyid" needs the issuer to have its key identifier. Add the extensions in that order.
void extension(X509* cert, X509* emisor, int nid, const char* valor) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, emisor, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
  exigir(ext != nullptr, "extensión");
  // X509_add_ext stores a copy, so ext still belongs to this function and is freed next.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Fills in what both kinds of certificate share. The issuer, the extensions and the signature are
// left to the caller.
Cert cert_nuevo(EVP_PKEY* clave, const char* nombre) {
  Cert c(X509_new());
  exigir(c != nullptr, "X509_new");
  // The field counts from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(c.get(), 2);
  // Random positive serial, so that two runs never issue the same one.
  BIGNUM* bn = BN_new();
  BN_rand(bn, 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get()));
  BN_free(bn);
  // Starts a day in the past, so a client whose clock runs a little behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 365L * 24 * 3600);
  X509_set_pubkey(c.get(), clave);
  X509_NAME* n = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(n, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tovix desarrollo"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(nombre), -1, -1, 0);
  return c;
}

Cert ca_nueva(EVP_PKEY* clave, const char* nombre) {
  Cert c = cert_nuevo(clave, nombre);
  // Naming itself as issuer is what makes it a root.
  X509_set_issuer_name(c.get(), X509_get_subject_name(c.get()));
  extension(c.get(), c.get(), NID_basic_constraints, "critical,CA:TRUE");
  extension(c.get(), c.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  extension(c.get(), c.get(), NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers all the fields; a change after it would make
  // the certificate invalid.
  exigir(X509_sign(c.get(), clave, EVP_sha256()) > 0, "firma de la CA");
  return c;
}

std::string pem_cert(X509* c) {
  Bio b(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(b.get(), c);
  char* p = nullptr;
  // p points into the BIO's own memory, so the text is copied out before b frees it.
  long n = BIO_get_mem_data(b.get(), &p);
  return std::string(p, static_cast<std::size_t>(n));
}

std::string pem_clave(EVP_PKEY* k) {
  Bio b(BIO_new(BIO_s_mem()));
  // Written without a cipher or password, so the PEM can be loaded as it is.
  PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
  char* p = nullptr;
  long n = BIO_get_mem_data(b.get(), &p);
  return std::string(p, static_cast<std::size_t>(n));
}

}  // namespace

// The CA's private key isn't part of the result and is freed on return, so nothing more can be
// signed by this CA.
Certificados Certificados::generar() {
  Clave clave_ca = clave_nueva();
  Cert ca = ca_nueva(clave_ca.get(), "Tovix desarrollo CA");

  Clave clave = clave_nueva();
  Cert c = cert_nuevo(clave.get(), "127.0.0.1");
  // Must equal the CA's subject, or clients can't link the two certificates.
  X509_set_issuer_name(c.get(), X509_get_subject_name(ca.get()));
  extension(c.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  extension(c.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  extension(c.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  // Clients check the host against this list; an address needs an IP entry, as a DNS one wouldn't
  // match it.
  extension(c.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  extension(c.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  exigir(X509_sign(c.get(), clave_ca.get(), EVP_sha256()) > 0, "firma del servidor");

  return Certificados{pem_cert(ca.get()), pem_cert(c.get()), pem_clave(clave.get())};
}

const Certificados& Certificados::de_prueba() {
  // Made on the first call and kept for the whole process, also with several threads, so key
  // generation is paid for once.
  static const Certificados c = generar();
  return c;
}

// A root that signs none of the certificates made here: a client trusting only this one must
// reject the server.
const std::string& ca_desconocida_pem() {
  static const std::string pem = [] {
    Clave k = clave_nueva();
    Cert ca = ca_nueva(k.get(), "Tovix desconocida CA");
    return pem_cert(ca.get());
  }();
  return pem;
}

}  // namespace tovix::dev
