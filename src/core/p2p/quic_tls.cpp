#include "core/p2p/quic_tls.h"

#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>

#include <ctime>

namespace vantoria_core::p2p {

namespace {

// TLS 1.3 alone (QUIC carries no other), without the middlebox compatibility mode.
constexpr const char* kPriorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:"
    "%DISABLE_TLS13_COMPAT_MODE";

CoreError tls_error(std::string_view what, int code) {
  return CoreError::p2p(std::string(what) + ": " + gnutls_strerror(code));
}

struct PrivateKeyFree {
  void operator()(gnutls_x509_privkey_t key) const { gnutls_x509_privkey_deinit(key); }
};
struct CertificateFree {
  void operator()(gnutls_x509_crt_t crt) const { gnutls_x509_crt_deinit(crt); }
};
using PrivateKey = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, PrivateKeyFree>;
using Certificate = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, CertificateFree>;

// Takes a GnuTLS-allocated buffer into Bytes, wiping and freeing the original.
Bytes take_datum(gnutls_datum_t& datum) {
  Bytes bytes(datum.data, datum.data + datum.size);
  sodium_memzero(datum.data, datum.size);
  gnutls_free(datum.data);
  datum = {};
  return bytes;
}

gnutls_datum_t datum_of(const Bytes& bytes) {
  return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

// Fills the certificate's fields; the first GnuTLS failure is returned.
int fill_certificate(gnutls_x509_crt_t crt, gnutls_x509_privkey_t key, const CertificateOptions& options) {
  std::array<uint8_t, 16> serial{};
  randombytes_buf(serial.data(), serial.size());
  serial[0] &= 0x7F;  // a positive number
  const time_t now = std::time(nullptr);
  const time_t expires = options.expires ? std::chrono::system_clock::to_time_t(*options.expires)
                                         : now + time_t{10} * 365 * 24 * 3600;
  int rv = gnutls_x509_crt_set_version(crt, 3);
  if (rv == 0) rv = gnutls_x509_crt_set_serial(crt, serial.data(), serial.size());
  if (rv == 0) rv = gnutls_x509_crt_set_activation_time(crt, std::min(now - 3600, expires - 1));
  if (rv == 0) rv = gnutls_x509_crt_set_expiration_time(crt, expires);
  if (rv == 0) {
    rv = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, options.dns_name.data(),
                                       static_cast<unsigned>(options.dns_name.size()));
  }
  if (rv == 0) {
    rv = gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, options.dns_name.data(),
                                              static_cast<unsigned>(options.dns_name.size()), GNUTLS_FSAN_SET);
  }
  if (rv == 0) rv = gnutls_x509_crt_set_key(crt, key);
  if (rv == 0) rv = gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0);
  return rv;
}

}  // namespace

SelfSignedCertificate::~SelfSignedCertificate() {
  if (!private_key_der.empty()) sodium_memzero(private_key_der.data(), private_key_der.size());
}

Result<SelfSignedCertificate> make_self_signed_certificate(const CertificateOptions& options) {
  gnutls_x509_privkey_t raw_key = nullptr;
  int rv = gnutls_x509_privkey_init(&raw_key);
  if (rv < 0) return tls_error("certificado", rv);
  PrivateKey key(raw_key);
  rv = gnutls_x509_privkey_generate(key.get(), GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
  if (rv < 0) return tls_error("certificado", rv);

  gnutls_x509_crt_t raw_crt = nullptr;
  rv = gnutls_x509_crt_init(&raw_crt);
  if (rv < 0) return tls_error("certificado", rv);
  Certificate crt(raw_crt);
  rv = fill_certificate(crt.get(), key.get(), options);
  if (rv < 0) return tls_error("certificado", rv);

  SelfSignedCertificate out;
  gnutls_datum_t der{};
  rv = gnutls_x509_crt_export2(crt.get(), GNUTLS_X509_FMT_DER, &der);
  if (rv < 0) return tls_error("certificado", rv);
  out.certificate_der = take_datum(der);
  rv = gnutls_x509_privkey_export2_pkcs8(key.get(), GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &der);
  if (rv < 0) return tls_error("certificado", rv);
  out.private_key_der = take_datum(der);
  return out;
}

namespace detail {

Result<std::shared_ptr<TlsCredentials>> TlsCredentials::for_endpoint(const SelfSignedCertificate& certificate) {
  std::shared_ptr<TlsCredentials> credentials(new TlsCredentials());
  int rv = gnutls_certificate_allocate_credentials(&credentials->accepting_);
  if (rv < 0) return tls_error("configuração TLS", rv);
  const gnutls_datum_t cert = datum_of(certificate.certificate_der);
  const gnutls_datum_t key = datum_of(certificate.private_key_der);
  rv = gnutls_certificate_set_x509_key_mem2(credentials->accepting_, &cert, &key, GNUTLS_X509_FMT_DER, nullptr,
                                            GNUTLS_PKCS_PLAIN);
  if (rv < 0) return tls_error("configuração TLS", rv);
  // No trust store and no verify function: the connecting side accepts any certificate.
  rv = gnutls_certificate_allocate_credentials(&credentials->connecting_);
  if (rv < 0) return tls_error("configuração TLS", rv);
  return credentials;
}

TlsCredentials::~TlsCredentials() {
  if (accepting_ != nullptr) gnutls_certificate_free_credentials(accepting_);
  if (connecting_ != nullptr) gnutls_certificate_free_credentials(connecting_);
}

Result<std::unique_ptr<TlsSession>> TlsSession::make(bool accepting, const TlsCredentials& credentials,
                                                     ngtcp2_crypto_conn_ref* conn_ref) {
  std::unique_ptr<TlsSession> tls(new TlsSession());
  const unsigned flags = (accepting ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA;
  int rv = gnutls_init(&tls->session_, flags);
  if (rv < 0) return tls_error("sessão TLS", rv);
  const int configured = accepting ? ngtcp2_crypto_gnutls_configure_server_session(tls->session_)
                                   : ngtcp2_crypto_gnutls_configure_client_session(tls->session_);
  if (configured != 0) return CoreError::p2p("sessão TLS: ligação com QUIC falhou");
  gnutls_session_set_ptr(tls->session_, conn_ref);
  rv = gnutls_priority_set_direct(tls->session_, kPriorities, nullptr);
  if (rv < 0) return tls_error("sessão TLS", rv);
  rv = gnutls_credentials_set(tls->session_, GNUTLS_CRD_CERTIFICATE,
                              accepting ? credentials.accepting() : credentials.connecting());
  if (rv < 0) return tls_error("sessão TLS", rv);
  const gnutls_datum_t alpn = {reinterpret_cast<unsigned char*>(const_cast<char*>(kQuicAlpn.data())),
                               static_cast<unsigned>(kQuicAlpn.size())};
  rv = gnutls_alpn_set_protocols(tls->session_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  if (rv < 0) return tls_error("sessão TLS", rv);
  if (!accepting) {
    rv = gnutls_server_name_set(tls->session_, GNUTLS_NAME_DNS, kQuicServerName.data(), kQuicServerName.size());
    if (rv < 0) return tls_error("sessão TLS", rv);
  }
  return tls;
}

TlsSession::~TlsSession() {
  if (session_ != nullptr) gnutls_deinit(session_);
}

}  // namespace detail
}  // namespace vantoria_core::p2p
