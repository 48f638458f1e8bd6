// The six events every plugin's registry holds (the built-in callback event
// and the plugin-manager events), as the registry tests and the description
// tests expect them.
#pragma once

namespace Zarn::ExpectedApi {

struct EventRow {
  const char* name;
  const char* payload;  // the payload type's name
  const char* description;
  const char* tag;  // the only tag
};

inline constexpr EventRow kPluginManagerEvents[] = {
    {"OnCallback", "BindingCallbackEvent", "Fired when a callback is invoked.", "$builtin"},
    {"OnJsonApiEvent", "PluginResourceEvent", "Fired when a resource is changed.", "zclient"},
    {"OnLcdsEvent", "PluginLcdsEvent", "Fired when a message is received over the LCDS connection.", "zclient"},
    {"OnServiceProxyUuidEvent", "PluginServiceProxyResponse",
     "Fired when a uuid-based service proxy message is received.", "zclient"},
    {"OnServiceProxyMethodEvent", "PluginServiceProxyResponse",
     "Fired when a method-based service proxy message is received.", "zclient"},
    {"OnServiceProxyAsyncEvent", "PluginServiceProxyResponse",
     "Fired when an async service proxy message is received.", "zclient"},
};

}  // namespace Zarn::ExpectedApi
