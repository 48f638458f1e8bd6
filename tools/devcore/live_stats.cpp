// The records behind the dashboard and the metrics. Latencies go into two
// kinds of buckets: the metrics' fixed Prometheus bounds, counted since
// start, and fine buckets 8 % apart per second of the last minute, from
// which the percentiles are read (to within one bucket).
#include "live_stats.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>

#include "common/json_writer.h"

namespace DevCore {
namespace {

using Zarn::Tools::JsonWriter;

// Each deque below is trimmed from the front once it passes its limit, so the oldest record goes
// first. Ten ticks are kept so a stream client that falls up to ten ticks behind can still be sent
// each one it missed.
constexpr size_t kKeptCalls = 200;
constexpr size_t kKeptLogs = 200;
constexpr size_t kKeptEvents = 100;
constexpr size_t kKeptTelemetry = 1000;
constexpr size_t kKeptTicks = 10;
// Rate slots are indexed by second modulo this span, and memory samples older than it are dropped
// in Tick.
constexpr int64_t kHistorySeconds = 600;  // the memory and rate charts' span
constexpr int64_t kWindowSeconds = 60;    // the percentiles' span

// The metrics' histogram bounds, in seconds; a last bucket takes the rest.
constexpr double kBounds[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
// Fourteen bounds, so each route's histogram has fifteen entries, the last being the +Inf bucket.
constexpr size_t kBoundCount = sizeof kBounds / sizeof kBounds[0];

// Fine bucket b holds durations up to kFineStep^b microseconds: 240
// buckets reach about 100 s.
constexpr size_t kFineBuckets = 240;
const double kFineStep = 1.08;

// The bucket is ceil(log base 1.08 of the duration in microseconds). For 2 ms: 2000 µs, ln 2000 /
// ln 1.08 is about 98.8, giving bucket 99. Zero, negative, NaN and anything up to 1 µs fail the
// test and go to bucket 0; anything past the last bucket is clamped into it.
size_t FineBucket(double durationMs) {
  const double us = durationMs * 1000.0;
  if (!(us > 1.0)) return 0;
  const double at = std::ceil(std::log(us) / std::log(kFineStep));
  return at >= kFineBuckets - 1 ? kFineBuckets - 1 : static_cast<size_t>(at);
}

// Gives the bucket's upper edge: bucket 99 reads back as about 2.04 ms, so percentiles read high
// by up to one 8 % step.
double FineBucketMs(size_t bucket) { return std::pow(kFineStep, static_cast<double>(bucket)) / 1000.0; }

// One second of the percentile window. second is -1 until first used; when second modulo 60 comes
// round again, RecordCall clears and reuses the slot.
struct MinuteSlot {
  int64_t second = -1;
  uint32_t count = 0;
  std::array<uint32_t, kFineBuckets> buckets{};
};

// Since-start totals for one plugin, method and route, used by the metrics, plus a ring of 60
// per-second slots for the percentiles.
struct RouteCounters {
  std::string plugin, method, route;
  std::map<int, uint64_t> byStatus;
  std::array<uint64_t, kBoundCount + 1> histogram{};  // per bound, not cumulative
  double sumSeconds = 0;
  uint64_t count = 0;
  std::array<MinuteSlot, kWindowSeconds> minute;
};

// Requests per second by status class: 2xx, 4xx, 5xx and the rest.
struct RateSlot {
  // -1 marks a slot that has never been written.
  int64_t second = -1;
  std::array<uint32_t, 4> classes{};
};

struct MemorySample {
  int64_t timeMs = 0;
  uint64_t liveBytes = 0, peakBytes = 0, allocationsPerSecond = 0;
};

// Created on first mention by State::Series. lastAllocations and lastGeneration hold the previous
// tick's allocation count and generation, from which Tick derives the allocation figure.
struct PluginSeries {
  std::deque<MemorySample> memory;
  std::array<RateSlot, kHistorySeconds> rates;
  int64_t firstSecond = -1;
  uint64_t lastAllocations = 0, lastGeneration = 0;
  std::map<std::string, uint64_t> eventCounts;
  std::map<std::string, uint64_t> upstreamByStatus;  // "200", ..., "failed", "timeout"
  bool hasReload = false;
  int64_t reloadMs = 0;
  bool reloadOk = false;
  std::string reloadMessage;
};

struct LogRecord {
  uint64_t id;
  int64_t timeMs;
  std::string level, source, message;
};

struct EventRecord {
  uint64_t id;
  int64_t timeMs;
  std::string name, payloadJson;
  std::vector<std::string> receivers;
};

struct TelemetryRecord {
  uint64_t id;
  int64_t timeMs;
  std::string plugin, name, payloadJson;
};

// The index matches RateSlot::classes and WriteRate's keys; 1xx, 3xx and codes outside 100 to 599
// all count as other.
size_t StatusClass(int status) {
  if (status >= 200 && status < 300) return 0;
  if (status >= 400 && status < 500) return 1;
  if (status >= 500 && status < 600) return 2;
  return 3;
}

// Error 0 means an answer arrived and is keyed by its status; error 2 is keyed "timeout", any
// other error "failed".
std::string UpstreamKey(const UpstreamExchange& exchange) {
  if (exchange.error == 0) return std::to_string(exchange.status);
  return exchange.error == 2 ? "timeout" : "failed";
}

// Checks that every lead byte is ASCII or a lead byte in the C2 to F4 range and is followed by the
// right number of continuation bytes.
bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    // A sequence whose continuation bytes would run past the end fails: a lone "\xC3" gives i +
    // extra = 1, not below the size of 1.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Prometheus label values: backslash, quote and line feed escaped.
void AppendLabel(std::string& out, const char* name, std::string_view value, bool first = false) {
  if (!first) out += ',';
  out += name;
  out += "=\"";
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  out += '"';
}

// Nine significant digits; 0.0005 prints as "0.0005" and 10 as "10".
std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Request, response and upstream bodies are written only when withBodies is set, which here is
// only for a single exchange looked up by id; lists and ticks leave them out.
void WriteCallSummary(JsonWriter& json, uint64_t id, const CallRecord& call, bool withBodies) {
  json.BeginObject()
      .Key("id").Unsigned(id)
      .Key("timeMs").Signed(call.timeMs)
      .Key("plugin").String(call.plugin)
      .Key("method").String(call.method)
      .Key("path").String(call.target)
      .Key("route").String(call.route)
      .Key("status").Signed(call.status)
      .Key("durationMs").Float(call.durationMs);
  if (withBodies) {
    json.Key("request").BeginObject()
        .Key("contentType").String(call.requestContentType)
        .Key("body").String(KeptBody(call.requestBody, call.requestBytes))
        .EndObject()
        .Key("response").BeginObject()
        .Key("contentType").String(call.responseContentType)
        .Key("body").String(KeptBody(call.responseBody, call.responseBytes))
        .EndObject();
  }
  json.Key("upstream").BeginArray();
  for (const UpstreamExchange& exchange : call.upstream) {
    json.BeginObject()
        .Key("method").String(exchange.method)
        .Key("url").String(exchange.url)
        .Key("status").Signed(exchange.status)
        .Key("error").Signed(exchange.error)
        .Key("durationMs").Float(exchange.durationMs)
        .Key("bodyBytes").Unsigned(exchange.bodyBytes);
    if (withBodies) json.Key("body").String(KeptBody(exchange.body, exchange.bodyBytes));
    json.EndObject();
  }
  json.EndArray().EndObject();
}

}  // namespace

// kept is the stored prefix and totalBytes the full size, so the body was cut when the prefix is
// shorter. Up to three trailing continuation bytes are stepped over; if the byte before them is a
// lead byte, it and they are removed. For a prefix ending in a three-byte character's first two
// bytes, back is 1 and the lead byte is at least 0xC0, so two bytes go.
std::string KeptBody(std::string_view kept, uint64_t totalBytes) {
  const bool cut = kept.size() < totalBytes;
  // Back to the start of a character the cut may have split.
  if (cut) {
    size_t back = 0;
    while (back < 3 && back < kept.size() &&
           (static_cast<unsigned char>(kept[kept.size() - 1 - back]) & 0xC0) == 0x80) {
      ++back;
    }
    if (back < kept.size() && static_cast<unsigned char>(kept[kept.size() - 1 - back]) >= 0xC0) {
      kept.remove_suffix(back + 1);
    }
  }
  // A prefix that is still not UTF-8 is replaced by a note of the total size, so binary bodies
  // never reach the JSON as text.
  if (!IsUtf8(kept)) return "(" + std::to_string(totalBytes) + " bytes that are not UTF-8 text)";
  std::string out(kept);
  if (cut) out += "\n... (" + std::to_string(totalBytes) + " bytes in all)";
  return out;
}

// Every member is read and changed only with mutex_ held.
struct LiveStats::State {
  std::map<std::string, PluginSeries> plugins;
  std::map<std::string, RouteCounters> routes;  // by plugin, method and route
  std::deque<std::pair<uint64_t, CallRecord>> calls;
  std::deque<LogRecord> logs;
  std::deque<EventRecord> events;
  std::deque<TelemetryRecord> telemetry;
  // Ids start at 1, so a sent mark of 0 means nothing of that kind has gone out yet.
  uint64_t nextCall = 1, nextLog = 1, nextEvent = 1, nextTelemetry = 1;
  // The last of each already sent in a tick.
  uint64_t sentCall = 0, sentLog = 0, sentEvent = 0, sentTelemetry = 0;
  std::deque<std::pair<uint64_t, std::string>> ticks;  // sequence number, server-sent event
  uint64_t tickSequence = 0;
  bool closed = false;

