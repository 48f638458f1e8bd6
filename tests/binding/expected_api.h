// The 22 types and six events every plugin's registry holds (the built-in
// ones and the plugin-manager ones), as the registry tests, the description
// tests and the plugin's own tests expect them.
#pragma once

namespace Zarn::ExpectedApi {

// Every type's name, in name order.
inline constexpr const char* kPluginTypeNames[] = {
    "BindingAsyncCancelEvent",   "BindingAsyncFailureEvent",  "BindingAsyncState",
    "BindingCallbackEvent",      "BindingFullApiHelp",        "BindingFullArgumentHelp",
    "BindingFullEnumValueHelp",  "BindingFullEventHelp",      "BindingFullFieldHelp",
    "BindingFullFunctionHelp",   "BindingFullTypeHelp",       "BindingFullTypeIdentifier",
    "BindingGenericAsyncEvent",  "BindingGenericEvent",       "BindingHelpFormat",
    "PluginLcdsEvent",           "PluginLcdsResponse",        "PluginManagerResource",
    "PluginManagerState",        "PluginResourceEvent",       "PluginResourceEventType",
    "PluginServiceProxyResponse",
};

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
