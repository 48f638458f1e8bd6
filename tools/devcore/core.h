// devcore's core: the plugins it loaded, the host function table each of
// them calls, and what they handed over (routes, descriptions, logs,
// subscriptions, telemetry). The HTTP server (server.cpp) turns requests
// into calls of this class.
//
// Threads: route calls, statistics and event deliveries may come from any
// number of server threads at once. The plugin list (its length, each
// plugin's name and file) is fixed once loading is done. A reload replaces
// what a plugin's library provides (entries, context, description, routes)
// behind the plugin's gate: every use of the library enters the gate, and a
// reload closes it, waits until the uses in flight have left, swaps the
// library and opens it again. Everything else that changes is guarded by
// the core's mutexes, which are never held while a plugin runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "binding/host_description.h"
#include "live_stats.h"
#include "outgoing_http.h"
#include "plugin/abi.h"
#include "plugin_files.h"
#include "remoting/host_routes.h"

namespace DevCore {

class Core;

// One route of a loaded plugin, read from its route record.
struct Route {
  size_t plugin = 0;  // index into Core::plugins()
  uint64_t generation = 0;  // the plugin's library this route belongs to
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

  // Whether the library may be used, and how many uses are in flight.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;      // a reload is under way: no new uses
    bool loaded = false;      // false when no library is loaded (a reload failed twice)
    uint64_t generation = 0;  // one more for each library loaded
    int inFlight = 0;
    std::string version;      // the loaded library's "major.minor.patch"
  };

  std::string file;      // as named on the command line
  std::string loadedFrom;  // the private copy the library was opened from
  FileSignature signature;  // of file when it was copied
  void* library = nullptr;
  std::string name;  // the short name from the load record
  uint32_t version[3] = {0, 0, 0};
  const Zarn::PluginEntryTable* entries = nullptr;
  void* context = nullptr;
  const Zarn::HostApiDescriptionBlock* description = nullptr;
  std::unique_ptr<Table> table;
  std::unique_ptr<Gate> gate;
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
  // self: devcore's own program, for trial loads in a child process.
  Core(OutgoingOptions outgoing, std::string self);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // dlopens a private copy of file, calls its export with version, keeps
  // the plugin when the load succeeded. False with a message in error when
  // the library cannot be copied or opened, has no export, or refuses the
  // version. Every later reload offers the same version.
  bool Load(const std::string& file, const uint32_t version[3], std::string& error);
  // Calls every loaded plugin's Initialize with its host context and reads
  // its routes. False with a message when one refuses.
  bool InitializeAll(std::string& error);
  // Stops the background threads, then calls Shutdown of every initialized
  // plugin, in reverse order, and closes the libraries. Safe to call twice.
  void ShutdownAll();

  // Starts the once-a-second sampling of the plugins for the dashboard and,
  // with watch, the watching of the plugins' files: a file replaced on disk
  // (and then unchanged for a moment) is reloaded.
  void StartBackground(bool watch);

  const std::vector<LoadedPlugin>& plugins() const noexcept { return plugins_; }
  // The routes now, as a copy.
  std::vector<Route> RoutesNow() const;

  // Answers request with the route it fits: a 404 answer when none does, a
  // 503 when the route's plugin stays closed for a reload longer than
  // devcore waits. Records the call for the dashboard and the metrics.
  Answer Dispatch(const IncomingRequest& request);

  // Reloads the plugin named name from its file (see Reload). An error
  // answer when there is no such plugin or the new file was refused.
  Answer ReloadByName(const std::string& name);
  // Reloads plugin: a trial load of a private copy of its file in a child
  // process; then new calls wait, the calls in flight finish, the old
  // library is shut down and closed, and the copy is loaded, initialized
  // and its routes published. True with what changed in message; false with
  // the reason when the new file was refused and the old library kept (or,
  // when the new one failed in Initialize, loaded again).
  bool Reload(size_t plugin, std::string& message);

  // Inspection, all JSON.
  std::string DescribePlugins();
  std::string MemoryStatistics();
  std::string Telemetry() const { return live_.TelemetryJson(); }
  std::string Subscriptions() const;
  // The OpenAPI document of the plugin named name; false when there is none.
  bool OpenApi(const std::string& name, std::string& document);
  // The dashboard's data and the metrics.
  std::string Stats() { return live_.StatsJson(Statuses()); }
  std::string Exchanges() const { return live_.ExchangesJson(); }
  bool Exchange(uint64_t id, std::string& out) const { return live_.ExchangeJson(id, out); }
  std::string Metrics() { return live_.Metrics(Statuses()); }
  LiveStats& live() noexcept { return live_; }
  // Delivers a host event of name whose payload is the JSON body to every
  // subscriber of that name; the answer says how many received it.
  Answer DeliverEvent(const std::string& name, std::string_view jsonBody);

  // A line on standard error: time, level, source, message; also kept for
  // the dashboard.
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

  // The route for method and path (without the query): a route of the same
  // method wins over one that accepts any. False when none fits.
  bool FindRoute(std::string_view method, std::string_view path, Route& found) const;
  // Calls route with request and turns the response record into an answer.
  Answer CallRoute(const Route& route, const IncomingRequest& request);

  // Enters plugin's gate: waits up to waitMs while it is closed. False when
  // it stays closed or no library is loaded; true with the library's
  // generation in *generation (when not null). Every true is followed by
  // one Leave.
  bool Enter(size_t plugin, int waitMs, uint64_t* generation = nullptr);
  void Leave(size_t plugin);

  // Takes an opened library (from the private copy loadedFrom) into plugins_[index].
  void Adopt(size_t index, const OpenedPlugin& opened, const std::string& loadedFrom);
  // Initialize and the routes of plugins_[index]; false with a message when
  // it does not report ready (then it is shut down and closed again).
  bool Start(size_t index, std::string& error);
  // Shutdown, the plugin's subscriptions dropped (and its routes, with
  // dropRoutes), the library closed.
  void Stop(size_t index, bool dropRoutes);
  void DropRoutes(size_t index);
  void ReadRoutes(size_t plugin);
  std::vector<PluginStatus> Statuses();
  void Sample();
  void Watch();

  OutgoingOptions outgoing_;
  std::string self_;
  uint32_t version_[3] = {0, 0, 0};
  PrivateCopies copies_;
  std::vector<LoadedPlugin> plugins_;
  mutable std::shared_mutex routesMutex_;  // guards routes_
  std::vector<Route> routes_;
  mutable std::mutex mutex_;  // guards subscriptions_
  std::vector<Subscription> subscriptions_;
  mutable std::mutex logMutex_;
  mutable LiveStats live_;
  std::mutex reloadMutex_;  // one reload at a time
  // The background threads and their stop signal.
  std::mutex backgroundMutex_;
  std::condition_variable backgroundStop_;
  bool stopping_ = false;
  std::vector<std::thread> background_;
};

}  // namespace DevCore