  // The map's operator[] creates the series on first mention; firstSecond is set only then, and
  // StatsJson starts the rate list there.
  PluginSeries& Series(const std::string& plugin, int64_t second) {
    PluginSeries& series = plugins[plugin];
    if (series.firstSecond < 0) series.firstSecond = second;
    return series;
  }

  // The lookup key is built as in RecordCall: plugin, a line feed, method, a space, route.
  void WriteRoutes(JsonWriter& json, const PluginStatus& plugin, int64_t nowSecond) const {
    json.BeginArray();
    std::vector<const RouteCounters*> listed;
    const auto write = [&](const std::string& method, const std::string& route, const RouteCounters* counters,
                           bool active) {
      uint64_t windowCount = 0;
      std::array<uint64_t, kFineBuckets> merged{};
      if (counters != nullptr) {
        for (const MinuteSlot& slot : counters->minute) {
          // Unused slots and slots more than 59 seconds old are left out of the merge.
          if (slot.second < 0 || nowSecond - slot.second >= kWindowSeconds) continue;
          windowCount += slot.count;
          for (size_t b = 0; b < kFineBuckets; ++b) merged[b] += slot.buckets[b];
        }
      }
      json.BeginObject()
          .Key("method").String(method)
          .Key("route").String(route)
          .Key("active").Bool(active)
          .Key("count").Unsigned(counters != nullptr ? counters->count : 0)
          .Key("lastMinute").Unsigned(windowCount);
      for (const auto& [key, fraction] : {std::pair<const char*, double>{"p50Ms", 0.50}, {"p95Ms", 0.95},
                                          {"p99Ms", 0.99}}) {
        json.Key(key);
        if (windowCount == 0) {
          json.Null();
          continue;
        }
        // rank is the 1-based position of the wanted call in duration order: with 10 calls, p50 is
        // the 5th and p95 the 10th, since 9.5 rounds up.
        const auto rank = static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(windowCount)));
        uint64_t seen = 0;
        size_t bucket = 0;
        for (; bucket < kFineBuckets; ++bucket) {
          seen += merged[bucket];
          if (seen >= rank) break;
        }
        // The bucket counts add up to windowCount, so the loop breaks before the end; the clamp
        // keeps the index in range regardless.
        json.Float(FineBucketMs(std::min(bucket, kFineBuckets - 1)));
      }
      json.Key("statuses").BeginObject();
      if (counters != nullptr) {
        for (const auto& [status, count] : counters->byStatus) json.Key(std::to_string(status)).Unsigned(count);
      }
      json.EndObject().EndObject();
    };
    // Every current route is written in the plugin's order, even one never called: it then shows
    // zero counts and null percentiles.
    for (const auto& [method, route] : plugin.routes) {
      const auto found = routes.find(plugin.name + '\n' + method + ' ' + route);
      write(method, route, found != routes.end() ? &found->second : nullptr, true);
    }
    // Routes a reload took away keep their counts.
    for (const auto& [key, counters] : routes) {
      if (counters.plugin != plugin.name) continue;
      // A route counts as gone when the plugin's current list has no entry with the same method
      // and route; gone routes follow the current ones, marked inactive.
      const bool active = std::any_of(plugin.routes.begin(), plugin.routes.end(), [&](const auto& route) {
        return route.first == counters.method && route.second == counters.route;
      });
      if (!active) write(counters.method, counters.route, &counters, false);
    }
    json.EndArray();
  }

