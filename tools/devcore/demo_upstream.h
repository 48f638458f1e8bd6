// The demo's stand-in for the behaviour service: an HTTPS server on an
// ephemeral loopback port with a certificate made at start-up for the
// plugin's upstream host name, answering the two lookups with
// deterministic sample JSON.
//
//   GET /api/v1/accounts/{id}   and   GET /api/v1/summoners/{id}
//     id ending in 404: 404 with a JSON error
//     id ending in 503: 503 with a plain-text body
//     id ending in 204: 204 without a body
//     id ending in 599: a 200 whose connection closes before the body is
//                       complete (a transport failure for the client)
//     any other number: 200 with a sample record derived from id
//     anything else: 404 with a JSON error
#pragma once

#include <memory>
#include <string>

namespace DevCore {

class DemoUpstream {
 public:
  DemoUpstream();
  ~DemoUpstream();
  DemoUpstream(const DemoUpstream&) = delete;
  DemoUpstream& operator=(const DemoUpstream&) = delete;

  // Makes the certificate for host and starts serving on 127.0.0.1. False
  // with a message in error when either fails.
  bool Start(const std::string& host, std::string& error);
  void Stop();

  int port() const noexcept { return port_; }
  // The self-signed certificate, PEM: what a client must trust to reach it.
  const std::string& certificatePem() const noexcept { return certificatePem_; }

  // The sample answers, also used by the tests: status and body for a path.
  static void Answer(const std::string& path, int& status, std::string& body, std::string& contentType);

 private:
  struct State;
  std::unique_ptr<State> state_;
  int port_ = 0;
  std::string certificatePem_;
};

}  // namespace DevCore
