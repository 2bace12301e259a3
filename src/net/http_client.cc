/*
 * Runs each request on a fresh curl easy handle, driven through a multi handle by a polling loop
 * that checks the call's cancel signal and deadline between waits. The body, header, progress and
 * TLS callbacks all share the Transfer on Do's stack and write the response, the stop reason and
 * any sink or chain-check error into it. On failure that Transfer and curl's code go to
 * TransferError, which builds the error text.
 */
#include "net/http_client.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "base/env.h"
#include "base/strings.h"
#include "net/curl_api.h"
#include "net/transfer.h"

namespace zentu::net {
namespace {

// Bounds on what a server may make us keep besides the body.
constexpr size_t kMaxHeaderBytes = 64 << 10;
// Header lines past either bound are dropped, not reported.
constexpr size_t kMaxHeaders = 100;
constexpr long kMaxRedirects = 10;
// How often the wait loop looks at the cancel signal when nothing arrives.
constexpr int kPollMillis = 50;

// These call through Curl(), so handles are made only after LoadCurl has succeeded, which Do
// checks first.
struct EasyDeleter {
  void operator()(CURL* e) const { Curl().easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { Curl().multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { Curl().slist_free_all(l); }
};

// Any return other than the chunk's length makes curl end the transfer with a write error.
// Example: maxBody 100, received 90, a 30-byte chunk: room 10, take 10, truncated set, 0 returned.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->checkStop() != Stop::None) return 0;
  const int64_t room = std::max<int64_t>(0, t->req->maxBody - t->resp.received);
  const size_t take = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(len)));
  if (!t->req->sink) {
    t->resp.body.append(data, take);
  } else if (take > 0) {
    if (Status st = t->req->sink(std::string_view(data, take)); !st) {
      t->sinkError = st.error();
      return 0;
    }
  }
  t->resp.received += static_cast<int64_t>(take);
  if (t->req->progress) {
    // Stays -1 when the length is unknown or cannot be read.
    curl_off_t total = -1;
    Curl().easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    t->req->progress(t->resp.received, total);
  }
  if (take < len) {
    // Past the cap: stop reading. The short count ends the transfer; Do reports success.
    t->resp.truncated = true;
    return 0;
  }
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new answer (after a redirect or a proxy's CONNECT): only the last one's headers count.
    t->resp.headers.clear();
    t->headerBytes = 0;
    return len;
  }
  size_t colon = line.find(':');
  // Lines without a colon or with an empty name, such as the blank line that ends the headers, are
  // passed over.
  if (colon == std::string_view::npos || colon == 0) return len;
  // Dropped lines are counted too, so once 64 KiB is reached every later header of this answer is
  // dropped.
  t->headerBytes += len;
  if (t->resp.headers.size() < kMaxHeaders && t->headerBytes <= kMaxHeaderBytes)
    t->resp.headers.emplace_back(ToLowerASCII(TrimSpace(line.substr(0, colon))), std::string(TrimSpace(line.substr(colon + 1))));
  return len;
}

// A non-zero return makes curl abort the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->checkStop() == Stop::None ? 0 : 1;
}

// Replaces OpenSSL's chain verification for this connection: the ordinary verification first,
// then the client's own check of the presented certificates.
int verifyChain(X509_STORE_CTX* store, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // A failure of the ordinary verification is passed through unchanged, and the client's check
  // does not run.
  int ok = X509_verify_cert(store);
  if (ok <= 0) return ok;
  std::vector<std::string> presented;
  STACK_OF(X509)* sk = X509_STORE_CTX_get0_untrusted(store);
  for (int i = 0; sk && i < sk_X509_num(sk); ++i) {
    unsigned char* der = nullptr;
    int len = i2d_X509(sk_X509_value(sk, i), &der);
    if (len > 0) presented.emplace_back(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
  }
  Status st = (*t->chainCheck)(presented);
  if (st.ok()) return 1;
  t->chainError = st.error().text();
  // The text kept in chainError is what the request's error reports, ahead of curl's handshake
  // code.
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

CURLcode onSSLContext(CURL*, void* sslctx, void* user) {
  // user is the Transfer that Do sets as CURLOPT_SSL_CTX_DATA.
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslctx), verifyChain, user);
  return CURLE_OK;
}

}  // namespace

std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFoldASCII(k, name)) return v;
  return "";
}