  // Each subscription shows how many deliveries of that event this plugin received, zero when none
  // were recorded.
  void WritePluginHead(JsonWriter& json, const PluginStatus& plugin, const PluginSeries* series) const {
    json.Key("name").String(plugin.name)
        .Key("file").String(plugin.file)
        .Key("version").String(plugin.version)
        .Key("generation").Unsigned(plugin.generation)
        .Key("state").String(plugin.reloading ? "reloading" : "serving");
    json.Key("lastReload");
    if (series != nullptr && series->hasReload) {
      json.BeginObject()
          .Key("timeMs").Signed(series->reloadMs)
          .Key("ok").Bool(series->reloadOk)
          .Key("message").String(series->reloadMessage)
          .EndObject();
    } else {
      json.Null();
    }
    json.Key("subscriptions").BeginArray();
    for (const std::string& event : plugin.subscriptions) {
      uint64_t count = 0;
      if (series != nullptr) {
        const auto found = series->eventCounts.find(event);
        if (found != series->eventCounts.end()) count = found->second;
      }
      json.BeginObject().Key("event").String(event).Key("delivered").Unsigned(count).EndObject();
    }
    json.EndArray();
  }

  static void WriteMemory(JsonWriter& json, const MemorySample& sample) {
    json.BeginObject()
        .Key("timeMs").Signed(sample.timeMs)
        .Key("liveBytes").Unsigned(sample.liveBytes)
        .Key("peakBytes").Unsigned(sample.peakBytes)
        .Key("allocationsPerSecond").Unsigned(sample.allocationsPerSecond)
        .EndObject();
  }

