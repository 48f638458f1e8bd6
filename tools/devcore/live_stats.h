// What devcore records while it serves, for the dashboard, its JSON
// endpoints and the metrics: every route call (count, status, latency), the
// upstream exchanges a call made through SendHttpRequest, the last calls
// with their bodies, the plugins' memory sampled once a second, host events
// delivered, telemetry and log lines. Each second a tick collects what
// changed into one message for the dashboards' event streams.
//
// Threads: every member may be called from any thread; one mutex guards the
// records and is held only while they change or are written out, never
// while a plugin runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace DevCore {

// One outgoing exchange a plugin made, as the core performed it.
struct UpstreamExchange {
  std::string method;
  std::string url;
  int32_t status = 0;   // the HTTP status when error is 0
  int32_t error = 0;    // the response record's error: 0 done, else failed (2: timed out)
  double durationMs = 0;
  uint64_t bodyBytes = 0;  // the whole body's size
  std::string body;        // its first kKeptBodyBytes bytes at most
};

// One route call with what the dashboard shows of it.
struct CallRecord {
  int64_t timeMs = 0;  // when the call arrived, milliseconds since the epoch
  std::string plugin;
  std::string method;
  std::string target;  // the path with its query, as sent
  std::string route;   // the route's template
  int status = 0;
  double durationMs = 0;
  // The bodies' first kKeptBodyBytes bytes at most, and their sizes. They
  // are made into text only when they are shown (see KeptBody).
  std::string requestContentType;
  std::string requestBody;
  uint64_t requestBytes = 0;
  std::string responseContentType;
  std::string responseBody;
  uint64_t responseBytes = 0;
  std::vector<UpstreamExchange> upstream;
};

// What one plugin's slot looks like at a tick, from the core.
struct PluginStatus {
  std::string name;
  std::string file;
  std::string version;
  uint64_t generation = 0;  // 1 after the first load, one more per reload
  bool reloading = false;
  bool hasMemory = false;   // false while the plugin cannot be asked
  uint64_t liveBytes = 0, peakBytes = 0, peakBlocks = 0;
  uint64_t bytesAllocated = 0, allocations = 0, bytesFreed = 0, frees = 0;
  std::vector<std::string> subscriptions;  // event names it is subscribed to
  std::vector<std::pair<std::string, std::string>> routes;  // method and template of each route
};

// Bodies longer than this keep their first bytes only.
constexpr size_t kKeptBodyBytes = 64 * 1024;

// The first kKeptBodyBytes bytes of body at most, as the records keep it.
inline std::string_view KeptPart(std::string_view body) { return body.substr(0, kKeptBodyBytes); }

// A kept part of a body of totalBytes as JSON-safe text: cut at a character
// boundary when the body was longer (with a note of its size), or a note
// instead of bytes that are not UTF-8 text.
std::string KeptBody(std::string_view kept, uint64_t totalBytes);

class LiveStats {
 public:
  LiveStats();
  ~LiveStats();
  LiveStats(const LiveStats&) = delete;
  LiveStats& operator=(const LiveStats&) = delete;

  // A finished route call of plugin/method/route.
  void RecordCall(CallRecord call);
  // An upstream exchange made outside a route call (during Initialize or an
  // event); counted for the metrics and listed as an exchange of its own.
  void RecordLooseUpstream(const std::string& plugin, UpstreamExchange exchange);
  void RecordLog(int64_t timeMs, const char* level, std::string_view source, std::string_view message);
  void RecordEvent(int64_t timeMs, const std::string& name, std::string_view payloadJson,
                   const std::vector<std::string>& receivers);
  void RecordTelemetry(int64_t timeMs, const std::string& plugin, const std::string& name,
                       const std::string& payloadJson);
  // A reload's outcome, shown with the plugin until the next one.
  void RecordReload(const std::string& plugin, int64_t timeMs, bool ok, const std::string& message);

  // Once a second: the plugins' state and memory at timeMs. Adds the
  // memory sample and makes the tick message for the streams.
  void Tick(int64_t timeMs, const std::vector<PluginStatus>& plugins);

  // JSON: the whole state (GET /devcore/v1/stats), the last calls newest
  // first without bodies (GET /devcore/v1/exchanges), one call with its
  // bodies (false when it is no longer kept), the telemetry.
  std::string StatsJson(const std::vector<PluginStatus>& plugins) const;
  std::string ExchangesJson() const;
  bool ExchangeJson(uint64_t id, std::string& out) const;
  std::string TelemetryJson() const;
  // The Prometheus text exposition of the counters, histograms and the
  // memory gauges in plugins.
  std::string Metrics(const std::vector<PluginStatus>& plugins) const;

  // Where one client of the event stream is.
  struct StreamCursor {
    bool started = false;
    uint64_t lastTick = 0;  // the last tick it received
  };
  // The event stream: a new client gets the reconnection delay; then each
  // call waits up to waitMs for a tick newer than the cursor's and appends
  // the server-sent events to out (a comment when none came, a "resync"
  // event when the client fell more than the kept ticks behind). False once
  // the streams are closed.
  bool NextStreamChunk(StreamCursor& cursor, std::string& out, int waitMs);
  void CloseStreams();

 private:
  struct State;
  std::unique_ptr<State> state_;
  mutable std::mutex mutex_;
  std::condition_variable ticked_;
};

}  // namespace DevCore
