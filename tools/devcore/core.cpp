/*
 * Hosts plugin libraries: each is loaded from a private copy of its file, handed a host API table
 * whose callbacks lead back into Core, and started, after which its description block supplies the
 * routes Dispatch matches requests against. Each plugin has a gate, a mutex with an in-flight
 * count, closed and loaded flags and a route generation, through which calls into it pass, so
 * Reload can wait out running calls, swap the library and publish routes under a new generation.
 * Load opens a plugin without starting it; InitializeAll starts it; ShutdownAll, also run by the
 * destructor, stops background threads, then plugins in reverse order.
 */
#include "core.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/json_writer.h"
#include "host_json.h"
#include "http/http_method.h"
#include "plugin/core_api.h"
#include "openapi.h"
#include "plugin/host_events.h"
#include "plugin/silent_host_api.h"

namespace DevCore {
namespace {

using Zarn::Tools::JsonWriter;

// Reads a T out of memory the plugin owns with memcpy, which needs no alignment of address;
// callers then work on the copy rather than on the record in place.
template <typename T>
T Copy(const void* address) {
  T value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

// Plugins may leave any text null, and a std::string built from a null pointer is undefined, so
// texts from plugins pass through here before they become strings.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Codes 1 to 7 are the named methods, found by comparing name with each one's text; a name none of
// them spell gets 8, the custom method, whose text a route keeps separately. 0, which this never
// returns, marks a route that accepts any method.
int32_t MethodCode(std::string_view name) {
  for (int32_t code = 1; code <= 7; ++code) {
    if (name == Zarn::HttpMethodName(static_cast<Zarn::HttpMethod>(code))) return code;
  }
  return 8;
}

std::string MethodName(int32_t code, const std::string& custom) {
  // The reverse of MethodCode: 0 prints as "*" and 8 as the route's own custom text.
  if (code == 0) return "*";
  if (code == 8) return custom;
  return Zarn::HttpMethodName(Zarn::HttpMethodFromCode(code));
}

// Whether path fits template: literal characters match themselves and a
// "{name}" matches one or more characters other than "/". Placeholders may
// share a segment with literal text ("/files/{name}.json").
bool MatchTemplate(std::string_view pattern, std::string_view path) {
  size_t p = 0, t = 0;
  // p walks the pattern and t the path. With pattern "/files/{name}.json" and path
  // "/files/a.b.json", the placeholder starts at t = 7, its segment runs to the end, and the last
  // ".json" in "a.b.json" sits at 3, so the placeholder takes "a.b" and the literal ".json" then
  // matches the rest.
  while (p < pattern.size()) {
    if (pattern[p] == '{') {
      const size_t close = pattern.find('}', p);
      if (close == std::string_view::npos) return false;
      std::string_view rest = pattern.substr(close + 1);
      // The run ends at the segment's end or where the rest's literal
      // text up to the next placeholder or "/" follows.
      size_t end = path.find('/', t);
      if (end == std::string_view::npos) end = path.size();
      if (end == t) return false;
      const size_t literal = rest.find_first_of("{/");
      const std::string_view next = rest.substr(0, literal);
      if (!next.empty()) {
        const size_t at = path.substr(t, end - t).rfind(next);
        // at == 0 would leave the placeholder empty, so "/files/.json" does not match.
        if (at == std::string_view::npos || at == 0) return false;
        end = t + at;
      }
      t = end;
      p = close + 1;
      continue;
    }
    if (t >= path.size() || pattern[p] != path[t]) return false;
    ++p;
    ++t;
  }
  // The path must be used up: "/a" does not match "/a/b".
  return t == path.size();
}

void WriteTriple(JsonWriter& json, const Zarn::HostTypeTriple& triple) {
  json.BeginObject()
      .Key("kind").Unsigned(triple.kind)
      .Key("elementKind").Unsigned(triple.elementKind)
      .Key("typeName").String(triple.typeName)
      .EndObject();
}

void WriteTags(JsonWriter& json, const char* const* tags, uint32_t count) {
  // A null tags pointer gives [] whatever count says; a null entry becomes "" through
  // JsonWriter::String.
  json.BeginArray();
  for (uint32_t i = 0; tags != nullptr && i < count; ++i) json.String(Copy<const char*>(tags + i));
  json.EndArray();
}

// Host responses to CallApi: an error text devcore allocated, freed by the
// record's cleanup.
void PLUGIN_CALL CleanupApiResponse(Zarn::HostApiResponse* response) {
  if (response == nullptr) return;
  // The text came from strdup in OnCallApi, so free releases it; zeroing the record leaves a null
  // text, so a second cleanup frees nothing.
  std::free(const_cast<char*>(Copy<const char*>(&response->errorText)));
  std::memset(static_cast<void*>(response), 0, sizeof *response);
}

// Plugin log levels 0 to 3 by name; LogLine pads each to six columns.
const char* LevelName(int32_t level) {
  switch (level) {
    case 0: return "OKAY";
    case 1: return "WARN";
    case 2: return "ERROR";
    case 3: return "ALWAYS";
    default: return "LEVEL?";
  }
}

// Request ids shared by every plugin and thread; fetch_add hands each call its own value, and
// relaxed order is enough since only the values themselves matter.
std::atomic<int32_t> gRequestId{1};

// How long a call waits for a plugin that is being reloaded before it is
// answered 503.
constexpr int kReloadWaitMs = 5000;
// How long a trial load in the child process may take (the 32-bit
// sanitizer build starts slowly under an emulator).
constexpr int kTrialLoadMs = 60000;
// The file watch: how often it looks, and how long a changed file must stay
// unchanged before it is loaded (a linker writes it in several steps).
constexpr int kWatchPeriodMs = 200;
constexpr int kWatchSettleMs = 300;

// The route call this thread is making, so that the upstream exchanges the
// plugin makes during it are listed with it.
struct CurrentCall {
  const Core* core = nullptr;
  size_t plugin = 0;
  CallRecord* record = nullptr;
};
// thread_local, so concurrent calls on different threads each see their own record; Dispatch sets
// it only around CallRoute, so an exchange a plugin makes on another thread or between calls finds
// it empty and is recorded loose.
thread_local CurrentCall tCurrentCall;

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The first header whose name equals name exactly, case included; empty when there is none.
std::string HeaderValue(const IncomingRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return {};
}

}  // namespace

std::string LoadedPlugin::VersionText() const {
  char text[48];
  // {1, 2, 3} gives "1.2.3".
  std::snprintf(text, sizeof text, "%u.%u.%u", version[0], version[1], version[2]);
  return text;
}

Core::Core(OutgoingOptions outgoing, std::string self) : outgoing_(std::move(outgoing)), self_(std::move(self)) {}

Core::~Core() { ShutdownAll(); }

Answer Core::ErrorAnswer(int status, std::string_view message) {
  Answer answer;
  answer.status = status;
  // Only status and body are set: for 404 and "No route" the body is {"status":404,"message":"No
  // route"}.
  JsonWriter(answer.body).BeginObject().Key("status").Signed(status).Key("message").String(message).EndObject();
  return answer;
}

void Core::LogLine(int32_t level, std::string_view source, std::string_view message) const {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  {
    // One line per message under logMutex_, so lines written here by several threads do not
    // interleave; the dashboard copy is recorded after the lock is released.
    std::lock_guard<std::mutex> lock(logMutex_);
    std::fprintf(stderr, "%s.%03dZ %-6s %.*s: %.*s\n", stamp, ms, LevelName(level), static_cast<int>(source.size()),
                 source.data(), static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
  }
  live_.RecordLog(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count(),
                  LevelName(level), source, message);
}

bool Core::Load(const std::string& file, const uint32_t version[3], std::string& error) {
  std::copy(version, version + 3, version_);
  // Taken from the file as given, before copying; Watch compares later signatures against it to
  // tell a changed file.
  const FileSignature signature = SignatureOf(file);
  std::string copy;
  if (!copies_.Copy(file, copy, error)) return false;
  OpenedPlugin opened;
  if (!OpenPlugin(copy, version, opened, error)) {
    PrivateCopies::Discard(copy);
    // The message names the file as given, not its copy.
    for (size_t at = error.find(copy); at != std::string::npos; at = error.find(copy, at + file.size())) {
      error.replace(at, copy.size(), file);
    }
    return false;
  }
  // Plugins are only appended, so this index stays the plugin's place in plugins_; routes,
  // subscriptions and the table refer to it, and the handle given to the plugin is index + 1, so 0
  // is never handed out.
  const size_t index = plugins_.size();
  plugins_.emplace_back();
  LoadedPlugin& plugin = plugins_.back();
  plugin.file = file;
  plugin.signature = signature;
  plugin.gate = std::make_unique<LoadedPlugin::Gate>();
  // The table lives in its own heap block so the address handed to the plugin stays fixed; the
  // callbacks cast the HostApi pointer they receive back to Table, which relies on api being at
  // the Table's start.
  plugin.table = std::make_unique<LoadedPlugin::Table>();
  Zarn::HostApi& api = plugin.table->api;
  // Every entry starts from SilentHostApi, and only these five are pointed at Core.
  api = Zarn::SilentHostApi();
  api.CallApi = &Core::OnCallApi;
  api.SendHttpRequest = &Core::OnSendHttpRequest;
  api.Subscribe = &Core::OnSubscribe;
  api.Unsubscribe = &Core::OnUnsubscribe;
  api.Log = &Core::OnLog;
  plugin.table->core = this;
  plugin.table->plugin = index;
  plugin.table->context.api = &plugin.table->api;
  plugin.table->context.pluginHandle = static_cast<uint32_t>(index + 1);
  Adopt(index, opened, copy);
  plugin.name = Text(opened.record.shortName);
  LogLine(3, "devcore", plugin.name + " " + plugin.VersionText() + " loaded from " + file + " (a private copy, " +
                            copy + ")");
  return true;
}

// Shared by Load and Reload; resetting initialized and shutDown makes Start and Stop treat the
// adopted library as new, whatever the slot held before.
void Core::Adopt(size_t index, const OpenedPlugin& opened, const std::string& loadedFrom) {
  LoadedPlugin& plugin = plugins_[index];
  plugin.library = opened.library;
  plugin.loadedFrom = loadedFrom;
  plugin.version[0] = opened.record.major;
  plugin.version[1] = opened.record.minor;
  plugin.version[2] = opened.record.patch;
  plugin.entries = static_cast<const Zarn::PluginEntryTable*>(opened.record.entryTable);
  plugin.context = opened.record.context;
  plugin.description = static_cast<const Zarn::HostApiDescriptionBlock*>(opened.record.description);
  plugin.initialized = false;
  plugin.shutDown = false;
}

bool Core::Start(size_t index, std::string& error) {
  LoadedPlugin& plugin = plugins_[index];
  const uint8_t ready = plugin.entries->Initialize(plugin.context, &plugin.table->context);
  plugin.initialized = true;  // Shutdown is owed from here on, ready or not
  if (ready != 1) {
    error = plugin.name + ": Initialize did not report ready";
    return false;
  }
  // Routes are published before loaded is set, so no call gets through Enter before this library's
  // routes are listed.
  ReadRoutes(index);
  LoadedPlugin::Gate& gate = *plugin.gate;
  std::lock_guard<std::mutex> lock(gate.mutex);
  gate.loaded = true;
  gate.version = plugin.VersionText();
  LogLine(3, "devcore", plugin.name + ": Initialize done");
  return true;
}

bool Core::InitializeAll(std::string& error) {
  for (size_t i = 0; i < plugins_.size(); ++i) {
    // A plugin whose Initialize ran, ready or not, counts as initialized and is skipped; the loop
    // stops at the first failure and leaves the plugins after it unstarted.
    if (plugins_[i].initialized) continue;
    if (!Start(i, error)) return false;
  }
  return true;
}

void Core::DropRoutes(size_t index) {
  std::unique_lock<std::shared_mutex> lock(routesMutex_);
  routes_.erase(std::remove_if(routes_.begin(), routes_.end(), [index](const Route& route) { return route.plugin == index; }),
                routes_.end());
}

void Core::Stop(size_t index, bool dropRoutes) {
  LoadedPlugin& plugin = plugins_[index];
  // A second Stop, or one on a slot whose library is gone, does nothing.
  if (plugin.shutDown || plugin.library == nullptr) return;
  plugin.shutDown = true;
  if (plugin.initialized) {
    LogLine(3, "devcore", plugin.name + ": Shutdown");
    // Shutdown runs only if Initialize ran, and here before dlclose unloads the code it lives in.
    plugin.entries->Shutdown(plugin.context);
    LogLine(3, "devcore", plugin.name + ": Shutdown done");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Walking backwards keeps s valid: an erase only moves elements already visited.
    for (size_t s = subscriptions_.size(); s-- > 0;) {
      if (subscriptions_[s].plugin == index) subscriptions_.erase(subscriptions_.begin() + static_cast<ptrdiff_t>(s));
    }
  }
  // Reload passes false and keeps the routes listed, so calls keep finding the plugin and wait at
  // its closed gate.
  if (dropRoutes) DropRoutes(index);
  dlclose(plugin.library);
  plugin.library = nullptr;
  plugin.entries = nullptr;
  plugin.context = nullptr;
  plugin.description = nullptr;
  LoadedPlugin::Gate& gate = *plugin.gate;
  std::lock_guard<std::mutex> lock(gate.mutex);
  // Cleared last, under the gate's mutex, so a later Enter fails once the library is gone.
  gate.loaded = false;
}

void Core::ShutdownAll() {
  {
    std::lock_guard<std::mutex> lock(backgroundMutex_);
    // Set under backgroundMutex_, the mutex Sample and Watch wait with, so neither misses the
    // notification.
    stopping_ = true;
  }
  backgroundStop_.notify_all();
  // The threads are joined before any plugin stops, since Watch may reload one.
  for (std::thread& thread : background_) thread.join();
  background_.clear();
  // Held to the end so no Reload from another thread runs while plugins are stopped.
  std::lock_guard<std::mutex> reloading(reloadMutex_);
  for (size_t i = plugins_.size(); i-- > 0;) {
    LoadedPlugin& plugin = plugins_[i];
    if (plugin.gate != nullptr) {
      std::unique_lock<std::mutex> lock(plugin.gate->mutex);
      // The gate stays closed: later calls wait at Enter up to their limit and are refused, while
      // this waits for those already inside.
      plugin.gate->closed = true;
      plugin.gate->changed.wait(lock, [&] { return plugin.gate->inFlight == 0; });
    }
    Stop(i, true);
    PrivateCopies::Discard(plugin.loadedFrom);
    plugin.loadedFrom.clear();
  }
  copies_.Remove();
}

void Core::ReadRoutes(size_t index) {
  const LoadedPlugin& plugin = plugins_[index];
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(plugin.gate->mutex);
    // The generation rises before the routes are read, and these routes carry it; Enter hands
    // callers the gate's generation, so Dispatch can tell a route found before this publication.
    generation = ++plugin.gate->generation;
  }
  // A plugin without a description block has no routes.
  Zarn::HostApiDescriptionBlock block{};
  if (plugin.description != nullptr) block = Copy<Zarn::HostApiDescriptionBlock>(plugin.description);
  const void* at = block.functions;
  std::vector<Route> found;
  // Records are a chain through next, cut at functionCount or a null link; a record without
  // callback or path is left out.
  for (uint32_t i = 0; at != nullptr && i < block.functionCount; ++i) {
    const Zarn::HostRouteRecord record = Copy<Zarn::HostRouteRecord>(at);
    at = record.next;
    if (record.callback == nullptr || record.path == nullptr) continue;
    Route route;
    route.plugin = index;
    route.generation = generation;
    route.method = record.method;
    route.path = record.path;
    route.userData = record.routeUserData;
    route.callback = record.callback;
    route.customMethod = Text(record.customMethod);
    LogLine(3, "devcore", plugin.name + ": route " + MethodName(route.method, route.customMethod) + " " + route.path);
    found.push_back(std::move(route));
  }
  // The plugin's routes replaced at once: a call that found an old one
  // finds the new ones after the gate (the generation tells).
  std::unique_lock<std::shared_mutex> lock(routesMutex_);
  routes_.erase(std::remove_if(routes_.begin(), routes_.end(), [index](const Route& route) { return route.plugin == index; }),
                routes_.end());
  routes_.insert(routes_.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

std::vector<Route> Core::RoutesNow() const {
  std::shared_lock<std::shared_mutex> lock(routesMutex_);
  // A copy, so callers can walk it after the shared lock is gone.
  return routes_;
}

bool Core::FindRoute(std::string_view method, std::string_view path, Route& found) const {
  const int32_t code = MethodCode(method);
  std::shared_lock<std::shared_mutex> lock(routesMutex_);
  const Route* any = nullptr;
  // An exact method wins over a wildcard wherever it stands: with routes [* /a, GET /a], a GET to
  // /a takes the second and any other method the first. For a custom method (8) the route's text
  // must equal the request's too.
  for (const Route& route : routes_) {
    if (!MatchTemplate(route.path, path)) continue;
    if (route.method == code && (code != 8 || route.customMethod == method)) {
      found = route;
      return true;
    }
    if (route.method == 0 && any == nullptr) any = &route;
  }
  if (any == nullptr) return false;
  found = *any;
  return true;
}

bool Core::Enter(size_t index, int waitMs, uint64_t* generation) {
  LoadedPlugin::Gate& gate = *plugins_[index].gate;
  std::unique_lock<std::mutex> lock(gate.mutex);
  // Waits only while the gate is closed, at most waitMs; with 0 it checks once. A gate that opens
  // on a plugin that failed to load still refuses, through loaded.
  if (gate.closed && !gate.changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return !gate.closed; })) {
    return false;
  }
  if (!gate.loaded) return false;
  // Each true return counts the caller in, and it must call Leave, or Reload and ShutdownAll keep
  // waiting for the count to reach 0.
  ++gate.inFlight;
  if (generation != nullptr) *generation = gate.generation;
  return true;
}

void Core::Leave(size_t index) {
  LoadedPlugin::Gate& gate = *plugins_[index].gate;
  std::lock_guard<std::mutex> lock(gate.mutex);
  // Only the last caller out of a closed gate wakes the waiters; nothing waits on the count while
  // the gate is open.
  if (--gate.inFlight == 0 && gate.closed) gate.changed.notify_all();
}

Answer Core::Dispatch(const IncomingRequest& request) {
  const int64_t arrivedMs = NowMs();
  const auto started = std::chrono::steady_clock::now();
  // A reload may republish the routes between the look-up and the gate:
  // then look again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    Route route;
    if (!FindRoute(request.method, request.path, route)) {
      return ErrorAnswer(404, "No route for " + request.method + " " + request.path);
    }
    LoadedPlugin& plugin = plugins_[route.plugin];
    uint64_t generation = 0;
    // A plugin being reloaded holds the call here up to 5 s; one that stays unloaded refuses at
    // once, and either way the answer is 503.
    if (!Enter(route.plugin, kReloadWaitMs, &generation)) {
      return ErrorAnswer(503, "The plugin " + plugin.name + " is being reloaded; devcore waited " +
                                  std::to_string(kReloadWaitMs) + " ms for it. Try again.");
    }
    // The route was found before a reload published new ones: leave and look them up again, at
    // most four times in all before the last 503.
    if (generation != route.generation) {
      Leave(route.plugin);
      continue;
    }
    CallRecord record;
    record.timeMs = arrivedMs;
    record.plugin = plugin.name;
    // Set just around CallRoute so upstream exchanges made on this thread during the call join the
    // record.
    tCurrentCall = {this, route.plugin, &record};
    Answer answer = CallRoute(route, request);
    tCurrentCall = {};
    Leave(route.plugin);
    record.durationMs = MillisecondsSince(started);
    record.method = MethodName(route.method, route.customMethod);
    // A wildcard route prints "*"; the record shows the method actually used.
    if (route.method == 0) record.method = request.method;
    record.target = request.target;
    record.route = route.path;
    record.status = answer.status;
    record.requestContentType = HeaderValue(request, "content-type");
    record.requestBody = KeptPart(request.body);
    record.requestBytes = request.body.size();
    record.responseContentType = answer.contentType;
    record.responseBody = KeptPart(answer.body);
    record.responseBytes = answer.body.size();
    live_.RecordCall(std::move(record));
    return answer;
  }
  return ErrorAnswer(503, "The routes changed while the call waited; try again.");
}

Answer Core::CallRoute(const Route& route, const IncomingRequest& request) {
  std::vector<Zarn::HostRouteHeader> headers;
  headers.reserve(request.headers.size());
  const char* contentType = nullptr;
  for (const auto& [name, value] : request.headers) {
    // The pointers borrow the request's strings, which outlive the callback.
    headers.push_back({name.c_str(), value.c_str()});
    // Only the exact lowercase name is taken as the content type.
    if (name == "content-type") contentType = value.c_str();
  }
  Zarn::HostRouteRequest record{};
  record.method = MethodCode(request.method);
  record.path = request.target.c_str();
  record.userData = route.userData;
  record.headers = headers.empty() ? nullptr : headers.data();
  record.headerCount = static_cast<uint32_t>(headers.size());
  record.contentType = contentType;
  record.body = request.body.empty() ? nullptr : reinterpret_cast<const uint8_t*>(request.body.data());
  record.bodyLength = static_cast<uint32_t>(request.body.size());
  record.requestId = gRequestId.fetch_add(1, std::memory_order_relaxed);
  record.methodName = request.method.c_str();

  Zarn::HostRouteResponse response{};
  route.callback(&response, &record);

  const Zarn::HostResult result = Copy<Zarn::HostResult>(&response.result);
  const int32_t status = response.status;
  Answer answer;
  if (result.failed != 0) {
    // A failure without its own status becomes 500.
    answer = ErrorAnswer(status != 0 ? status : 500, Text(result.errorText));
    if (answer.status == 204 || answer.status == 304) {
      // These answers have no body; the message goes in a header instead,
      // on one line.
      std::string message = Text(result.errorText);
      for (char& c : message) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
      }
      answer.headers.emplace_back("x-error-message", std::move(message));
    }
  } else {
    // A success status outside 100 to 599, 0 included, becomes 200.
    answer.status = status >= 100 && status <= 599 ? status : 200;
    void* stream = response.bodyStream;
    const Zarn::HostBodyRead read = response.bodyRead;
    const Zarn::HostBodyRelease release = response.bodyRelease;
    if (stream != nullptr && read != nullptr) {
      // A body stream: read it whole, up to 64 MiB.
      const uint64_t declared = response.bodyLength;
      char buffer[16384];
      uint32_t offset = 0;
      // declared 0 means the length is unknown and the stream is read until read returns 0; either
      // way reading stops at 64 MiB (67108864 bytes), and a count larger than the buffer ends it.
      while ((declared == 0 || offset < declared) && offset < (64u << 20)) {
        const uint32_t got = read(stream, buffer, offset, sizeof buffer);
        if (got == 0 || got > sizeof buffer) break;
        answer.body.append(buffer, got);
        offset += got;
      }
      // A content-type header from the plugin, read below, replaces this.
      answer.contentType = "application/octet-stream";
    } else if (answer.status != 204 && answer.status != 304) {
      // 204 and 304 carry no body, so their value is not written.
      AppendHostValueJson(answer.body, result.value);
    }
    if (stream != nullptr && release != nullptr) release(stream);
  }
  const Zarn::HostRouteHeader* out = response.headers;
  const uint32_t outCount = response.headerCount;
  for (uint32_t i = 0; out != nullptr && i < outCount; ++i) {
    const Zarn::HostRouteHeader header = Copy<Zarn::HostRouteHeader>(out + i);
    if (header.name == nullptr || header.value == nullptr) continue;
    std::string name = header.name;
    // Names are lowercased; content-type fills the answer's type, content-length is dropped and
    // the rest pass in order.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-type") {
      answer.contentType = header.value;
    } else if (name != "content-length") {
      answer.headers.emplace_back(std::move(name), header.value);
    }
  }
  // Called last, after every field of the response has been read.
  if (const Zarn::HostResponseRelease free = response.release) free(&response);
  return answer;
}