  static void WriteRate(JsonWriter& json, const RateSlot& slot) {
    json.BeginObject()
        .Key("second").Signed(slot.second)
        .Key("2xx").Unsigned(slot.classes[0])
        .Key("4xx").Unsigned(slot.classes[1])
        .Key("5xx").Unsigned(slot.classes[2])
        .Key("other").Unsigned(slot.classes[3])
        .EndObject();
  }

  // The rate of second, zero when nothing was recorded then.
  static RateSlot RateAt(const PluginSeries& series, int64_t second) {
    // Seconds 600 apart share a slot, so a slot holding a later second reads as empty here.
    const RateSlot& slot = series.rates[static_cast<size_t>(second % kHistorySeconds)];
    if (slot.second == second) return slot;
    RateSlot empty;
    empty.second = second;
    return empty;
  }

  static void WriteLog(JsonWriter& json, const LogRecord& log) {
    json.BeginObject()
        .Key("id").Unsigned(log.id)
        .Key("timeMs").Signed(log.timeMs)
        .Key("level").String(log.level)
        .Key("source").String(log.source)
        .Key("message").String(log.message)
        .EndObject();
  }

  static void WriteEvent(JsonWriter& json, const EventRecord& event) {
    json.BeginObject()
        .Key("id").Unsigned(event.id)
        .Key("timeMs").Signed(event.timeMs)
        .Key("name").String(event.name)
        .Key("payload").Raw(event.payloadJson)
        .Key("receivers").BeginArray();
    for (const std::string& receiver : event.receivers) json.String(receiver);
    json.EndArray().EndObject();
  }

  static void WriteTelemetry(JsonWriter& json, const TelemetryRecord& event) {
    json.BeginObject()
        .Key("id").Unsigned(event.id)
        .Key("plugin").String(event.plugin)
        .Key("name").String(event.name)
        .Key("payload").Raw(event.payloadJson)
        .Key("receivedMs").Signed(event.timeMs)
        .EndObject();
  }
};

LiveStats::LiveStats() : state_(std::make_unique<State>()) {}
LiveStats::~LiveStats() = default;

