// devcore's outgoing HTTP exchanges (HostApi entry 1) through libcurl: real
// HTTPS with certificate verification, redirects not followed, bounded by a
// connect and a total timeout.
#pragma once

#include <string>
#include <vector>

#include "plugin/abi.h"

namespace DevCore {

struct OutgoingOptions {
  long connectTimeoutMs = 5000;
  long totalTimeoutMs = 30000;
  // curl's "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries: the named
  // host and port are reached at another address, with the certificate
  // still checked against the named host.
  std::vector<std::string> connectTo;
  std::string caFile;  // a CA bundle to trust instead of the system's; "" for the system's
  std::string caPem;   // a PEM certificate to trust instead of the system's; wins over caFile
};

// Once, before any exchange and before threads start; false when libcurl
// cannot be set up.
bool InitializeOutgoing();
void FinishOutgoing();

// Performs request and fills response (which the plugin zeroed): error 0
// with status, headers and body when the exchange completed (whatever the
// status); error 2 with curl's message as the body for a timeout, 1 for any
// other failure. Every pointer in the response is devcore's until the
// plugin calls the record's release function, which frees it all. Safe
// from any number of threads. Method codes without a name (0 and 8) send a
// GET; HEAD asks for no body.
uint32_t SendOutgoing(const OutgoingOptions& options, Zarn::HostHttpResponse* response,
                      const Zarn::HostHttpRequest* request);

// Exchanges whose response the plugin has not released yet.
size_t OutgoingUnreleased();

}  // namespace DevCore