std::string Core::DescribePlugins() {
  std::string out;
  JsonWriter json(out);
  json.BeginObject().Key("plugins").BeginArray();
  for (size_t index = 0; index < plugins_.size(); ++index) {
    const LoadedPlugin& plugin = plugins_[index];
    // Without the gate (a reload that takes too long) the plugin is listed
    // without what its library describes.
    const bool entered = Enter(index, kReloadWaitMs);
    std::string version;
    {
      std::lock_guard<std::mutex> lock(plugin.gate->mutex);
      version = plugin.gate->version;
    }
    json.BeginObject()
        .Key("name").String(plugin.name)
        .Key("file").String(plugin.file)
        .Key("version").String(version);
    Zarn::HostApiDescriptionBlock block{};
    // block stays zeroed unless the gate was entered, which leaves every list below empty.
    if (entered && plugin.description != nullptr) block = Copy<Zarn::HostApiDescriptionBlock>(plugin.description);

    json.Key("routes").BeginArray();
    const void* at = block.functions;
    for (uint32_t i = 0; at != nullptr && i < block.functionCount; ++i) {
      const Zarn::HostRouteRecord record = Copy<Zarn::HostRouteRecord>(at);
      at = record.next;
      json.BeginObject()
          .Key("method").String(MethodName(record.method, Text(record.customMethod)))
          .Key("path").String(record.path)
          .Key("name").String(record.name)
          .Key("namespace").String(record.nameSpace)
          .Key("description").String(record.description)
          .Key("arguments").BeginArray();
      const void* argument = record.arguments;
      const void* location = record.locations;
      // Arguments and locations are walked in step; once the location chain ends, the remaining
      // arguments get location 0.
      for (uint32_t a = 0; argument != nullptr && a < record.argumentCount; ++a) {
        const Zarn::HostArgumentRecord arg = Copy<Zarn::HostArgumentRecord>(argument);
        argument = arg.next;
        int32_t where = 0;
        if (location != nullptr) {
          const Zarn::HostRouteLocationEntry entry = Copy<Zarn::HostRouteLocationEntry>(location);
          where = entry.location;
          location = entry.next;
        }
        json.BeginObject().Key("name").String(arg.name).Key("location").Signed(where).Key("type");
        WriteTriple(json, arg.type);
        json.Key("optional").Bool(arg.optional != 0).EndObject();
      }
      json.EndArray().Key("returns");
      WriteTriple(json, record.returns);
      json.Key("tags");
      WriteTags(json, record.tags, record.tagCount);
      json.EndObject();
    }
    json.EndArray();

    json.Key("types").BeginArray();
    at = block.types;
    for (uint32_t i = 0; at != nullptr && i < block.typeCount; ++i) {
      const Zarn::HostTypeRecord type = Copy<Zarn::HostTypeRecord>(at);
      at = type.next;
      json.BeginObject()
          .Key("name").String(type.name)
          .Key("namespace").String(type.nameSpace)
          .Key("size").Unsigned(type.size);
      // A type with fields is a structure; any other lists its enumerators under the same count.
      if (type.fields != nullptr) {
        json.Key("fields").BeginArray();
        const void* field = type.fields;
        for (uint32_t f = 0; field != nullptr && f < type.memberCount; ++f) {
          const Zarn::HostFieldRecord record = Copy<Zarn::HostFieldRecord>(field);
          field = record.next;
          json.BeginObject().Key("name").String(record.name).Key("type");
          WriteTriple(json, record.type);
          json.Key("optional").Bool(record.optional != 0).EndObject();
        }
      } else {
        json.Key("enumerators").BeginArray();
        const void* enumerator = type.enumerators;
        for (uint32_t e = 0; enumerator != nullptr && e < type.memberCount; ++e) {
          const Zarn::HostEnumeratorRecord record = Copy<Zarn::HostEnumeratorRecord>(enumerator);
          enumerator = record.next;
          json.BeginObject().Key("name").String(record.name).Key("value").Signed(record.value).EndObject();
        }
      }
      json.EndArray().EndObject();
    }
    json.EndArray();

    json.Key("events").BeginArray();
    at = block.events;
    for (uint32_t i = 0; at != nullptr && i < block.eventCount; ++i) {
      const Zarn::HostEventRecord event = Copy<Zarn::HostEventRecord>(at);
      at = event.next;
      json.BeginObject().Key("name").String(event.name).Key("payloadType").String(event.payloadTypeName).EndObject();
    }
    json.EndArray().EndObject();
    // Leave pairs only with a successful Enter.
    if (entered) Leave(index);
  }
  json.EndArray().EndObject();
  return out;
}