// The key and the durations are computed before the lock is taken, keeping the locked part
// shorter.
void LiveStats::RecordCall(CallRecord call) {
  const int64_t second = call.timeMs / 1000;
  const double seconds = call.durationMs / 1000.0;
  std::string key = call.plugin + '\n' + call.method + ' ' + call.route;
  std::pair<uint64_t, CallRecord> dropped;  // freed after the lock is released
  std::lock_guard<std::mutex> lock(mutex_);
  State& state = *state_;
  auto found = state.routes.find(key);
  if (found == state.routes.end()) {
    // The plugin, method and route are copied into the counters because the metrics and
    // WriteRoutes read them from there, not from the key.
    found = state.routes.emplace(std::move(key), RouteCounters{}).first;
    found->second.plugin = call.plugin;
    found->second.method = call.method;
    found->second.route = call.route;
  }
  RouteCounters& route = found->second;
  ++route.byStatus[call.status];
  ++route.count;
  route.sumSeconds += seconds;
  size_t bound = 0;
  while (bound < kBoundCount && seconds > kBounds[bound]) ++bound;
  ++route.histogram[bound];
  // The percentile slot is chosen by the call's own second, unlike the rate slot below.
  MinuteSlot& slot = route.minute[static_cast<size_t>(second % kWindowSeconds)];
  if (slot.second != second) {
    slot = MinuteSlot{};
    slot.second = second;
  }
  ++slot.count;
  ++slot.buckets[FineBucket(call.durationMs)];

  // Rates count a call in the second it is recorded, read under the lock: a
  // tick reads its time before it takes the lock, so it either sees the
  // call or reports a second before the call's. (By its arrival second, a
  // call that ends after the tick for that second would be in no tick.)
  const int64_t recorded = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count() /
                           1000;
  PluginSeries& series = state.Series(call.plugin, recorded);
  RateSlot& rate = series.rates[static_cast<size_t>(recorded % kHistorySeconds)];
  if (rate.second != recorded) {
    rate = RateSlot{};
    rate.second = recorded;
  }
  ++rate.classes[StatusClass(call.status)];
  // Upstream counts are kept per plugin rather than per route.
  for (const UpstreamExchange& exchange : call.upstream) ++series.upstreamByStatus[UpstreamKey(exchange)];

  // Ids rise by one per record, which Tick's comparison with sentCall depends on.
  state.calls.emplace_back(state.nextCall++, std::move(call));
  if (state.calls.size() > kKeptCalls) {
    dropped = std::move(state.calls.front());
    state.calls.pop_front();
  }
}

// Wraps an upstream exchange made outside any route call in a call record, so it shows in the
// exchange lists and upstream counts, but not in the route counters or rates.
void LiveStats::RecordLooseUpstream(const std::string& plugin, UpstreamExchange exchange) {
  CallRecord call;
  call.timeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  call.plugin = plugin;
  call.method = "-";
  call.target = "(outside a route call)";
  call.durationMs = exchange.durationMs;
  call.upstream.push_back(std::move(exchange));
  std::lock_guard<std::mutex> lock(mutex_);
  State& state = *state_;
  ++state.Series(plugin, call.timeMs / 1000).upstreamByStatus[UpstreamKey(call.upstream.back())];
  state.calls.emplace_back(state.nextCall++, std::move(call));
  if (state.calls.size() > kKeptCalls) state.calls.pop_front();
}

void LiveStats::RecordLog(int64_t timeMs, const char* level, std::string_view source, std::string_view message) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& state = *state_;
  // The message is kept through KeptPart and KeptBody, so a long one is cut at a character start
  // and notes its full size.
  state.logs.push_back({state.nextLog++, timeMs, level, std::string(source), KeptBody(KeptPart(message), message.size())});
  if (state.logs.size() > kKeptLogs) state.logs.pop_front();
}

void LiveStats::RecordEvent(int64_t timeMs, const std::string& name, std::string_view payloadJson,
                            const std::vector<std::string>& receivers) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& state = *state_;
  // Each receiver's count for this event name feeds the delivered figure in WritePluginHead.
  for (const std::string& receiver : receivers) ++state.Series(receiver, timeMs / 1000).eventCounts[name];
  // The payload is kept whole when it is short and as a text otherwise, so
  // that what is kept is still JSON.
  std::string payload;
  if (payloadJson.size() <= kKeptBodyBytes) {
    payload.assign(payloadJson.data(), payloadJson.size());
  } else {
    Zarn::Tools::AppendJsonString(payload, KeptBody(KeptPart(payloadJson), payloadJson.size()));
  }
  // An empty payload becomes null so that writing it raw still gives valid JSON.
  if (payload.empty()) payload = "null";
  state.events.push_back({state.nextEvent++, timeMs, name, std::move(payload), receivers});
  if (state.events.size() > kKeptEvents) state.events.pop_front();
}

void LiveStats::RecordTelemetry(int64_t timeMs, const std::string& plugin, const std::string& name,
                                const std::string& payloadJson) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& state = *state_;
  state.telemetry.push_back({state.nextTelemetry++, timeMs, plugin, name, payloadJson});
  if (state.telemetry.size() > kKeptTelemetry) state.telemetry.pop_front();
}

// Only the latest reload of each plugin is kept.
void LiveStats::RecordReload(const std::string& plugin, int64_t timeMs, bool ok, const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  PluginSeries& series = state_->Series(plugin, timeMs / 1000);
  series.hasReload = true;
  series.reloadMs = timeMs;
  series.reloadOk = ok;
  series.reloadMessage = message;
}

