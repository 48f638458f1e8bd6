// The toxicity plugin's route callbacks, reached through the export as the
// core reaches them, with fuzzed request records (method, path and query,
// headers, host arguments, content type and body) and a core whose upstream
// answers are fuzzed too (transport errors, any status, any body, a null
// body). Every call leaves a response that is a value or an error and reads
// back, and every upstream answer is released exactly once.
#include <cstring>
#include <string>
#include <vector>

#include "binding/host_description.h"
#include "host_tree.h"
#include "plugin/abi.h"
#include "plugin/silent_host_api.h"
#include "remoting/host_routes.h"

// The plugin's load export. It fills the record with a context, an entry table and a description
// of its routes.
extern "C" void PLUGIN_CALL load_arx_vyk_toxicity(Zarn::PluginLoadRecord* record) noexcept;

using namespace Zarn;

namespace {

// The upstream's answer to the next exchange.
struct Reply {
  // Copied into each response's error field. Each input sets it to a value from -1 to 4.
  int32_t error = 0;
  int32_t status = 200;
  std::string body;
  // When set, a null body pointer is sent together with the length of body.
  bool nullBody = false;
};

// The fake core. One instance lives for the whole process, and the plugin is loaded into it once.
// Its HostApi* comes back in every API callback and is cast back to Core.
struct Core {
  HostApi api = SilentHostApi();  // first: the table pointer is the core's address
  Reply reply;
  // exchanges and releases are cumulative across inputs and must be equal after every route call.
  int exchanges = 0;
  int releases = 0;
  // callbacks and userData are parallel, in the order of the route list in the description.
  std::vector<HostRouteCallback> callbacks;
  std::vector<const void*> userData;
  void* context = nullptr;
  const PluginEntryTable* entries = nullptr;

  // Created lazily and never deleted, so the plugin's context, callbacks and route user data stay
  // valid for every later input. Load runs exactly once, inside the initializer.
  static Core& Instance() {
    static Core* core = [] {
      auto* created = new Core();
      created->Load();
      return created;
    }();
    return *core;
  }

  void Load() {
    // Every CallApi returns 1 and fills nothing in the response.
    api.CallApi = [](HostApi*, HostApiResponse*, const HostApiRequest*) -> uint32_t { return 1; };
    // Each outgoing request is checked against the expected 37-character URL prefix, counted, and
    // answered from reply.
    api.SendHttpRequest = [](HostApi* self, HostHttpResponse* response, const HostHttpRequest* request) -> uint32_t {
      Core& core = *reinterpret_cast<Core*>(self);
      QMX_FUZZ_CHECK(std::strncmp(request->url, "https://behaviour.example.net/api/v1/", 37) == 0);
      ++core.exchanges;
      response->error = core.reply.error;
      response->status = core.reply.status;
      response->headers = nullptr;
      response->headerCount = 0;
      response->body = core.reply.nullBody ? nullptr : core.reply.body.data();
      response->bodyLength = static_cast<uint32_t>(core.reply.body.size());
      // A capture-free lambda cannot hold the core, so it reaches the counter through Instance().
      response->release = [](HostHttpResponse*) { ++Instance().releases; };
      return 0;
    };

    PluginLoadRecord record{};
    record.major = 18;
    load_arx_vyk_toxicity(&record);
    QMX_FUZZ_CHECK(record.context != nullptr);
    context = record.context;
    entries = static_cast<const PluginEntryTable*>(record.entryTable);
    // Static, so the pointer handed to Initialize stays valid for the plugin's lifetime.
    static HostContext host{&api, 5};
    QMX_FUZZ_CHECK(entries->Initialize(context, &host) == 1);
    HostApiDescriptionBlock block{};
    std::memcpy(&block, record.description, sizeof block);
    // Packed records: their fields are read by copying, as the core reads them.
    const void* route = block.functions;
    // The routes form a linked list that ends at a null next.
    while (route != nullptr) {
      HostRouteRecord routeRecord{};
      std::memcpy(&routeRecord, route, sizeof routeRecord);
      const HostRouteCallback callback = routeRecord.callback;
      const void* const routeUserData = routeRecord.routeUserData;
      callbacks.push_back(callback);
      userData.push_back(routeUserData);
      route = routeRecord.next;
    }
    // Exactly two routes, so the route byte below is taken modulo 2.
    QMX_FUZZ_CHECK(callbacks.size() == 2);
  }
};

// The empty prefix leaves the whole path fuzzed.
const char* const kPrefixes[] = {
    "/arx-vyk-toxicity/v1/accounts/",
    "/arx-vyk-toxicity/v1/summoners/",
    "/arx-vyk-toxicity/v1/",
    "",
};
const char* const kContentTypes[] = {
    nullptr, "application/json", "application/x-yaml", "application/x-msgpack", "text/plain",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8 * 1024) return 0;
  Core& core = Core::Instance();
  Fuzz::Input input(data, size);