bool Core::OpenApi(const std::string& name, std::string& document) {
  for (size_t index = 0; index < plugins_.size(); ++index) {
    const LoadedPlugin& plugin = plugins_[index];
    // A plugin of that name that can't be entered within the wait is passed over and the search
    // goes on.
    if (plugin.name != name || !Enter(index, kReloadWaitMs)) continue;
    const bool described = plugin.description != nullptr;
    if (described) document = OpenApiDocument(*plugin.description, plugin.name, plugin.VersionText());
    Leave(index);
    // Without a description block there is no document, and the result is false.
    return described;
  }
  return false;
}

std::string Core::MemoryStatistics() {
  std::string out;
  JsonWriter json(out);
  json.BeginObject().Key("plugins").BeginArray();
  for (size_t index = 0; index < plugins_.size(); ++index) {
    const LoadedPlugin& plugin = plugins_[index];
    json.BeginObject().Key("name").String(plugin.name);
    // A plugin whose gate can't be entered is listed by name alone.
    if (Enter(index, kReloadWaitMs)) {
      Zarn::MemoryStatistics statistics{};
      plugin.entries->GetMemoryStatistics(plugin.context, &statistics);
      // Live bytes are allocated minus freed: 1000 allocated and 400 freed gives 600.
      json.Key("liveBytes").Unsigned(statistics.bytesAllocated - statistics.bytesFreed)
          .Key("peakBytes").Unsigned(statistics.peakBytes)
          .Key("peakBlocks").Unsigned(statistics.peakBlocks)
          .Key("bytesAllocated").Unsigned(statistics.bytesAllocated)
          .Key("allocations").Unsigned(statistics.allocations)
          .Key("bytesFreed").Unsigned(statistics.bytesFreed)
          .Key("frees").Unsigned(statistics.frees);
      Leave(index);
    }
    json.EndObject();
  }
  json.EndArray().Key("unreleasedExchanges").Unsigned(OutgoingUnreleased()).EndObject();
  return out;
}