// Builds one server-sent event holding each plugin's status, a memory sample, the last whole
// second's rate and its routes, plus every call, log, event and telemetry record not yet sent. It
// then marks all of them sent, keeps the message in the tick ring and wakes the stream waiters.
void LiveStats::Tick(int64_t timeMs, const std::vector<PluginStatus>& plugins) {
  const int64_t second = timeMs / 1000;
  std::string data;
  JsonWriter json(data);
  std::lock_guard<std::mutex> lock(mutex_);
  State& state = *state_;
  json.BeginObject().Key("timeMs").Signed(timeMs).Key("plugins").BeginArray();
  for (const PluginStatus& plugin : plugins) {
    PluginSeries& series = state.Series(plugin.name, second);
    json.BeginObject();
    state.WritePluginHead(json, plugin, &series);
    json.Key("memory");
    if (plugin.hasMemory) {
      MemorySample sample;
      sample.timeMs = timeMs;
      sample.liveBytes = plugin.liveBytes;
      sample.peakBytes = plugin.peakBytes;
      // A reload starts the counters over.
      const uint64_t base = plugin.generation == series.lastGeneration ? series.lastAllocations : 0;
      sample.allocationsPerSecond = plugin.allocations >= base ? plugin.allocations - base : 0;
      // The first sample of a series has no earlier count, so it reports zero.
      if (series.lastGeneration == 0 && series.memory.empty()) sample.allocationsPerSecond = 0;
      series.lastAllocations = plugin.allocations;
      series.lastGeneration = plugin.generation;
      series.memory.push_back(sample);
      // Drops samples that are 600 seconds or more older than this one.
      while (!series.memory.empty() && timeMs - series.memory.front().timeMs >= kHistorySeconds * 1000) {
        series.memory.pop_front();
      }
      State::WriteMemory(json, sample);
    } else {
      json.Null();
    }
    // The last whole second.
    json.Key("rate");
    // The current second may still be collecting calls, so the previous one is reported.
    State::WriteRate(json, State::RateAt(series, second - 1));
    json.Key("routes");
    state.WriteRoutes(json, plugin, second);
    json.EndObject();
  }
  json.EndArray();
  json.Key("exchanges").BeginArray();
  // Newest first, stopping at the first call already sent; since ids rise, every older call has
  // been sent too.
  for (auto call = state.calls.rbegin(); call != state.calls.rend() && call->first > state.sentCall; ++call) {
    WriteCallSummary(json, call->first, call->second, false);
  }
  json.EndArray();
  json.Key("logs").BeginArray();
  for (const LogRecord& log : state.logs) {
    if (log.id > state.sentLog) State::WriteLog(json, log);
  }
  json.EndArray().Key("events").BeginArray();
  for (const EventRecord& event : state.events) {
    if (event.id > state.sentEvent) State::WriteEvent(json, event);
  }
  json.EndArray().Key("telemetry").BeginArray();
  for (const TelemetryRecord& event : state.telemetry) {
    if (event.id > state.sentTelemetry) State::WriteTelemetry(json, event);
  }
  json.EndArray().EndObject();
  // Records pushed out of their deque before this tick are never sent in one.
  state.sentCall = state.nextCall - 1;
  state.sentLog = state.nextLog - 1;
  state.sentEvent = state.nextEvent - 1;
  state.sentTelemetry = state.nextTelemetry - 1;

  ++state.tickSequence;
  // Each message carries its sequence as the event id and ends with a blank line, as server-sent
  // events require.
  std::string message = "id: " + std::to_string(state.tickSequence) + "\nevent: tick\ndata: ";
  message += data;
  message += "\n\n";
  state.ticks.emplace_back(state.tickSequence, std::move(message));
  if (state.ticks.size() > kKeptTicks) state.ticks.pop_front();
  ticked_.notify_all();
}