  // Taken modulo the route count, which is 2.
  const size_t route = input.Byte() % core.callbacks.size();
  HostRouteRequest request{};
  request.method = input.Byte() % 10;
  std::string path = kPrefixes[input.Byte() % 4];
  path += input.Text('\0');
  request.path = path.c_str();
  request.userData = core.userData[route];

  // All texts are read before any pointer is taken. A push_back that reallocates can move short
  // strings and would leave earlier c_str pointers dangling.
  std::vector<std::string> headerTexts;
  std::vector<HostRouteHeader> headers;
  const int headerCount = input.Byte() % 4;
  for (int i = 0; i < headerCount; ++i) {
    headerTexts.push_back(input.Text('\0'));
    headerTexts.push_back(input.Text('\0'));
  }
  // Pairs are (name, value). Up to three headers are made, and names may repeat.
  for (size_t i = 0; i + 1 < headerTexts.size(); i += 2) {
    headers.push_back({headerTexts[i].c_str(), headerTexts[i + 1].c_str()});
  }
  request.headers = headers.empty() ? nullptr : headers.data();
  request.headerCount = static_cast<uint32_t>(headers.size());

  Fuzz::HostTree values;
  std::vector<std::string> argumentNames;
  std::vector<HostRouteArgument> arguments;
  const int argumentCount = input.Byte() % 3;
  // The reserve keeps the c_str pointers from earlier names valid as later names are added.
  argumentNames.reserve(argumentCount);
  for (int i = 0; i < argumentCount; ++i) {
    const uint8_t nameCode = input.Byte();
    // The name code modulo 3 picks one of the two known names or fuzzed text, and the high bit
    // then makes the name null. For example, 0x83 = 131: 131 % 3 = 2 reads a text, but the pointer
    // is null.
    argumentNames.push_back(nameCode % 3 == 0 ? "accountId" : nameCode % 3 == 1 ? "summonerId" : input.Text('\0'));
    const char* name = (nameCode & 0x80) != 0 ? nullptr : argumentNames.back().c_str();
    // values owns every argument's host tree and outlives the callback.
    arguments.push_back({name, values.Build(input, 0)});
  }
  request.arguments = arguments.empty() ? nullptr : arguments.data();
  request.argumentCount = static_cast<uint32_t>(arguments.size());

  request.contentType = kContentTypes[input.Byte() % 5];
  const std::string body = input.Text('\0');
  const std::vector<uint8_t> bodyBytes(body.begin(), body.end());
  // An empty body is sent as a null pointer when the input size is odd. Otherwise it is a non-null
  // pointer with length 0.
  request.body = (body.empty() && (size & 1)) ? nullptr : bodyBytes.data();
  request.bodyLength = static_cast<uint32_t>(bodyBytes.size());
  request.requestId = input.Value<int32_t>();
  std::string methodName = input.Text('\0');
  request.methodName = methodName.empty() ? nullptr : methodName.c_str();

  const uint8_t replyCode = input.Byte();
  // For example, 0x85 = 133: 133 % 6 = 1 gives error 0, and the high bit gives a null body.
  core.reply.error = static_cast<int32_t>(replyCode % 6) - 1;
  core.reply.nullBody = (replyCode & 0x80) != 0;
  // A 16-bit read widened to 32 bits, so the status ranges from -32768 to 32767.
  core.reply.status = input.Value<int16_t>();
  core.reply.body = input.Rest();

  HostRouteResponse response{};
  core.callbacks[route](&response, &request);
  // Each upstream answer must be released within the same callback.
  QMX_FUZZ_CHECK(core.exchanges == core.releases);
  QMX_FUZZ_CHECK(response.result.failed <= 1);
  if (response.result.failed != 0) QMX_FUZZ_CHECK(response.result.value.kind == 0);
  if (response.result.failed == 0) QMX_FUZZ_CHECK(response.result.errorText == nullptr);
  QMX_FUZZ_CHECK(response.statusText != nullptr);
  for (uint32_t i = 0; i < response.headerCount; ++i) {
    QMX_FUZZ_CHECK(response.headers[i].name != nullptr && response.headers[i].value != nullptr);
  }
  // The body reads back as a tree.
  BindingProperty value;
  HostResult status{};
  // Whatever the response carries must convert back into a tree.
  QMX_FUZZ_CHECK(FromHostValue(status, value, response.result.value, "response"));
  (void)Fuzz::TreeText(value);
  QMX_FUZZ_CHECK(response.release != nullptr);
  // Release must zero every field of the response, which the comparison below checks.
  response.release(&response);
  static const HostRouteResponse kZero{};
  QMX_FUZZ_CHECK(std::memcmp(&response, &kZero, sizeof response) == 0);

  // The statistics are cumulative across all inputs since load.
  MemoryStatistics statistics{};
  core.entries->GetMemoryStatistics(core.context, &statistics);
  // Bytes only: reallocating a null block counts a free of 0 bytes, so the
  // frees may pass the allocations.
  QMX_FUZZ_CHECK(statistics.bytesFreed <= statistics.bytesAllocated);
  QMX_FUZZ_CHECK(statistics.reserved0 == 0 && statistics.reserved1 == 0);
  return 0;
}
