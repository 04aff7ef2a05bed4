#pragma once
// The TLS side of the direct link: a fresh self-signed certificate per endpoint and the GnuTLS
// sessions of both roles. TLS only encrypts the QUIC transport here: the connecting side checks
// no certificate (the session handshake over the link authenticates the peer), but GnuTLS still
// makes the accepting side prove it holds the key of the certificate it sent.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "core/bytes.h"
#include "core/error/result.h"

namespace vantoria_core::p2p {

inline constexpr std::string_view kQuicServerName = "vantoria.p2p";
inline constexpr std::string_view kQuicAlpn = "vantoria/1";

// An ECDSA P-256 certificate signed with its own key (SHA-256), with one DNS name; the key as
// PKCS#8 DER, wiped when the record goes.
struct SelfSignedCertificate {
  SelfSignedCertificate() = default;
  SelfSignedCertificate(SelfSignedCertificate&&) = default;
  SelfSignedCertificate& operator=(SelfSignedCertificate&&) = default;
  ~SelfSignedCertificate();

  Bytes certificate_der;
  Bytes private_key_der;
};

struct CertificateOptions {
  std::string dns_name{kQuicServerName};
  // Absent: valid for years to come.
  std::optional<std::chrono::system_clock::time_point> expires;
};

// P2p with GnuTLS's text when generation fails.
Result<SelfSignedCertificate> make_self_signed_certificate(const CertificateOptions& options = {});

namespace detail {

// GnuTLS certificate credentials: with the endpoint's certificate and key for accepting, empty
// for connecting (no trust store: nothing is verified).
class TlsCredentials {
 public:
  static Result<std::shared_ptr<TlsCredentials>> for_endpoint(const SelfSignedCertificate& certificate);
  ~TlsCredentials();
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;

  gnutls_certificate_credentials_t accepting() const { return accepting_; }
  gnutls_certificate_credentials_t connecting() const { return connecting_; }

 private:
  TlsCredentials() = default;
  gnutls_certificate_credentials_t accepting_ = nullptr;
  gnutls_certificate_credentials_t connecting_ = nullptr;
};

// A GnuTLS session wired to a QUIC connection through `conn_ref` (which must outlive it):
// TLS 1.3 only, ALPN "vantoria/1" (mandatory), the server name "vantoria.p2p" when connecting.
class TlsSession {
 public:
  static Result<std::unique_ptr<TlsSession>> make(bool accepting, const TlsCredentials& credentials,
                                                  ngtcp2_crypto_conn_ref* conn_ref);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  gnutls_session_t native() const { return session_; }

 private:
  TlsSession() = default;
  gnutls_session_t session_ = nullptr;
};

}  // namespace detail
}  // namespace vantoria_core::p2p
