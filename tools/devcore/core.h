// devcore's core: the plugins it loaded, the host function table each of
// them calls, and what they handed over (routes, descriptions, logs,
// subscriptions, telemetry). The HTTP server (server.cpp) turns requests
// into calls of this class.
//
// Threads: route calls, statistics and event deliveries may come from any
// number of server threads at once. The plugin list is fixed once loading is
// done; everything that changes later is guarded by the core's mutex, which
// is never held while a plugin runs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "binding/host_description.h"
#include "outgoing_http.h"
#include "plugin/abi.h"
#include "remoting/host_routes.h"

namespace DevCore {

class Core;

// One route of a loaded plugin, read from its route record.
struct Route {
  size_t plugin = 0;  // index into Core::plugins()
  int32_t method = 0;  // HttpMethod code; 0 accepts any method
  std::string path;    // the template, e.g. "/a/v1/items/{id}"
  const void* userData = nullptr;
  Zarn::HostRouteCallback callback = nullptr;
  std::string customMethod;  // for method 8
};

// One loaded plugin as the core sees it.
struct LoadedPlugin {
  // The host table this plugin calls: the table first, so a table pointer
  // finds its plugin again.
  struct Table {
    Zarn::HostApi api;
    Core* core;
    size_t plugin;
    // What Initialize receives; the plugin keeps its address until
    // Shutdown returns, so it lives here, not in the moving plugin list.
    Zarn::HostContext context;
  };

  std::string file;
  void* library = nullptr;
  std::string name;  // the short name from the load record
  uint32_t version[3] = {0, 0, 0};
  const Zarn::PluginEntryTable* entries = nullptr;
  void* context = nullptr;
  const Zarn::HostApiDescriptionBlock* description = nullptr;
  std::unique_ptr<Table> table;
  bool initialized = false;
  bool shutDown = false;

  std::string VersionText() const;  // "major.minor.patch"
};

// JSON answers name their charset. (The HTTP library compresses a bare
// "application/json" with brotli at its slowest setting for every client
// that accepts it, which costs far more than the answer.)
constexpr char kJsonContentType[] = "application/json; charset=utf-8";

// An answer for the HTTP server.
struct Answer {
  int status = 200;
  std::string contentType = kJsonContentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// An incoming request, as the server read it.
struct IncomingRequest {
  std::string method;       // "GET", ...
  std::string target;       // the path with its query string, as sent
  std::string path;         // the decoded path without the query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
};

struct TelemetryEvent {
  std::string plugin;
  std::string name;
  std::string payloadJson;
  int64_t receivedMs = 0;  // milliseconds since the epoch
};

struct Subscription {
  std::string name;
  size_t plugin = 0;
  uint32_t pluginHandle = 0;
  Zarn::HostEventCallback callback = nullptr;
  void* userData = nullptr;
  uint32_t flag = 0;
};

class Core {
 public:
  explicit Core(OutgoingOptions outgoing);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // dlopens file, calls its export with version, keeps the plugin when the
  // load succeeded. False with a message in error when the library cannot be
  // opened, has no export, or refuses the version.
  bool Load(const std::string& file, const uint32_t version[3], std::string& error);
  // Calls every loaded plugin's Initialize with its host context and reads
  // its routes. False with a message when one refuses.
  bool InitializeAll(std::string& error);
  // Calls Shutdown of every initialized plugin, in reverse order, then
  // closes the libraries. Safe to call twice.
  void ShutdownAll();

  const std::vector<LoadedPlugin>& plugins() const noexcept { return plugins_; }
  const std::vector<Route>& routes() const noexcept { return routes_; }

  // The route for method and path (without the query), or null: a route of
  // the same method wins over one that accepts any.
  const Route* FindRoute(std::string_view method, std::string_view path) const;
  // Calls route with request and turns the response record into an answer.
  Answer CallRoute(const Route& route, const IncomingRequest& request);

  // Inspection, all JSON.
  std::string DescribePlugins() const;
  std::string MemoryStatistics() const;
  std::string Telemetry() const;
  std::string Subscriptions() const;
  // Delivers a host event of name whose payload is the JSON body to every
  // subscriber of that name; the answer says how many received it.
  Answer DeliverEvent(const std::string& name, std::string_view jsonBody);

  // A line on standard error: time, level, source, message.
  void LogLine(int32_t level, std::string_view source, std::string_view message) const;

  // Whether the Core's answers are errors made by devcore itself: a JSON
  // object {"status": S, "message": M}.
  static Answer ErrorAnswer(int status, std::string_view message);

 private:
  // The host functions, one table per plugin.
  static uint32_t PLUGIN_CALL OnCallApi(Zarn::HostApi* self, Zarn::HostApiResponse* response,
                                        const Zarn::HostApiRequest* request);
  static uint32_t PLUGIN_CALL OnSendHttpRequest(Zarn::HostApi* self, Zarn::HostHttpResponse* response,
                                                const Zarn::HostHttpRequest* request);
  static uint32_t PLUGIN_CALL OnSubscribe(Zarn::HostApi* self, const char* eventName, uint32_t pluginHandle,
                                          Zarn::HostEventCallback callback, void* userData, uint32_t flag);
  static uint32_t PLUGIN_CALL OnUnsubscribe(Zarn::HostApi* self, const char* eventName, uint32_t pluginHandle);
  static void PLUGIN_CALL OnLog(Zarn::HostApi* self, int32_t level, const char* message);

  void ReadRoutes(size_t plugin);

  OutgoingOptions outgoing_;
  std::vector<LoadedPlugin> plugins_;
  std::vector<Route> routes_;
  mutable std::mutex mutex_;  // guards what follows
  std::vector<Subscription> subscriptions_;
  std::vector<TelemetryEvent> telemetry_;
  int32_t nextRequestId_ = 1;
  mutable std::mutex logMutex_;
};

}  // namespace DevCore
