// devcore's HTTP server: the plugins' routes, each for its method and
// template, and devcore's own endpoints under /devcore/v1/ (a prefix no
// plugin route uses):
//
//   GET  /devcore/v1/plugins                      plugins with routes, types, events
//   GET  /devcore/v1/plugins/{name}/openapi.json  a plugin's API as OpenAPI 3.1
//   GET  /devcore/v1/memory                       each plugin's memory statistics
//   GET  /devcore/v1/telemetry                    telemetry the plugins posted
//   GET  /devcore/v1/subscriptions                current event subscriptions
//   POST /devcore/v1/events/{name}                a JSON body, delivered as a host event
//   GET  /devcore/v1/docs                         the API explorer page
#pragma once

#include <memory>
#include <string>

namespace DevCore {

class Core;

class Server {
 public:
  Server(Core& core, int threads);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port (port 0: an ephemeral one). Returns the port, or -1.
  int Bind(const std::string& host, int port);
  // Serves until Stop; call from its own thread.
  void Serve();
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace DevCore