std::string Core::Subscriptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  JsonWriter json(out);
  json.BeginObject().Key("subscriptions").BeginArray();
  for (const Subscription& subscription : subscriptions_) {
    json.BeginObject()
        .Key("event").String(subscription.name)
        .Key("plugin").String(plugins_[subscription.plugin].name)
        .Key("flag").Unsigned(subscription.flag)
        .EndObject();
  }
  json.EndArray().EndObject();
  return out;
}

Answer Core::DeliverEvent(const std::string& name, std::string_view jsonBody) {
  Zarn::HostValue payload{};
  std::string error;
  // The payload is parsed once and shared by every delivery; bad JSON is answered 400 before any
  // plugin is asked.
  if (!JsonToHostValue(jsonBody, payload, error)) return ErrorAnswer(400, "The event payload is not JSON: " + error);
  // Plugin by plugin, each inside its gate: a reload replaces the
  // subscriptions with the library.
  std::vector<std::string> receivers;
  for (size_t index = 0; index < plugins_.size(); ++index) {
    const auto subscribed = [&] {
      std::vector<Subscription> mine;
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Subscription& subscription : subscriptions_) {
        if (subscription.plugin == index && subscription.name == name && subscription.callback != nullptr) {
          mine.push_back(subscription);
        }
      }
      return mine;
    };
    // The first look skips plugins with no matching subscription without touching their gate; the
    // second, after Enter, sees what a reload may have changed while this waited.
    if (subscribed().empty() || !Enter(index, kReloadWaitMs)) continue;
    for (const Subscription& receiver : subscribed()) {
      Zarn::HostEvent event{};
      event.name = name.c_str();
      // Each event gets a byte copy of the same payload, which is released once after all
      // deliveries.
      std::memcpy(&event.payload, &payload, sizeof payload);
      event.userData = receiver.userData;
      // The callback runs without mutex_ held, so it may subscribe or unsubscribe, which lock it,
      // without deadlock.
      receiver.callback(&event);
      // OnSubscribe keeps one subscription per event and plugin, so delivered counts the plugins
      // reached.
      receivers.push_back(plugins_[index].name);
    }
    Leave(index);
  }
  live_.RecordEvent(NowMs(), name, jsonBody, receivers);
  Zarn::ReleaseHostValue(payload);
  Answer answer;
  JsonWriter(answer.body).BeginObject().Key("event").String(name).Key("delivered").Unsigned(receivers.size()).EndObject();
  return answer;
}

