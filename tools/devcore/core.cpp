#include "core.h"

#include <dlfcn.h>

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
#include "plugin/host_events.h"

namespace DevCore {
namespace {

using Zarn::Tools::JsonWriter;

using LoadFunction = void(PLUGIN_CALL*)(Zarn::PluginLoadRecord* record);

template <typename T>
T Copy(const void* address) {
  T value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

const char* Text(const char* text) { return text != nullptr ? text : ""; }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The export of a plugin file: "load_" and the file name without its
// "qmx-be-" prefix and its extension, "-" read as "_":
// "qmx-be-arx-vyk-toxicity.so" -> "load_arx_vyk_toxicity".
std::string ExportName(const std::string& file) {
  std::string name = file.substr(file.find_last_of('/') + 1);
  name = name.substr(0, name.find('.'));
  if (name.rfind("qmx-be-", 0) == 0) name.erase(0, 7);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return "load_" + name;
}

int32_t MethodCode(std::string_view name) {
  for (int32_t code = 1; code <= 7; ++code) {
    if (name == Zarn::HttpMethodName(static_cast<Zarn::HttpMethod>(code))) return code;
  }
  return 8;
}

std::string MethodName(int32_t code, const std::string& custom) {
  if (code == 0) return "*";
  if (code == 8) return custom;
  return Zarn::HttpMethodName(Zarn::HttpMethodFromCode(code));
}

// Whether path fits template: literal characters match themselves and a
// "{name}" matches one or more characters other than "/". Placeholders may
// share a segment with literal text ("/files/{name}.json").
bool MatchTemplate(std::string_view pattern, std::string_view path) {
  size_t p = 0, t = 0;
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
  json.BeginArray();
  for (uint32_t i = 0; tags != nullptr && i < count; ++i) json.String(Copy<const char*>(tags + i));
  json.EndArray();
}

// Host responses to CallApi: an error text devcore allocated, freed by the
// record's cleanup.
void PLUGIN_CALL CleanupApiResponse(Zarn::HostApiResponse* response) {
  if (response == nullptr) return;
  std::free(const_cast<char*>(Copy<const char*>(&response->errorText)));
  std::memset(static_cast<void*>(response), 0, sizeof *response);
}

const char* LevelName(int32_t level) {
  switch (level) {
    case 0: return "OKAY";
    case 1: return "WARN";
    case 2: return "ERROR";
    case 3: return "ALWAYS";
    default: return "LEVEL?";
  }
}

std::atomic<int32_t> gRequestId{1};

}  // namespace

std::string LoadedPlugin::VersionText() const {
  char text[48];
  std::snprintf(text, sizeof text, "%u.%u.%u", version[0], version[1], version[2]);
  return text;
}

Core::Core(OutgoingOptions outgoing) : outgoing_(std::move(outgoing)) {}

Core::~Core() { ShutdownAll(); }

Answer Core::ErrorAnswer(int status, std::string_view message) {
  Answer answer;
  answer.status = status;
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
  std::lock_guard<std::mutex> lock(logMutex_);
  std::fprintf(stderr, "%s.%03dZ %-6s %.*s: %.*s\n", stamp, ms, LevelName(level), static_cast<int>(source.size()),
               source.data(), static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

bool Core::Load(const std::string& file, const uint32_t version[3], std::string& error) {
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    error = "cannot open " + file + ": " + Text(dlerror());
    return false;
  }
  const std::string exportName = ExportName(file);
  const auto load = reinterpret_cast<LoadFunction>(dlsym(library, exportName.c_str()));
  if (load == nullptr) {
    error = file + " has no export " + exportName;
    dlclose(library);
    return false;
  }
  Zarn::PluginLoadRecord record{};
  record.major = version[0];
  record.minor = version[1];
  record.patch = version[2];
  load(&record);
  if (record.entryTable == nullptr || record.context == nullptr) {
    char text[96];
    std::snprintf(text, sizeof text, " refused core version %u.%u.%u", version[0], version[1], version[2]);
    error = file + text;
    dlclose(library);
    return false;
  }
  LoadedPlugin plugin;
  plugin.file = file;
  plugin.library = library;
  plugin.name = Text(record.shortName);
  plugin.version[0] = record.major;
  plugin.version[1] = record.minor;
  plugin.version[2] = record.patch;
  plugin.entries = static_cast<const Zarn::PluginEntryTable*>(record.entryTable);
  plugin.context = record.context;
  plugin.description = static_cast<const Zarn::HostApiDescriptionBlock*>(record.description);
  const size_t index = plugins_.size();
  plugin.table = std::make_unique<LoadedPlugin::Table>();
  Zarn::HostApi& api = plugin.table->api;
  api = Zarn::HostApi{};
  api.CallApi = &Core::OnCallApi;
  api.SendHttpRequest = &Core::OnSendHttpRequest;
  api.Entry2 = [](Zarn::HostApi*, uint32_t) -> uint32_t { return 0; };
  api.Subscribe = &Core::OnSubscribe;
  api.Unsubscribe = &Core::OnUnsubscribe;
  api.Entry5 = [](Zarn::HostApi*, uint32_t, uint32_t, uint32_t, uint64_t, uint32_t) -> uint32_t { return 0; };
  api.Entry6 = [](Zarn::HostApi*) -> uint32_t { return 0; };
  api.Entry7 = [](Zarn::HostApi*, const char*, uint32_t) -> uint32_t { return 0; };
  api.Entry8 = [](Zarn::HostApi*) -> uint32_t { return 0; };
  api.Log = &Core::OnLog;
  plugin.table->core = this;
  plugin.table->plugin = index;
  plugin.table->context.api = &plugin.table->api;
  plugin.table->context.pluginHandle = static_cast<uint32_t>(index + 1);
  plugins_.push_back(std::move(plugin));
  LogLine(3, "devcore", "loaded " + plugins_.back().name + " " + plugins_.back().VersionText() + " from " + file);
  return true;
}

bool Core::InitializeAll(std::string& error) {
  for (size_t i = 0; i < plugins_.size(); ++i) {
    LoadedPlugin& plugin = plugins_[i];
    if (plugin.initialized) continue;
    const uint8_t ready = plugin.entries->Initialize(plugin.context, &plugin.table->context);
    plugin.initialized = true;  // Shutdown is owed from here on, ready or not
    if (ready != 1) {
      error = plugin.name + ": Initialize did not report ready";
      return false;
    }
    ReadRoutes(i);
    LogLine(3, "devcore", plugin.name + ": Initialize done");
  }
  return true;
}

void Core::ShutdownAll() {
  for (size_t i = plugins_.size(); i-- > 0;) {
    LoadedPlugin& plugin = plugins_[i];
    if (plugin.shutDown) continue;
    plugin.shutDown = true;
    if (plugin.initialized) {
      LogLine(3, "devcore", plugin.name + ": Shutdown");
      plugin.entries->Shutdown(plugin.context);
      LogLine(3, "devcore", plugin.name + ": Shutdown done");
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t s = subscriptions_.size(); s-- > 0;) {
        if (subscriptions_[s].plugin == i) subscriptions_.erase(subscriptions_.begin() + static_cast<ptrdiff_t>(s));
      }
    }
    dlclose(plugin.library);
    plugin.library = nullptr;
  }
  routes_.clear();
}

void Core::ReadRoutes(size_t index) {
  const LoadedPlugin& plugin = plugins_[index];
  if (plugin.description == nullptr) return;
  const Zarn::HostApiDescriptionBlock block = Copy<Zarn::HostApiDescriptionBlock>(plugin.description);
  const void* at = block.functions;
  for (uint32_t i = 0; at != nullptr && i < block.functionCount; ++i) {
    const Zarn::HostRouteRecord record = Copy<Zarn::HostRouteRecord>(at);
    at = record.next;
    if (record.callback == nullptr || record.path == nullptr) continue;
    Route route;
    route.plugin = index;
    route.method = record.method;
    route.path = record.path;
    route.userData = record.routeUserData;
    route.callback = record.callback;
    route.customMethod = Text(record.customMethod);
    LogLine(3, "devcore", plugin.name + ": route " + MethodName(route.method, route.customMethod) + " " + route.path);
    routes_.push_back(std::move(route));
  }
}

const Route* Core::FindRoute(std::string_view method, std::string_view path) const {
  const int32_t code = MethodCode(method);
  const Route* any = nullptr;
  for (const Route& route : routes_) {
    if (!MatchTemplate(route.path, path)) continue;
    if (route.method == code && (code != 8 || route.customMethod == method)) return &route;
    if (route.method == 0 && any == nullptr) any = &route;
  }
  return any;
}

Answer Core::CallRoute(const Route& route, const IncomingRequest& request) {
  std::vector<Zarn::HostRouteHeader> headers;
  headers.reserve(request.headers.size());
  const char* contentType = nullptr;
  for (const auto& [name, value] : request.headers) {
    headers.push_back({name.c_str(), value.c_str()});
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
    answer.status = status >= 100 && status <= 599 ? status : 200;
    void* stream = response.bodyStream;
    const Zarn::HostBodyRead read = response.bodyRead;
    const Zarn::HostBodyRelease release = response.bodyRelease;
    if (stream != nullptr && read != nullptr) {
      // A body stream: read it whole, up to 64 MiB.
      const uint64_t declared = response.bodyLength;
      char buffer[16384];
      uint32_t offset = 0;
      while ((declared == 0 || offset < declared) && offset < (64u << 20)) {
        const uint32_t got = read(stream, buffer, offset, sizeof buffer);
        if (got == 0 || got > sizeof buffer) break;
        answer.body.append(buffer, got);
        offset += got;
      }
      answer.contentType = "application/octet-stream";
    } else if (answer.status != 204 && answer.status != 304) {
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
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-type") {
      answer.contentType = header.value;
    } else if (name != "content-length") {
      answer.headers.emplace_back(std::move(name), header.value);
    }
  }
  if (const Zarn::HostResponseRelease free = response.release) free(&response);
  return answer;
}

std::string Core::DescribePlugins() const {
  std::string out;
  JsonWriter json(out);
  json.BeginObject().Key("plugins").BeginArray();
  for (const LoadedPlugin& plugin : plugins_) {
    json.BeginObject()
        .Key("name").String(plugin.name)
        .Key("file").String(plugin.file)
        .Key("version").String(plugin.VersionText());
    Zarn::HostApiDescriptionBlock block{};
    if (plugin.description != nullptr) block = Copy<Zarn::HostApiDescriptionBlock>(plugin.description);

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
  }
  json.EndArray().EndObject();
  return out;
}

std::string Core::MemoryStatistics() const {
  std::string out;
  JsonWriter json(out);
  json.BeginObject().Key("plugins").BeginArray();
  for (const LoadedPlugin& plugin : plugins_) {
    json.BeginObject().Key("name").String(plugin.name);
    if (plugin.initialized && !plugin.shutDown) {
      Zarn::MemoryStatistics statistics{};
      plugin.entries->GetMemoryStatistics(plugin.context, &statistics);
      json.Key("liveBytes").Unsigned(statistics.bytesAllocated - statistics.bytesFreed)
          .Key("peakBytes").Unsigned(statistics.peakBytes)
          .Key("peakBlocks").Unsigned(statistics.peakBlocks)
          .Key("bytesAllocated").Unsigned(statistics.bytesAllocated)
          .Key("allocations").Unsigned(statistics.allocations)
          .Key("bytesFreed").Unsigned(statistics.bytesFreed)
          .Key("frees").Unsigned(statistics.frees);
    }
    json.EndObject();
  }
  json.EndArray().Key("unreleasedExchanges").Unsigned(OutgoingUnreleased()).EndObject();
  return out;
}

std::string Core::Telemetry() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  JsonWriter json(out);
  json.BeginObject().Key("events").BeginArray();
  for (const TelemetryEvent& event : telemetry_) {
    json.BeginObject()
        .Key("plugin").String(event.plugin)
        .Key("name").String(event.name)
        .Key("payload").Raw(event.payloadJson)
        .Key("receivedMs").Signed(event.receivedMs)
        .EndObject();
  }
  json.EndArray().EndObject();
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
  if (!JsonToHostValue(jsonBody, payload, error)) return ErrorAnswer(400, "The event payload is not JSON: " + error);
  std::vector<Subscription> receivers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Subscription& subscription : subscriptions_) {
      if (subscription.name == name && subscription.callback != nullptr) receivers.push_back(subscription);
    }
  }
  for (const Subscription& receiver : receivers) {
    Zarn::HostEvent event{};
    event.name = name.c_str();
    std::memcpy(&event.payload, &payload, sizeof payload);
    event.userData = receiver.userData;
    receiver.callback(&event);
  }
  Zarn::ReleaseHostValue(payload);
  Answer answer;
  JsonWriter(answer.body).BeginObject().Key("event").String(name).Key("delivered").Unsigned(receivers.size()).EndObject();
  return answer;
}