// A full snapshot for a client that has just connected. It looks series up rather than creating
// them, so it changes nothing and can be const.
std::string LiveStats::StatsJson(const std::vector<PluginStatus>& plugins) const {
  const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const int64_t second = nowMs / 1000;
  std::string out;
  JsonWriter json(out);
  std::lock_guard<std::mutex> lock(mutex_);
  const State& state = *state_;
  json.BeginObject().Key("timeMs").Signed(nowMs).Key("plugins").BeginArray();
  for (const PluginStatus& plugin : plugins) {
    const auto found = state.plugins.find(plugin.name);
    const PluginSeries* series = found != state.plugins.end() ? &found->second : nullptr;
    json.BeginObject();
    state.WritePluginHead(json, plugin, series);
    json.Key("memoryNow");
    if (plugin.hasMemory) {
      json.BeginObject()
          .Key("liveBytes").Unsigned(plugin.liveBytes)
          .Key("peakBytes").Unsigned(plugin.peakBytes)
          .Key("allocations").Unsigned(plugin.allocations)
          .EndObject();
    } else {
      json.Null();
    }
    json.Key("memory").BeginArray();
    if (series != nullptr) {
      for (const MemorySample& sample : series->memory) State::WriteMemory(json, sample);
    }
    json.EndArray().Key("rates").BeginArray();
    if (series != nullptr) {
      // From the first second the plugin was seen on.
      for (int64_t at = std::max(second - kHistorySeconds, series->firstSecond); at < second; ++at) {
        State::WriteRate(json, State::RateAt(*series, at));
      }
    }
    json.EndArray().Key("upstream").BeginObject();
    if (series != nullptr) {
      for (const auto& [status, count] : series->upstreamByStatus) json.Key(status).Unsigned(count);
    }
    json.EndObject().Key("routes");
    state.WriteRoutes(json, plugin, second);
    json.EndObject();
  }
  json.EndArray().Key("logs").BeginArray();
  for (const LogRecord& log : state.logs) State::WriteLog(json, log);
  json.EndArray().Key("events").BeginArray();
  for (const EventRecord& event : state.events) State::WriteEvent(json, event);
  json.EndArray().EndObject();
  return out;
}

// Newest first, bodies left out.
std::string LiveStats::ExchangesJson() const {
  std::string out;
  JsonWriter json(out);
  std::lock_guard<std::mutex> lock(mutex_);
  json.BeginObject().Key("exchanges").BeginArray();
  for (auto call = state_->calls.rbegin(); call != state_->calls.rend(); ++call) {
    WriteCallSummary(json, call->first, call->second, false);
  }
  json.EndArray().EndObject();
  return out;
}

// Only the calls still kept can be found; out is written only when the id is found.
bool LiveStats::ExchangeJson(uint64_t id, std::string& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [callId, call] : state_->calls) {
    if (callId != id) continue;
    JsonWriter json(out);
    WriteCallSummary(json, callId, call, true);
    return true;
  }
  return false;
}

std::string LiveStats::TelemetryJson() const {
  std::string out;
  JsonWriter json(out);
  std::lock_guard<std::mutex> lock(mutex_);
  json.BeginObject().Key("events").BeginArray();
  for (const TelemetryRecord& event : state_->telemetry) State::WriteTelemetry(json, event);
  json.EndArray().EndObject();
  return out;
}