namespace {

std::string RouteKey(const Route& route) { return MethodName(route.method, route.customMethod) + " " + route.path; }

std::string JoinOrNone(const std::vector<std::string>& items) {
  // "a" and "b" join as "a, b"; an empty list reads "none".
  if (items.empty()) return "none";
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

bool Core::Reload(size_t index, std::string& message) {
  // Held for the whole reload, so reloads, Watch's signature checks and ShutdownAll never overlap.
  std::lock_guard<std::mutex> reloading(reloadMutex_);
  LoadedPlugin& plugin = plugins_[index];
  const int64_t startedMs = NowMs();
  const auto refuse = [&](const std::string& why) {
    message = "kept the loaded " + plugin.name + ": " + why;
    // On the dashboard first: whoever reads the log line finds it there.
    live_.RecordReload(plugin.name, startedMs, false, message);
    LogLine(2, "devcore", "reload of " + plugin.name + " refused; " + message);
    return false;
  };

  // The new file is tried first in a child process, with the old library
  // still serving: a file without the export, one that refuses the
  // version or one whose export crashes is refused here.
  const FileSignature signature = SignatureOf(plugin.file);
  std::string copy, error, name;
  // Refused here, the old library keeps serving with its gate open and its routes untouched.
  if (!copies_.Copy(plugin.file, copy, error)) return refuse(error);
  if (!TrialLoad(self_, copy, version_, kTrialLoadMs, name, error)) {
    PrivateCopies::Discard(copy);
    for (size_t at = error.find(copy); at != std::string::npos; at = error.find(copy, at + plugin.file.size())) {
      error.replace(at, copy.size(), plugin.file);
    }
    return refuse(error);
  }
  // The trial reports the new file's short name, and it must be the loaded plugin's.
  if (name != plugin.name) {
    PrivateCopies::Discard(copy);
    return refuse("the new file names itself \"" + name + "\"");
  }

  std::vector<std::string> before;
  // Route keys before the swap, to report which ones were added or removed.
  for (const Route& route : RoutesNow()) {
    if (route.plugin == index) before.push_back(RouteKey(route));
  }
  // New calls wait from here; the ones in flight finish.
  LoadedPlugin::Gate& gate = *plugin.gate;
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.closed = true;
    gate.changed.wait(lock, [&] { return gate.inFlight == 0; });
  }
  LogLine(3, "devcore", "reloading " + plugin.name + " from " + plugin.file);
  // The old routes stay listed until the new ones replace them: calls keep
  // finding the plugin and wait at its gate.
  Stop(index, false);
  // Kept so the old copy can be loaded again if the new library fails, and discarded only after
  // success.
  const std::string oldCopy = plugin.loadedFrom;

  bool ok = false;
  OpenedPlugin opened;
  if (OpenPlugin(copy, version_, opened, error)) {
    Adopt(index, opened, copy);
    // Start reads the routes under a new generation; a call waiting at the gate with an old route
    // retries once let in.
    ok = Start(index, error);
    // A failed Initialize still owes Shutdown, which Stop gives.
    if (!ok) Stop(index, false);
  }
  if (ok) {
    PrivateCopies::Discard(oldCopy);
    plugin.signature = signature;
  } else {
    // The new library failed after its trial: the old one is loaded again
    // from its copy, a fresh image in a fresh state.
    PrivateCopies::Discard(copy);
    std::string again;
    if (OpenPlugin(oldCopy, version_, opened, again)) {
      Adopt(index, opened, oldCopy);
      if (!Start(index, again)) Stop(index, false);
    }
    // library is null when the old copy failed to open or start; its routes are dropped so
    // requests are answered 404 rather than 503.
    if (plugin.library == nullptr) {
      error += "; loading the old library again failed too: " + again;
      DropRoutes(index);
    }
  }
  // What changed, on the dashboard and in the log before the gate opens:
  // whoever sees the new routes finds the reload reported.
  std::vector<std::string> after, added, removed;
  if (ok) {
    for (const Route& route : RoutesNow()) {
      if (route.plugin == index) after.push_back(RouteKey(route));
    }
    for (const std::string& route : after) {
      if (std::find(before.begin(), before.end(), route) == before.end()) added.push_back(route);
    }
    for (const std::string& route : before) {
      if (std::find(after.begin(), after.end(), route) == after.end()) removed.push_back(route);
    }
    message = "reloaded " + plugin.name + " " + plugin.VersionText() + " from " + plugin.file + "; routes added: " +
              JoinOrNone(added) + "; removed: " + JoinOrNone(removed);
    live_.RecordReload(plugin.name, startedMs, true, message);
    LogLine(3, "devcore", message);
  } else {
    refuse(error);
  }
  {
    // Opening the gate wakes the calls waiting in Enter and lets them see the new generation.
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.closed = false;
  }
  gate.changed.notify_all();
  return ok;
}

Answer Core::ReloadByName(const std::string& name) {
  for (size_t index = 0; index < plugins_.size(); ++index) {
    if (plugins_[index].name != name) continue;
    std::string message;
    // A refused reload answers 422 with the reason.
    if (!Reload(index, message)) return ErrorAnswer(422, message);
    uint64_t generation = 0;
    {
      // Read after Reload returns, under the gate's mutex; another reload may have raised it
      // since.
      std::lock_guard<std::mutex> lock(plugins_[index].gate->mutex);
      generation = plugins_[index].gate->generation;
    }
    Answer answer;
    JsonWriter(answer.body)
        .BeginObject()
        .Key("plugin").String(name)
        .Key("reloaded").Bool(true)
        .Key("generation").Unsigned(generation)
        .Key("message").String(message)
        .EndObject();
    return answer;
  }
  return ErrorAnswer(404, "No plugin named " + name);
}

std::vector<PluginStatus> Core::Statuses() {
  std::vector<PluginStatus> statuses(plugins_.size());
  // One snapshot of the routes serves every plugin.
  const std::vector<Route> routes = RoutesNow();
  for (size_t index = 0; index < plugins_.size(); ++index) {
    const LoadedPlugin& plugin = plugins_[index];
    PluginStatus& status = statuses[index];
    status.name = plugin.name;
    status.file = plugin.file;
    {
      std::lock_guard<std::mutex> lock(plugin.gate->mutex);
      status.version = plugin.gate->version;
      status.generation = plugin.gate->generation;
      status.reloading = plugin.gate->closed;
    }
    // Only when the plugin can be asked at once: a reload does not hold up
    // the dashboard.
    if (Enter(index, 0)) {
      Zarn::MemoryStatistics statistics{};
      plugin.entries->GetMemoryStatistics(plugin.context, &statistics);
      Leave(index);
      status.hasMemory = true;
      status.liveBytes = statistics.bytesAllocated - statistics.bytesFreed;
      status.peakBytes = statistics.peakBytes;
      status.peakBlocks = statistics.peakBlocks;
      status.bytesAllocated = statistics.bytesAllocated;
      status.allocations = statistics.allocations;
      status.bytesFreed = statistics.bytesFreed;
      status.frees = statistics.frees;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Subscription& subscription : subscriptions_) {
        if (subscription.plugin == index) status.subscriptions.push_back(subscription.name);
      }
    }
    for (const Route& route : routes) {
      if (route.plugin == index) status.routes.emplace_back(MethodName(route.method, route.customMethod), route.path);
    }
  }
  return statuses;
}

