#include "client/connect/fetch_cert.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <ctime>
#include <memory>
#include <vector>

#include "base/format.h"
#include "base/host_port.h"
#include "client/connect/net_dial.h"
#include "client/connect/tls_client.h"
#include "client/connect/tlsconf.h"

namespace zentu::client {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void freeStack(STACK_OF(X509) * s) { sk_X509_free(s); }  // the certificates belong to the connection
using StackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeStack>>;

// RFC 2253 with its escaping: control characters and non-ASCII bytes are escaped, so a
// hostile subject cannot drive the terminal it is printed on.
std::string subjectOf(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0, XN_FLAG_RFC2253) < 0) return "";
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : "";
}

SysTime notAfterOf(X509* cert) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) return SysTime{};
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// The chain check a public-CA connection would make: system roots (SSL_CERT_FILE and
// SSL_CERT_DIR are honoured), the other sent certificates as intermediates, server purpose,
// the host name or IP address, the current time.
bool systemValid(X509* leaf, STACK_OF(X509) * sent, const TLSSettings& t) {
  StorePtr store(X509_STORE_new());
  StackPtr intermediates(sk_X509_new_null());
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !intermediates || !ctx || X509_STORE_set_default_paths(store.get()) != 1) return false;
  for (int i = 0; sent && i < sk_X509_num(sent); ++i) {
    X509* c = sk_X509_value(sent, i);
    if (X509_cmp(c, leaf) != 0 && !sk_X509_push(intermediates.get(), c)) return false;
  }
  if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf, intermediates.get()) != 1) return false;
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  int ok = t.ServerIsIP ? X509_VERIFY_PARAM_set1_ip_asc(param, t.ServerName.c_str())
                        : X509_VERIFY_PARAM_set1_host(param, t.ServerName.c_str(), t.ServerName.size());
  return ok == 1 && X509_verify_cert(ctx.get()) == 1;
}

}  // namespace

boost::asio::awaitable<Result<CertInfo>> FetchCert(std::string server, Nanos timeout) {
  auto hp = SplitHostPort(server);
  if (!hp) co_return Errorf("địa chỉ server phải có dạng host:port: %w", hp.error());

  auto sock = co_await DialTCP(server, timeout);
  if (!sock) co_return sock.error();
  // Insecure mode only for the handshake: the certificate is judged below, not by the library.
  Remote probe;
  probe.Server = server;
  probe.Insecure = true;
  const TLSSettings t = TLSConfig(probe);
  auto tls = co_await TLSHandshake(std::move(*sock), t, timeout);
  if (!tls) co_return tls.error();

  SSL* ssl = (*tls)->native_handle();
  X509* leaf = SSL_get0_peer_certificate(ssl);
  if (!leaf) co_return Error(std::string(kNoServerCert));
  CertInfo info;
  info.Fingerprint = FingerprintOf(CertDER(leaf));
  info.Subject = subjectOf(leaf);
  info.NotAfter = notAfterOf(leaf);
  info.SystemValid = systemValid(leaf, SSL_get_peer_cert_chain(ssl), t);
  co_return info;  // the stream goes out of scope here: the server sees the connection end
}

}  // namespace zentu::client