Client::Client(ClientOptions opts) : opts_(std::move(opts)) {}

Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  if (auto loaded = LoadCurl(); !loaded) return loaded.error();
  Transfer t;
  t.req = &req;
  t.ctx = &ctx;
  // Points into this client's options, which outlive the call.
  t.chainCheck = opts_.chainCheck ? &opts_.chainCheck : nullptr;

  // The nearer of the client's limit and the call's deadline bounds curl itself as well.
  auto limit = opts_.timeout;
  // Example: a 30 s timeout and a deadline 5 s away give a 5000 ms limit with deadlineBinds set,
  // so a curl timeout is reported as the deadline.
  if (ctx.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.deadline - std::chrono::steady_clock::now());
    if (left < limit) {
      limit = left;
      t.deadlineBinds = true;
    }
  }

  std::unique_ptr<CURL, EasyDeleter> easy(Curl().easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(Curl().multi_init());
  if (!easy || !multi) return Error("http: cannot start a transfer");
  CURL* e = easy.get();
  t.easy = e;
  // A deadline already passed or a stop already raised ends the call before curl is set up; when
  // no stop is recorded, the reason given is the deadline.
  if (limit.count() <= 0 || t.checkStop() != Stop::None) {
    if (t.stop == Stop::None) t.stop = Stop::Deadline;
    return TransferError(t, CURLE_ABORTED_BY_CALLBACK, nullptr, opts_.timeout);
  }

  // curl writes its detailed message here; when it stays empty, curl's generic text for the code
  // is used.
  char errbuf[CURL_ERROR_SIZE] = {};
  Curl().easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  Curl().easy_setopt(e, CURLOPT_URL, req.url.c_str());
  // Keeps curl from using signals, which it would otherwise use for timeouts.
  Curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  Curl().easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  Curl().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  Curl().easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  Curl().easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  Curl().easy_setopt(e, CURLOPT_USERAGENT, "zentu-cli");
  // An empty proxy makes curl use none, environment variables included.
  if (!opts_.useProxy) Curl().easy_setopt(e, CURLOPT_PROXY, "");
  // Debian's libcurl ignores these variables on its own; other programs honour them.
  if (std::string f = Getenv("SSL_CERT_FILE"); !f.empty()) Curl().easy_setopt(e, CURLOPT_CAINFO, f.c_str());
  if (std::string d = Getenv("SSL_CERT_DIR"); !d.empty()) Curl().easy_setopt(e, CURLOPT_CAPATH, d.c_str());
  if (t.chainCheck) {
    Curl().easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
    Curl().easy_setopt(e, CURLOPT_SSL_CTX_DATA, &t);
    // Without session reuse, every handshake runs verifyChain.
    Curl().easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  }

  if (req.method == "GET") {
    Curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    Curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    // Other methods are sent by name; POST follows from setting POSTFIELDS.
    if (req.method != "POST") Curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
      Curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      // curl does not copy the body, so it is read from req while the transfer runs.
      Curl().easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    }
  }
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto addHeader = [&](const std::string& line) {
    // slist_append returns the list head. Releasing first keeps reset from freeing the list just
    // extended. A failed append leaves the list as it was and drops the line.
    if (curl_slist* l = Curl().slist_append(headers.get(), line.c_str())) {
      (void)headers.release();
      headers.reset(l);
    }
  };
  addHeader("Expect:");  // no 100-continue round trip before a body
  for (const auto& [k, v] : req.headers) addHeader(k + ": " + v);
  Curl().easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  Curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  Curl().easy_setopt(e, CURLOPT_WRITEDATA, &t);
  Curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  Curl().easy_setopt(e, CURLOPT_HEADERDATA, &t);
  Curl().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
  Curl().easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  Curl().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

  // The multi interface lets the wait loop notice a cancel signal within kPollMillis, even while
  // curl waits for a name, a connection or the first byte.
  Curl().multi_add_handle(multi.get(), e);
  CURLcode code = CURLE_OK;
  for (;;) {
    int running = 0;
    // A multi failure has no per-transfer code, so it is reported as a failed start.
    if (Curl().multi_perform(multi.get(), &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = Curl().multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE) code = msg->data.result;
      break;
    }
    if (t.checkStop() != Stop::None) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    Curl().multi_poll(multi.get(), nullptr, 0, kPollMillis, nullptr);
  }
  // Removed before the handles are freed on return.
  Curl().multi_remove_handle(multi.get(), e);

  // A body cut at its cap ends curl with a write error; that is the cap working, not a failure.
  if (code == CURLE_WRITE_ERROR && t.resp.truncated && !t.sinkError && t.stop == Stop::None) code = CURLE_OK;
  if (code != CURLE_OK) return TransferError(t, code, errbuf, opts_.timeout);

  // Any status, 404 or 500 alike, comes back as a response.
  long status = 0;
  Curl().easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  t.resp.status = static_cast<int>(status);
  const char* effective = nullptr;
  if (Curl().easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) t.resp.url = effective;
  return std::move(t.resp);
}

}  // namespace zentu::net