void Core::StartBackground(bool watch) {
  // Sample always runs; Watch only when asked. Both end when ShutdownAll sets stopping_.
  background_.emplace_back([this] { Sample(); });
  if (watch) background_.emplace_back([this] { Watch(); });
}

void Core::Sample() {
  std::unique_lock<std::mutex> lock(backgroundMutex_);
  while (!stopping_) {
    // On the next whole second, so that the samples line up with the
    // seconds the rates are counted in.
    const int64_t now = NowMs();
    // At 12345 ms past the epoch, 345 past the second, the wait is 655 ms.
    const auto wait = std::chrono::milliseconds(1000 - now % 1000);
    if (backgroundStop_.wait_for(lock, wait, [this] { return stopping_; })) break;
    // Unlocked while sampling, so ShutdownAll can set stopping_ without waiting for Statuses.
    lock.unlock();
    live_.Tick(NowMs(), Statuses());
    lock.lock();
  }
}

void Core::Watch() {
  // Per plugin: the signature last seen on disk and since when.
  struct Seen {
    FileSignature signature;
    std::chrono::steady_clock::time_point since;
  };
  std::vector<Seen> seen(plugins_.size());
  // Starts from the signatures the plugins were loaded with, so an unchanged file is not reloaded.
  for (size_t index = 0; index < plugins_.size(); ++index) seen[index].signature = plugins_[index].signature;
  std::unique_lock<std::mutex> lock(backgroundMutex_);
  while (!backgroundStop_.wait_for(lock, std::chrono::milliseconds(kWatchPeriodMs), [this] { return stopping_; })) {
    // backgroundMutex_ is released during the checks and reloads so ShutdownAll can signal
    // meanwhile.
    lock.unlock();
    for (size_t index = 0; index < plugins_.size(); ++index) {
      LoadedPlugin& plugin = plugins_[index];
      const FileSignature now = SignatureOf(plugin.file);
      // A new signature only starts the settle clock.
      if (now != seen[index].signature) {
        seen[index] = {now, std::chrono::steady_clock::now()};
        continue;
      }
      // Gone (a linker may remove the file before writing the new one) or
      // still changing.
      if (!now.exists) continue;
      // With looks every 200 ms and a 300 ms settle, a change first seen at 0 ms is still skipped
      // at 200 and reloaded at 400.
      if (std::chrono::steady_clock::now() - seen[index].since < std::chrono::milliseconds(kWatchSettleMs)) continue;
      {
        // Loaded already or tried already.
        std::lock_guard<std::mutex> reloading(reloadMutex_);
        // plugin.signature is written by Reload and below, both under reloadMutex_.
        if (now == plugin.signature) continue;
      }
      LogLine(3, "devcore", plugin.file + " changed on disk");
      std::string message;
      Reload(index, message);
      // A refused file is not tried again until it changes once more.
      std::lock_guard<std::mutex> reloading(reloadMutex_);
      plugin.signature = now;
    }
    lock.lock();
  }
}