// Writes the Prometheus text format: route counters by status, duration histograms, upstream
// counts per plugin, then per-plugin gauges read from the statuses passed in.
std::string LiveStats::Metrics(const std::vector<PluginStatus>& plugins) const {
  std::string out;
  std::lock_guard<std::mutex> lock(mutex_);
  const State& state = *state_;
  out += "# HELP devcore_route_requests_total Route calls answered, by plugin, route and status.\n"
         "# TYPE devcore_route_requests_total counter\n";
  for (const auto& [key, route] : state.routes) {
    for (const auto& [status, count] : route.byStatus) {
      out += "devcore_route_requests_total{";
      AppendLabel(out, "plugin", route.plugin, true);
      AppendLabel(out, "method", route.method);
      AppendLabel(out, "route", route.route);
      AppendLabel(out, "status", std::to_string(status));
      out += "} " + std::to_string(count) + "\n";
    }
  }
  out += "# HELP devcore_route_request_duration_seconds How long route calls took, by plugin and route.\n"
         "# TYPE devcore_route_request_duration_seconds histogram\n";
  for (const auto& [key, route] : state.routes) {
    std::string labels;
    AppendLabel(labels, "plugin", route.plugin, true);
    AppendLabel(labels, "method", route.method);
    AppendLabel(labels, "route", route.route);
    uint64_t cumulative = 0;
    // The stored buckets are per bound, so a running sum makes them cumulative; the +Inf line
    // always equals the route's count.
    for (size_t b = 0; b <= kBoundCount; ++b) {
      cumulative += route.histogram[b];
      out += "devcore_route_request_duration_seconds_bucket{" + labels + ",le=\"" +
             (b < kBoundCount ? Number(kBounds[b]) : std::string("+Inf")) + "\"} " + std::to_string(cumulative) +
             "\n";
    }
    out += "devcore_route_request_duration_seconds_sum{" + labels + "} " + Number(route.sumSeconds) + "\n";
    out += "devcore_route_request_duration_seconds_count{" + labels + "} " + std::to_string(route.count) + "\n";
  }
  out += "# HELP devcore_upstream_exchanges_total Exchanges the plugins made through SendHttpRequest, by the "
         "upstream's status (failed, timeout: no answer).\n"
         "# TYPE devcore_upstream_exchanges_total counter\n";
  for (const auto& [name, series] : state.plugins) {
    for (const auto& [status, count] : series.upstreamByStatus) {
      out += "devcore_upstream_exchanges_total{";
      AppendLabel(out, "plugin", name, true);
      AppendLabel(out, "status", status);
      out += "} " + std::to_string(count) + "\n";
    }
  }
  // Each entry names a gauge and the PluginStatus field it reads through a pointer to member.
  static const struct {
    const char* name;
    const char* help;
    uint64_t PluginStatus::*field;
  } kGauges[] = {
      {"devcore_plugin_live_bytes", "Bytes the plugin holds now (GetMemoryStatistics).", &PluginStatus::liveBytes},
      {"devcore_plugin_peak_bytes", "The plugin's highest live bytes.", &PluginStatus::peakBytes},
      {"devcore_plugin_peak_blocks", "The plugin's live blocks when its peak was last raised.",
       &PluginStatus::peakBlocks},
      {"devcore_plugin_allocated_bytes", "Bytes the plugin allocated since it was loaded.",
       &PluginStatus::bytesAllocated},
      {"devcore_plugin_allocations", "Allocations the plugin made since it was loaded.", &PluginStatus::allocations},
      {"devcore_plugin_freed_bytes", "Bytes the plugin freed since it was loaded.", &PluginStatus::bytesFreed},
      {"devcore_plugin_frees", "Frees the plugin made since it was loaded.", &PluginStatus::frees},
      {"devcore_plugin_generation", "1 after the plugin's first load, one more for each reload.",
       &PluginStatus::generation},
  };
  for (const auto& gauge : kGauges) {
    out += std::string("# HELP ") + gauge.name + " " + gauge.help + "\n# TYPE " + gauge.name + " gauge\n";
    for (const PluginStatus& plugin : plugins) {
      // A plugin without memory figures gets only the generation gauge.
      if (!plugin.hasMemory && gauge.field != &PluginStatus::generation) continue;
      out += gauge.name;
      out += '{';
      AppendLabel(out, "plugin", plugin.name, true);
      out += "} " + std::to_string(plugin.*gauge.field) + "\n";
    }
  }
  return out;
}

// On the first call the cursor is set to the current tick and a reconnect delay is written. Later
// calls wait up to waitMs for a newer tick or for closing. They return false once closed, true
// otherwise.
bool LiveStats::NextStreamChunk(StreamCursor& cursor, std::string& out, int waitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  State& state = *state_;
  if (!cursor.started) {
    // A new client starts from the next tick; it read the rest from the
    // JSON endpoints.
    cursor.started = true;
    cursor.lastTick = state.tickSequence;
    out += "retry: 2000\n\n";
    return !state.closed;
  }
  ticked_.wait_for(lock, std::chrono::milliseconds(waitMs),
                   [&] { return state.closed || state.tickSequence > cursor.lastTick; });
  if (state.closed) return false;
  if (state.tickSequence <= cursor.lastTick) {
    out += ": idle\n\n";  // keeps proxies and the browser from timing out
    return true;
  }
  // When the tick after the cursor is no longer kept (for example, the cursor is at 3 while the
  // ring holds 5 to 14), the client is told to resync instead of being sent a stream with a gap.
  if (state.ticks.empty() || state.ticks.front().first > cursor.lastTick + 1) {
    out += "event: resync\ndata: {}\n\n";
  } else {
    for (const auto& [sequence, message] : state.ticks) {
      if (sequence > cursor.lastTick) out += message;
    }
  }
  cursor.lastTick = state.tickSequence;
  return true;
}

// The flag is set under the lock so that a waiter checking its condition cannot miss it; the
// notify then wakes every waiting NextStreamChunk call, and each returns false.
void LiveStats::CloseStreams() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->closed = true;
  }
  ticked_.notify_all();
}

}  // namespace DevCore
