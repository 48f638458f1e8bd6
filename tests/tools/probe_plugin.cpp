// devcore-probe: a second plugin for devcore's tests. Where the toxicity
// plugin only reads a path argument and calls out, this one reads every
// part of the request record, answers with its own status and headers, and
// posts telemetry through the core's API.
//
//   POST /devcore-probe/v1/telemetry/{name}  posts a telemetry event "name"
//        and answers {"failed", "status", "message"} of that call
//   GET  /devcore-probe/v1/core-api?path=P  calls the core's API for GET P
//        and answers the same three members
//   POST /devcore-probe/v1/echo/{id}?count=N with header x-probe-tag and a
//        body: answers 201 with what arrived, and the header x-probe: yes
//
// Built twice more for the reload tests, under the same file name in other
// folders: with QMX_PROBE_EXTRA_ROUTE it also has
//   GET  /devcore-probe/v1/extra            answers {"extra": true}
// and with QMX_PROBE_CRASHING_EXPORT its export crashes.
#include <string>

#include "plugin/abi.h"
#include "plugin/plugin.h"
#include "plugin/plugin_loader.h"
#include "plugin/plugin_manager_types.h"
#include "remoting/remoting_registry.h"

namespace Zarn {
namespace {

constexpr char kProbeShortName[] = "devcore-probe";

class ProbePlugin : public Plugin {
 public:
  void RegisterApi() override {
    AddRoute(HttpMethod::Post, "/devcore-probe/v1/telemetry/{name}", this, &ProbePlugin::PostTelemetry)
        .PathArgument("name", "", TypeRef{});
    AddRoute(HttpMethod::Get, "/devcore-probe/v1/core-api", this, &ProbePlugin::CallCore)
        .QueryArgument("path", "", TypeRef{});
    AddRoute(HttpMethod::Post, "/devcore-probe/v1/echo/{id}", this, &ProbePlugin::Echo)
        .PathArgument("id", "", TypeRef{})
        .QueryArgument("count", "", TypeRef{})
        .Optional()
        .HeaderArgument("x-probe-tag", "", TypeRef{})
        .Optional()
        .BodyArgument("item", "", TypeRef{})
        .Optional();
#ifdef QMX_PROBE_EXTRA_ROUTE
    AddRoute(HttpMethod::Get, "/devcore-probe/v1/extra", this, &ProbePlugin::Extra);
#endif
  }

#ifdef QMX_PROBE_EXTRA_ROUTE
  RouteResult Extra() {
    RouteResult result;
    result.value.Member("extra").SetBool(true);
    return result;
  }
#endif

  static RouteResult Outcome(const ApiCallResult& sent) {
    RouteResult result;
    result.value.Member("failed").SetBool(sent.failed);
    result.value.Member("status").SetSigned(sent.status);
    result.value.Member("message").SetString(sent.message);
    return result;
  }

  RouteResult PostTelemetry(std::string name) {
    RouteResult result;
    if (telemetry() == nullptr) {
      result.SetError("not connected");
      return result;
    }
    return Outcome(telemetry()->SendTelemetry(name, Client::PluginManagerResource{Client::PluginsInitialized}).get());
  }

  RouteResult CallCore(std::string path) {
    return Outcome(CallCoreApi(static_cast<int32_t>(HttpMethod::Get), path,
                               Client::PluginManagerResource{Client::NotReady}));
  }

  RouteResult Echo(uint64_t id, int32_t count, std::string tag, BindingProperty item,
                   const RemotingRequest& request) {
    RouteResult result;
    result.value.Member("id").SetUnsigned(id);
    result.value.Member("count").SetSigned(count);
    result.value.Member("tag").SetString(tag);
    result.value.Member("item").TakeFrom(item);
    result.value.Member("path").SetString(request.path);
    const auto contentType = request.headers.find("content-type");
    result.value.Member("contentType").SetString(contentType != request.headers.end() ? contentType->second : "");
    result.status = 201;
    result.headers["X-Probe"] = "yes";
    return result;
  }
};

}  // namespace
}  // namespace Zarn

extern "C" PLUGIN_EXPORT void PLUGIN_CALL load_devcore_probe(Zarn::PluginLoadRecord* record) noexcept {
#ifdef QMX_PROBE_CRASHING_EXPORT
  __builtin_trap();
#endif
  Zarn::LoadPluginObject<Zarn::ProbePlugin>(record, Zarn::kProbeShortName);
}