uint32_t PLUGIN_CALL Core::OnCallApi(Zarn::HostApi* self, Zarn::HostApiResponse* response,
                                     const Zarn::HostApiRequest* request) {
  auto& table = *reinterpret_cast<LoadedPlugin::Table*>(self);
  Core& core = *table.core;
  // Nothing is written to a null response, and 0 is returned either way; failure travels in the
  // response.
  if (response == nullptr || request == nullptr) return 0;
  const Zarn::HostApiRequest in = Copy<Zarn::HostApiRequest>(request);
  const std::string path = Text(in.path);
  static constexpr std::string_view kTelemetry = "/telemetry/v1/events/";
  const char* errorText = nullptr;
  int32_t status = 0;
  if (in.method == static_cast<int32_t>(Zarn::HttpMethod::Post) && path.size() > kTelemetry.size() &&
      path.compare(0, kTelemetry.size(), kTelemetry) == 0) {
    const std::string& plugin = core.plugins_[table.plugin].name;
    const std::string event = path.substr(kTelemetry.size());
    std::string payloadJson;
    if (in.parameters != nullptr && in.parameterCount > 0) {
      const Zarn::HostApiParameter parameter = Copy<Zarn::HostApiParameter>(in.parameters);
      // Only the first parameter's value is recorded; without parameters the payload reads null.
      AppendHostValueJson(payloadJson, parameter.value);
    } else {
      payloadJson = "null";
    }
    core.LogLine(0, "devcore", plugin + ": telemetry " + event + " " + payloadJson);
    core.live_.RecordTelemetry(NowMs(), plugin, event, payloadJson);
  } else {
    const std::string message =
        "devcore has no API " + MethodName(in.method, "") + " " + (path.empty() ? "\"\"" : path);
    // strdup'ed so the text outlives this call; the response's cleanup, CleanupApiResponse, frees
    // it.
    errorText = strdup(message.c_str());
    status = 404;
  }
  Zarn::HostApiResponse answer{};
  answer.errorText = errorText;
  answer.failed = errorText != nullptr ? 1 : 0;
  answer.status = status;
  answer.cleanup = &CleanupApiResponse;
  std::memcpy(static_cast<void*>(response), &answer, sizeof answer);
  return 0;
}

