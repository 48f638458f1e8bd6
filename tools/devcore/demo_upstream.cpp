/*
 * Runs a small HTTPS server on a loopback port and answers GET requests with sample data. Start
 * makes a P-256 key and a self-signed certificate for the given host, keeps the certificate as
 * PEM, and registers one handler for every path. That handler cuts off answers for paths ending in
 * 599 and passes every other path to the static Answer, whose result depends only on the path. The
 * server listens on its own thread until Stop stops it, joins the thread and drops the server; the
 * destructor calls Stop.
 */
#include "demo_upstream.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace DevCore {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

bool AddExtension(X509* certificate, int id, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is passed as both issuer and subject so that extensions such as the "hash"
  // subject key identifier can be computed from the certificate itself.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, id, value);
  if (extension == nullptr) return false;
  // X509_add_ext adds a copy, so the extension is freed here whether or not adding it worked.
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A P-256 key and a self-signed certificate for host, valid from an hour ago
// for 30 days, usable as its own trust anchor.
bool MakeCertificate(const std::string& host, std::unique_ptr<EVP_PKEY, KeyDeleter>& key,
                     std::unique_ptr<X509, CertificateDeleter>& certificate) {
  key.reset(EVP_EC_gen("P-256"));
  certificate.reset(X509_new());
  if (!key || !certificate) return false;
  X509* c = certificate.get();
  // The value 2 means X.509 v3, which the extensions added below require.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), static_cast<long>(std::time(nullptr)));
  // The start is set an hour back so a client whose clock is slightly behind still accepts the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 30L * 24 * 3600);
  X509_set_pubkey(c, key.get());
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("devcore demo"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1,
                             -1, 0);
  // Making the issuer the same name as the subject makes the certificate self-signed.
  X509_set_issuer_name(c, name);
  const std::string alternative = "DNS:" + host;
  // CA:TRUE and keyCertSign let the certificate act as its own trust anchor, and the DNS
  // alternative name is what a client matches against host.
  if (!AddExtension(c, NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(c, NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !AddExtension(c, NID_ext_key_usage, "serverAuth") ||
      !AddExtension(c, NID_subject_alt_name, alternative.c_str()) ||
      !AddExtension(c, NID_subject_key_identifier, "hash")) {
    return false;
  }
  // X509_sign returns the signature length, which is 0 on failure.
  return X509_sign(c, key.get(), EVP_sha256()) > 0;
}

// Returns an empty string if the memory BIO cannot be made or written.
std::string Pem(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string text;
  if (bio != nullptr && PEM_write_bio_X509(bio, certificate) == 1) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    text.assign(data, static_cast<size_t>(size));
  }
  BIO_free(bio);
  return text;
}

// The identifier after prefix when the rest of path is all digits.
bool Identifier(const std::string& path, const char* prefix, uint64_t& id, std::string& digits) {
  const size_t length = std::strlen(prefix);
  // The limit of 20 characters after the prefix is the digit count of the largest uint64_t. For
  // example, "/api/v1/accounts/42" gives digits "42" and id 42, while "/api/v1/accounts/42/x"
  // fails on the '/'.
  if (path.compare(0, length, prefix) != 0 || path.size() == length || path.size() > length + 20) return false;
  digits = path.substr(length);
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  id = std::strtoull(digits.c_str(), nullptr, 10);
  return true;
}

// Indexed by score / 200, and score is below 1000, so the index is always 0 to 4.
const char* const kLevels[] = {"none", "low", "moderate", "high", "severe"};

}  // namespace

struct DemoUpstream::State {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key;
  std::unique_ptr<X509, CertificateDeleter> certificate;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
};

DemoUpstream::DemoUpstream() : state_(std::make_unique<State>()) {}
DemoUpstream::~DemoUpstream() { Stop(); }

void DemoUpstream::Answer(const std::string& path, int& status, std::string& body, std::string& contentType) {
  uint64_t id = 0;
  std::string digits;
  const bool account = Identifier(path, "/api/v1/accounts/", id, digits);
  // Only one prefix can match, so summoner is tried only when the path is not an account.
  const bool summoner = !account && Identifier(path, "/api/v1/summoners/", id, digits);
  contentType = "application/json";
  if (!account && !summoner) {
    status = 404;
    body = "{\"errorCode\":\"RESOURCE_NOT_FOUND\",\"message\":\"No such resource\"}";
    return;
  }
  // Matches the end of the digit string, so both 404 and 1404 take the 404 branch.
  const auto endsWith = [&digits](const char* suffix) {
    const size_t n = std::strlen(suffix);
    return digits.size() >= n && digits.compare(digits.size() - n, n, suffix) == 0;
  };
  if (endsWith("404")) {
    status = 404;
    body = std::string("{\"errorCode\":\"RESOURCE_NOT_FOUND\",\"message\":\"No ") +
           (account ? "account" : "summoner") + " with id " + digits + "\"}";
    return;
  }
  if (endsWith("503")) {
    status = 503;
    contentType = "text/plain";
    body = "Service Unavailable";
    return;
  }
  if (endsWith("204")) {
    status = 204;
    // An empty contentType tells the handler not to set any content.
    contentType.clear();
    body.clear();
    return;
  }
  // A record that depends only on id.
  const uint64_t mix = id * 2654435761u + 12345u;
  const unsigned score = static_cast<unsigned>(mix % 1000);
  const unsigned reports = static_cast<unsigned>((mix >> 10) % 25);
  char text[512];
  if (account) {
    std::snprintf(text, sizeof text,
                  "{\"accountId\":%s,\"score\":%u.%u,\"level\":\"%s\",\"reports\":%u,\"restricted\":%s,"
                  "\"categories\":[{\"name\":\"verbal\",\"count\":%u},{\"name\":\"gameplay\",\"count\":%u}],"
                  "\"updated\":\"2026-01-%02uT12:00:00Z\"}",
                  digits.c_str(), score / 10, score % 10, kLevels[score / 200], reports,
                  score >= 800 ? "true" : "false", reports / 2, reports - reports / 2,
                  static_cast<unsigned>(id % 28 + 1));
  } else {
    // The summoner's accountId is id plus 1000000, and honors comes from the bits of mix above bit
    // 20, modulo 40.
    std::snprintf(text, sizeof text,
                  "{\"summonerId\":%s,\"accountId\":%" PRIu64 ",\"name\":\"Summoner%s\",\"score\":%u.%u,"
                  "\"level\":\"%s\",\"honors\":%u}",
                  digits.c_str(), id + 1000000u, digits.c_str(), score / 10, score % 10, kLevels[score / 200],
                  static_cast<unsigned>((mix >> 20) % 40));
  }
  status = 200;
  body = text;
}

bool DemoUpstream::Start(const std::string& host, std::string& error) {
  if (!MakeCertificate(host, state_->key, state_->certificate)) {
    error = "cannot make the demo certificate for " + host;
    return false;
  }
  certificatePem_ = Pem(state_->certificate.get());
  state_->server = std::make_unique<httplib::SSLServer>(state_->certificate.get(), state_->key.get());
  httplib::SSLServer& server = *state_->server;
  if (!server.is_valid()) {
    error = "cannot set up the demo's TLS server";
    return false;
  }
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(10000);
  // The pattern ".*" sends every GET path to this handler.
  server.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
    // This check runs before Answer and looks at the whole path, so any path ending in 599 is cut
    // off, not only the two lookups.
    if (request.path.size() > 3 && request.path.compare(request.path.size() - 3, 3, "599") == 0) {
      // Promise 64 bytes, send a few, then drop the connection.
      response.set_content_provider(
          64, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write("{\"truncated", 11);
            // Returning false ends the response after 11 of the 64 bytes the length promised, so
            // the client sees a short body.
            return false;
          });
      return;
    }
    int status = 0;
    std::string body, contentType;
    Answer(request.path, status, body, contentType);
    response.status = status;
    if (!contentType.empty()) response.set_content(body, contentType.c_str());
  });
  // Returns the port the system picked, or a value of 0 or below when binding fails.
  port_ = server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    error = "cannot bind the demo upstream to 127.0.0.1";
    return false;
  }
  // The thread holds a reference to the server, so Stop must join it before the server is reset.
  state_->thread = std::thread([&server] { server.listen_after_bind(); });
  return true;
}

void DemoUpstream::Stop() {
  if (state_ && state_->server) {
    // The order matters: stop makes listen return, then the join, then the reset. A joinable
    // std::thread that is destroyed ends the program, and resetting the server first would free it
    // while the thread still uses it.
    state_->server->stop();
    if (state_->thread.joinable()) state_->thread.join();
    state_->server.reset();
  }
}

}  // namespace DevCore