uint32_t PLUGIN_CALL Core::OnCallApi(Zarn::HostApi* self, Zarn::HostApiResponse* response,
                                     const Zarn::HostApiRequest* request) {
  auto& table = *reinterpret_cast<LoadedPlugin::Table*>(self);
  Core& core = *table.core;
  if (response == nullptr || request == nullptr) return 0;
  const Zarn::HostApiRequest in = Copy<Zarn::HostApiRequest>(request);
  const std::string path = Text(in.path);
  static constexpr std::string_view kTelemetry = "/telemetry/v1/events/";
  const char* errorText = nullptr;
  int32_t status = 0;
  if (in.method == static_cast<int32_t>(Zarn::HttpMethod::Post) && path.size() > kTelemetry.size() &&
      path.compare(0, kTelemetry.size(), kTelemetry) == 0) {
    TelemetryEvent event;
    event.plugin = core.plugins_[table.plugin].name;
    event.name = path.substr(kTelemetry.size());
    if (in.parameters != nullptr && in.parameterCount > 0) {
      const Zarn::HostApiParameter parameter = Copy<Zarn::HostApiParameter>(in.parameters);
      AppendHostValueJson(event.payloadJson, parameter.value);
    } else {
      event.payloadJson = "null";
    }
    event.receivedMs = NowMs();
    core.LogLine(0, "devcore", event.plugin + ": telemetry " + event.name + " " + event.payloadJson);
    std::lock_guard<std::mutex> lock(core.mutex_);
    core.telemetry_.push_back(std::move(event));
  } else {
    const std::string message =
        "devcore has no API " + MethodName(in.method, "") + " " + (path.empty() ? "\"\"" : path);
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
  return SendOutgoing(table.core->outgoing_, response, request);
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
  table.core->LogLine(level, table.core->plugins_[table.plugin].name, Text(message));
}

}  // namespace DevCore