uint32_t PLUGIN_CALL Core::OnSendHttpRequest(Zarn::HostApi* self, Zarn::HostHttpResponse* response,
                                             const Zarn::HostHttpRequest* request) {
  auto& table = *reinterpret_cast<LoadedPlugin::Table*>(self);
  Core& core = *table.core;
  const auto started = std::chrono::steady_clock::now();
  const uint32_t result = SendOutgoing(core.outgoing_, response, request);
  // Nothing to record without a response; the result of SendOutgoing is passed through.
  if (response == nullptr) return result;
  // What the exchange was, read before the plugin releases the answer.
  const Zarn::HostHttpRequest in = request != nullptr ? Copy<Zarn::HostHttpRequest>(request) : Zarn::HostHttpRequest{};
  const Zarn::HostHttpResponse out = Copy<Zarn::HostHttpResponse>(response);
  UpstreamExchange exchange;
  exchange.durationMs = MillisecondsSince(started);
  // A method code of 0 is recorded as code 1's name.
  exchange.method = MethodName(in.method == 0 ? 1 : in.method, "");
  exchange.url = Text(in.url);
  exchange.status = out.status;
  exchange.error = out.error;
  exchange.bodyBytes = out.bodyLength;
  if (out.body != nullptr) exchange.body = KeptPart(std::string_view(out.body, out.bodyLength));
  CurrentCall& current = tCurrentCall;
  // Attached to the running call only on this thread, for this Core and this plugin; otherwise
  // listed as a loose exchange.
  if (current.core == &core && current.plugin == table.plugin && current.record != nullptr) {
    current.record->upstream.push_back(std::move(exchange));
  } else {
    core.live_.RecordLooseUpstream(core.plugins_[table.plugin].name, std::move(exchange));
  }
  return result;
}

uint32_t PLUGIN_CALL Core::OnSubscribe(Zarn::HostApi* self, const char* eventName, uint32_t pluginHandle,
                                       Zarn::HostEventCallback callback, void* userData, uint32_t flag) {
  auto& table = *reinterpret_cast<LoadedPlugin::Table*>(self);
  Core& core = *table.core;
  if (eventName == nullptr) return 0;
  Subscription subscription{eventName, table.plugin, pluginHandle, callback, userData, flag};
  {
    std::lock_guard<std::mutex> lock(core.mutex_);
    bool replaced = false;
    for (Subscription& existing : core.subscriptions_) {
      // One subscription per event name and plugin: subscribing again replaces callback, user
      // data, handle and flag.
      if (existing.name == subscription.name && existing.plugin == subscription.plugin) {
        existing = subscription;
        replaced = true;
      }
    }
    if (!replaced) core.subscriptions_.push_back(subscription);
  }
  core.LogLine(0, "devcore", core.plugins_[table.plugin].name + ": subscribed to " + eventName);
  return 0;
}

uint32_t PLUGIN_CALL Core::OnUnsubscribe(Zarn::HostApi* self, const char* eventName, uint32_t) {
  auto& table = *reinterpret_cast<LoadedPlugin::Table*>(self);
  Core& core = *table.core;
  if (eventName == nullptr) return 0;
  {
    std::lock_guard<std::mutex> lock(core.mutex_);
    // Backwards so erasing keeps i valid; every match for this plugin goes.
    for (size_t i = core.subscriptions_.size(); i-- > 0;) {
      const Subscription& existing = core.subscriptions_[i];
      if (existing.name == eventName && existing.plugin == table.plugin) {
        core.subscriptions_.erase(core.subscriptions_.begin() + static_cast<ptrdiff_t>(i));
      }
    }
  }
  core.LogLine(0, "devcore", core.plugins_[table.plugin].name + ": unsubscribed from " + eventName);
  return 0;
}

void PLUGIN_CALL Core::OnLog(Zarn::HostApi* self, int32_t level, const char* message) {
  auto& table = *reinterpret_cast<LoadedPlugin::Table*>(self);
  // The plugin's name is the log source; a null message logs as empty.
  table.core->LogLine(level, table.core->plugins_[table.plugin].name, Text(message));
}

}  // namespace DevCore
