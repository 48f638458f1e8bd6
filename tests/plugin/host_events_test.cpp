// Host events in process: JSON-API event names and path patterns,
// reference-counted subscriptions, delivery of converted payloads to exact
// and pattern handlers, service-proxy answers, and calls to the core's API
// with telemetry, all against a fake core that keeps the subscriptions it
// is given and delivers event records to their callbacks.
#include "plugin/host_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "log/log.h"
#include "plugin/core_api.h"
#include "plugin/fake_core.h"
#include "plugin/heap_budget.h"
#include "plugin/memory.h"
#include "plugin/plugin.h"

namespace Zarn {

// A record the registry does not describe.
struct UnregisteredPayload {
  // Zero-initialized, so each `UnregisteredPayload{}` below is a fully defined record; the tests
  // hand it to SendTelemetry and CallCoreApi to reach the refusal that answers with status 400.
  int32_t value = 0;
};
// Only a spelling is attached here and no description, so converting this record fails with the
// unregistered-structure message that CoreApiFailuresBecomeResults checks word for word.
ZARN_TYPE_SPELLING(UnregisteredPayload, "struct Zarn::UnregisteredPayload");

namespace {

using AbiTest::FakeCore;
using AbiTest::HostStructure;
using Client::PluginResourceEvent;
using Client::AppModule::PluginServiceProxyResponse;

// The expected name is OnJsonApiEvent followed by the non-empty path segments joined by '_',
// keeping at most three, or five when the first segment is exactly arx-platform-config; empty
// segments from repeated, leading or trailing slashes are dropped, so "//a///b//" gives the same
// name as "/a/b".
TEST(JsonApiEventName, KeepsThreeSegmentsOrFiveForPlatformConfig) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"/example/v1/items/extra", "OnJsonApiEvent_example_v1_items"},
      {"/a/b", "OnJsonApiEvent_a_b"},
      {"a/b", "OnJsonApiEvent_a_b"},
      {"//a///b//", "OnJsonApiEvent_a_b"},
      {"", "OnJsonApiEvent"},
      {"/", "OnJsonApiEvent"},
      {"///", "OnJsonApiEvent"},
      {"/arx-platform-config/v1/namespaces/A/B/C", "OnJsonApiEvent_arx-platform-config_v1_namespaces_A_B"},
      {"/arx-platform-config", "OnJsonApiEvent_arx-platform-config"},
      // Only the first segment selects the longer limit, and only exactly.
      {"/x/arx-platform-config/v1/namespaces/A", "OnJsonApiEvent_x_arx-platform-config_v1"},
      {"/arx-platform-configs/v1/namespaces/A/B", "OnJsonApiEvent_arx-platform-configs_v1_namespaces"},
      {"/Arx-platform-config/v1/namespaces/A/B", "OnJsonApiEvent_Arx-platform-config_v1_namespaces"},
  };
  // The path goes into the failure message to name the case; for example
  // "/x/arx-platform-config/v1/namespaces/A" keeps x, arx-platform-config and v1, three segments,
  // because its first segment is x.
  for (const Case& c : cases) EXPECT_EQ(JsonApiEventName(c.path), c.name) << c.path;
}

// Each case pairs a pattern with a path; the expectations pin where a '*' may match, including the
// edges where an empty segment matches between slashes ("/a//c") but not at the end ("/a/", "/").
TEST(MatchPathPattern, StarMatchesOneRunInsideASegment) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"/a/*", "/a/b", true},      {"/a/*", "/a/bcd", true},     {"/a/*", "/a/b/c", false},
      {"/a/*", "/a/", false},      {"/a/*/c", "/a/b/c", true},   {"/a/*/c", "/a//c", true},
      {"/a/*/c", "/a/b/d", false}, {"/a/*x", "/a/bx", false},    {"/a/b", "/a/b", true},
      {"/a/b", "/a/bc", false},    {"/a/bc", "/a/b", false},     {"", "", true},
      {"*", "", false},            {"", "/", false},             {"/*/*/c", "/a/b/c", true},
      {"/*", "/", false},          {"/a/*/", "/a/b/", true},     {"/a/*/", "/a/b", false},
  };
  // EXPECT rather than ASSERT, so every mismatching case is reported in one run.
  for (const Case& c : cases) {
    EXPECT_EQ(MatchPathPattern(c.pattern, c.path), c.matches) << c.pattern << " on " << c.path;
  }
}

// A feature class that fills the handler tables, as the framework leaves
// to its features, and records what its handlers receive.
class EventPlugin : public Plugin {
 public:
  // One line of text per handler call, in call order; tests compare it whole, or sort the part
  // after the first line when the order among pattern handlers is not asserted.
  std::vector<std::string> seen;

  // Assignment into the path table replaces any earlier handler under the same path rather than
  // adding a second one.
  void AddPathHandler(const std::string& path, const std::string& label) { pathHandlers_[path] = Recorder(label); }
  void AddPatternHandler(const std::string& pattern, const std::string& label) {
    patternHandlers_[pattern] = Recorder(label);
  }
  // The pending and async tables are only touched while holding serviceProxyLock_, the same mutex
  // that Parked and PendingCount take, so these helpers do not race with answers arriving through
  // the core.
  void AddPendingRequest(const std::string& key, const std::string& label) {
    std::lock_guard<std::mutex> hold(serviceProxyLock_);
    pendingRequests_[key] = ProxyRecorder(label);
  }
  void AddAsyncHandler(const std::string& key, const std::string& label) {
    std::lock_guard<std::mutex> hold(serviceProxyLock_);
    asyncHandlers_[key] = ProxyRecorder(label);
  }
  // Sorted so the comparison does not depend on the table's iteration order; each entry reads
  // key=payload, e.g. "u-1=second".
  std::vector<std::string> Parked() {
    std::lock_guard<std::mutex> hold(serviceProxyLock_);
    std::vector<std::string> keys;
    for (const auto& entry : parkedResponses_) keys.push_back(entry.first + "=" + entry.second.payload);
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  size_t PendingCount() {
    std::lock_guard<std::mutex> hold(serviceProxyLock_);
    return pendingRequests_.size();
  }
  // A path handler that ends its own subscription while it runs, and a
  // pattern handler that empties the pattern table.
  void AddSelfUnsubscribingHandler(const std::string& path) {
    // The path is captured by value, so the handler does not read it from the table entry it may
    // be removing while it runs.
    pathHandlers_[path] = [this, path](const PluginResourceEvent& event) {
      // The unsubscribe happens before the push, so HandlersMayChangeTheTablesTheyWereFoundIn can
      // check both the recorded line and the core's last call.
      UnsubscribeJsonApiEvent(path);
      seen.push_back("unsubscribed by " + event.uri);
    };
  }
  void AddTableClearingPattern(const std::string& pattern) {
    // After clear() the push runs with the table, this handler's own entry included, already
    // emptied; the test expects this handler and the other matching pattern to have run.
    patternHandlers_[pattern] = [this](const PluginResourceEvent&) {
      patternHandlers_.clear();
      seen.push_back("cleared");
    };
  }
  // Shutdown is expected to empty all three tables, which makes this sum 0.
  size_t HandlerTableSizes() const { return pathHandlers_.size() + patternHandlers_.size() + eventCallbacks_.size(); }

 private:
  // The line is label, uri, eventType as its number and the member count of data, e.g. "exact v1/x
  // 1 1" for Update with the one-member data that ResourceEvent builds.
  ResourceEventHandler Recorder(const std::string& label) {
    return [this, label](const PluginResourceEvent& event) {
      seen.push_back(label + " " + event.uri + " " + std::to_string(event.eventType) + " " +
                     std::to_string(event.data.Size()));
    };
  }
  // The line is label, uuid, service.method, payload, status and error; an empty uuid leaves two
  // spaces and an empty error a trailing space, as in "by method  Foo.Bar answer 200 ".
  ServiceProxyHandler ProxyRecorder(const std::string& label) {
    return [this, label](const PluginServiceProxyResponse& response) {
      seen.push_back(label + " " + response.uuid + " " + response.serviceName + "." + response.methodName + " " +
                     response.payload + " " + response.status + " " + response.error);
    };
  }
};

// Each test gets a loaded plugin connected to core_ with handle 0x77, with the calls and logs of
// the connection already forgotten.
class HostEventsTest : public testing::Test {
 protected:
  void SetUp() override {
    LogAddRef();  // start from a fresh log manager
    LogRelease();
    // Version 18.0.0 in the first three fields, one of the versions the loader tests accept; the
    // remaining fields are null.
    PluginLoadRecord record{18, 0, 0, nullptr, nullptr, nullptr, nullptr};
    ASSERT_TRUE(plugin_.Load(&record, "arx-vyk-toxicity"));
    // Connecting subscribes the three service-proxy events, so core_.subscriptions already holds
    // three entries when a test starts; one JSON-API subscription makes it four.
    ASSERT_TRUE(plugin_.Initialize(&host_));
    // Calls and logs are cleared so each test counts from zero, but subscriptions are kept, which
    // is why their indices start after the connection's three.
    core_.calls.clear();
    core_.logs.clear();
  }

  // A PluginResourceEvent payload: uri, eventType as its enumerator's name,
  // and data, a structure of one member.
  HostValue ResourceEvent(const std::string& uri, const std::string& eventType) {
    // The structures live in fixture members rather than locals, so they last as long as the
    // fixture; each call rebuilds them.
    data_ = HostStructure();
    data_.Text("id", "7");
    dataValue_ = data_.Value();
    event_ = HostStructure();
    // eventType is given by name; the recorded lines show Create as 0, Update as 1 and Delete as
    // 2.
    event_.Text("uri", uri).Text("eventType", eventType).Value("data", dataValue_);
    return event_.Value();
  }
  HostValue ProxyResponse(const std::string& uuid, const std::string& service, const std::string& method,
                          const std::string& payload) {
    // Status "200" and an empty error are fixed, and they end every recorded proxy line.
    event_ = HostStructure();
    event_.Text("uuid", uuid)
        .Text("serviceName", service)
        .Text("methodName", method)
        .Text("payload", payload)
        .Text("status", "200")
        .Text("error", "");
    return event_.Value();
  }
  // Only exact "Unsubscribe <name>" entries in the fake core's call log are counted.
  int UnsubscribeCalls(const std::string& name) const {
    return static_cast<int>(std::count(core_.calls.begin(), core_.calls.end(), "Unsubscribe " + name));
  }

  FakeCore core_;
  // The handle 0x77 is checked as the plugin handle on subscriptions and on core API calls.
  HostContext host_{&core_.api, 0x77};
  EventPlugin plugin_;
  HostStructure data_;
  HostValue dataValue_{};
  HostStructure event_;
};

// A separate core, plugin and handle 0x55, so the subscriptions seen are only those this
// connection makes and the handle cannot be confused with the fixture's 0x77.
TEST_F(HostEventsTest, ConnectionSubscribesTheServiceProxyEvents) {
  FakeCore fresh;
  HostContext host{&fresh.api, 0x55};
  EventPlugin plugin;
  PluginLoadRecord record{18, 0, 0, nullptr, nullptr, nullptr, nullptr};
  ASSERT_TRUE(plugin.Load(&record, "arx-vyk-toxicity"));
  ASSERT_TRUE(plugin.Initialize(&host));
  const char* names[] = {"OnServiceProxyUuidEvent", "OnServiceProxyMethodEvent", "OnServiceProxyAsyncEvent"};
  ASSERT_EQ(fresh.subscriptions.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(fresh.subscriptions[i].name, names[i]);
    EXPECT_EQ(fresh.subscriptions[i].pluginHandle, 0x55u);
    // Service-proxy subscriptions carry flag 1, while the JSON-API subscription in the next test
    // carries 0.
    EXPECT_EQ(fresh.subscriptions[i].flag, 1u);
    // Compared as PluginCore*, the base type the plugin is registered as, so the pointer matches
    // even if that base is not at the start of EventPlugin.
    EXPECT_EQ(fresh.subscriptions[i].userData, static_cast<PluginCore*>(&plugin));
    EXPECT_NE(fresh.subscriptions[i].callback, nullptr);
  }
  EXPECT_NE(plugin.telemetry(), nullptr);
}

// Two subscribe calls on paths with the same event name make one core call; it takes two
// unsubscribes before the core sees one, and extra or unknown unsubscribes are ignored.
TEST_F(HostEventsTest, JsonApiSubscriptionsAreReferenceCounted) {
  const std::string name = "OnJsonApiEvent_a_b";
  plugin_.SubscribeJsonApiEvent("/a/b");
  plugin_.SubscribeJsonApiEvent("a/b");  // the same event name
  EXPECT_EQ(core_.calls, (std::vector<std::string>{"Subscribe " + name}));
  // Three from the connection plus the one JSON-API subscription; a second Subscribe would have
  // made five.
  ASSERT_EQ(core_.subscriptions.size(), 4u);
  const FakeCore::Subscription& subscription = core_.subscriptions.back();
  EXPECT_EQ(subscription.flag, 0u);
  EXPECT_EQ(subscription.pluginHandle, 0x77u);
  EXPECT_EQ(subscription.userData, static_cast<PluginCore*>(&plugin_));
  EXPECT_NE(subscription.callback, core_.subscriptions[0].callback) << "resource events have their own callback";

  plugin_.UnsubscribeJsonApiEvent("/a/b");
  EXPECT_EQ(UnsubscribeCalls(name), 0) << "one subscription is left";
  EXPECT_NE(core_.Active(name), nullptr);
  plugin_.UnsubscribeJsonApiEvent("/a/b");
  EXPECT_EQ(UnsubscribeCalls(name), 1);
  EXPECT_EQ(core_.Active(name), nullptr);
  plugin_.UnsubscribeJsonApiEvent("/a/b");
  plugin_.UnsubscribeJsonApiEvent("/never/subscribed");
  // One Subscribe and one Unsubscribe in total.
  EXPECT_EQ(core_.calls.size(), 2u) << "nothing left to unsubscribe";

  plugin_.SubscribeJsonApiEvent("/a/b/c/d");  // counted from 0 again; c/d cut off
  EXPECT_EQ(core_.calls.back(), "Subscribe OnJsonApiEvent_a_b_c");
}

TEST_F(HostEventsTest, ResourceEventsReachTheExactAndEveryMatchingPatternHandler) {
  plugin_.AddPathHandler("/v1/x", "exact");
  plugin_.AddPathHandler("/v1/y", "other path");
  plugin_.AddPatternHandler("/v1/*", "pattern v1");
  plugin_.AddPatternHandler("/*/x", "pattern x");
  plugin_.AddPatternHandler("/v2/*", "pattern v2");
  plugin_.SubscribeJsonApiEvent("/v1/x");

  ASSERT_TRUE(core_.Deliver("OnJsonApiEvent_v1_x", ResourceEvent("v1/x", "Update")));
  ASSERT_EQ(plugin_.seen.size(), 3u);
  EXPECT_EQ(plugin_.seen[0], "exact v1/x 1 1") << "the exact handler first, with the converted record";
  // Only the exact handler's place is asserted; the pattern lines are sorted before comparing.
  std::vector<std::string> patterns(plugin_.seen.begin() + 1, plugin_.seen.end());
  std::sort(patterns.begin(), patterns.end());
  EXPECT_EQ(patterns, (std::vector<std::string>{"pattern v1 v1/x 1 1", "pattern x v1/x 1 1"}));

  plugin_.seen.clear();
  plugin_.SubscribeJsonApiEvent("/v1/z");
  ASSERT_TRUE(core_.Deliver("OnJsonApiEvent_v1_z", ResourceEvent("/v1/z", "Delete")));
  EXPECT_EQ(plugin_.seen, (std::vector<std::string>{"pattern v1 /v1/z 2 1"})) << "patterns only";
}

// The event's handler entry and the pattern table stay valid while the
// handlers that change them run (under ASan a use after free shows here).
TEST_F(HostEventsTest, HandlersMayChangeTheTablesTheyWereFoundIn) {
  plugin_.AddSelfUnsubscribingHandler("/v1/x");
  plugin_.AddTableClearingPattern("/v1/*");
  plugin_.AddPatternHandler("/*/x", "pattern x");
  plugin_.SubscribeJsonApiEvent("/v1/x");
  // The exact handler ends its own subscription, one pattern clears the pattern table and the
  // other pattern records; all three must run within this one delivery.
  ASSERT_TRUE(core_.Deliver("OnJsonApiEvent_v1_x", ResourceEvent("/v1/x", "Create")));
  ASSERT_EQ(plugin_.seen.size(), 3u);
  EXPECT_EQ(plugin_.seen[0], "unsubscribed by /v1/x");
  // Both patterns that matched when the event came run, the one after the
  // clearing one included, with the converted record.
  std::vector<std::string> patterns(plugin_.seen.begin() + 1, plugin_.seen.end());
  std::sort(patterns.begin(), patterns.end());
  // "0" is Create; the record reaches the later pattern handler intact after the table was
  // cleared.
  EXPECT_EQ(patterns, (std::vector<std::string>{"cleared", "pattern x /v1/x 0 1"}));
  EXPECT_EQ(core_.calls.back(), "Unsubscribe OnJsonApiEvent_v1_x");
  EXPECT_EQ(core_.Active("OnJsonApiEvent_v1_x"), nullptr);
}

// Each malformed payload goes to the JSON-API event, the async service-proxy event, or both, and
// must reach no handler and log nothing; a well-formed payload afterwards shows the tables were
// still in place.
TEST_F(HostEventsTest, PayloadsThatDoNotConvertReachNoHandler) {
  plugin_.AddPatternHandler("/*", "any");
  plugin_.SubscribeJsonApiEvent("/v1");
  plugin_.AddAsyncHandler("Foo.Bar", "async");

  HostValue unknownKind{};
  unknownKind.kind = 11;
  HostValue text{};
  text.kind = 5;
  text.text = {"/v1", 3};
  HostStructure unknownEnumerator;
  // "Sideways" is not an enumerator of the event type; the case is only delivered as a resource
  // event, since a proxy answer has no eventType member.
  unknownEnumerator.Text("uri", "/v1").Text("eventType", "Sideways").Value("data", HostValue{});
  HostStructure badMember;
  badMember.Text("uri", "/v1").Text("eventType", "Create").Value("data", unknownKind);
  HostValue list{};
  list.kind = 9;  // an empty collection
  HostStructure listUuid;
  listUuid.Value("uuid", list).Text("serviceName", "Foo").Text("methodName", "Bar");
  struct Case {
    const char* label;
    HostValue payload;
    bool asResourceEvent;  // also delivered as each kind of event
    bool asServiceProxyAnswer;
  };
  const Case cases[] = {
      {"kind outside the table", unknownKind, true, true},
      {"empty payload", HostValue{}, true, true},
      {"a text, not a structure", text, true, true},
      {"an enumerator the type lacks", unknownEnumerator.Value(), true, false},
      {"a member of an unknown kind", badMember.Value(), true, true},
      {"a collection for a text member", listUuid.Value(), false, true},
  };
  // seen and logs are checked after every case, so the first case that reached a handler or logged
  // is named by its trace label.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.asResourceEvent) {
      ASSERT_TRUE(core_.Deliver("OnJsonApiEvent_v1", c.payload));
    }
    if (c.asServiceProxyAnswer) {
      ASSERT_TRUE(core_.Deliver("OnServiceProxyAsyncEvent", c.payload));
    }
    EXPECT_TRUE(plugin_.seen.empty());
    EXPECT_TRUE(core_.logs.empty()) << "dropped silently";
  }
  // The same tables take a payload that converts.
  ASSERT_TRUE(core_.Deliver("OnJsonApiEvent_v1", ResourceEvent("/v1", "Create")));
  EXPECT_EQ(plugin_.seen, (std::vector<std::string>{"any /v1 0 1"}));
}

// Answers that arrive before a request waits are parked under their key; FulfilPendingRequest
// pairs one waiting request with a parked answer, runs its handler, logs at level 3 and removes
// both.
TEST_F(HostEventsTest, ServiceProxyAnswersAreParkedUntilARequestWaits) {
  // Two answers for one uuid before anyone waits: the later one stays.
  ASSERT_TRUE(core_.Deliver("OnServiceProxyUuidEvent", ProxyResponse("u-1", "Svc", "Get", "first")));
  ASSERT_TRUE(core_.Deliver("OnServiceProxyUuidEvent", ProxyResponse("u-1", "Svc", "Get", "second")));
  // The second answer for u-1 replaced the first instead of queuing behind it.
  EXPECT_EQ(plugin_.Parked(), (std::vector<std::string>{"u-1=second"}));
  EXPECT_TRUE(core_.logs.empty());

  plugin_.AddPendingRequest("u-1", "by uuid");
  plugin_.FulfilPendingRequest();
  EXPECT_EQ(plugin_.seen, (std::vector<std::string>{"by uuid u-1 Svc.Get second 200 "}));
  ASSERT_EQ(core_.logs.size(), 1u);
  EXPECT_EQ(core_.logs[0].level, 3) << "ALWAYS";
  EXPECT_EQ(core_.logs[0].message, "Fulfilled service proxy request: u-1");
  EXPECT_TRUE(plugin_.Parked().empty());
  EXPECT_EQ(plugin_.PendingCount(), 0u);
  // Nothing is pending or parked any more, so this call runs no handler.
  plugin_.FulfilPendingRequest();
  EXPECT_EQ(plugin_.seen.size(), 1u) << "a one-shot handler runs once";

  // A request waiting by service and method gets the method answer at once.
  plugin_.seen.clear();
  core_.logs.clear();
  plugin_.AddPendingRequest("Foo.Bar", "by method");
  // The method answer is keyed "Foo.Bar"; with a request already waiting, it is handed over on
  // delivery without being parked.
  ASSERT_TRUE(core_.Deliver("OnServiceProxyMethodEvent", ProxyResponse("", "Foo", "Bar", "answer")));
  EXPECT_EQ(plugin_.seen, (std::vector<std::string>{"by method  Foo.Bar answer 200 "}));
  ASSERT_EQ(core_.logs.size(), 1u);
  EXPECT_EQ(core_.logs[0].message, "Fulfilled service proxy request: Foo.Bar");
  EXPECT_TRUE(plugin_.Parked().empty());
  EXPECT_EQ(plugin_.PendingCount(), 0u);

  // The next answer for the same key waits, since nobody asks any more.
  ASSERT_TRUE(core_.Deliver("OnServiceProxyMethodEvent", ProxyResponse("", "Foo", "Bar", "late")));
  EXPECT_EQ(plugin_.seen.size(), 1u);
  EXPECT_EQ(plugin_.Parked(), (std::vector<std::string>{"Foo.Bar=late"}));

  // One request per call: two keys ready at once take two calls.
  plugin_.seen.clear();
  // Before the two waiters are added, "u-2" joins the parked "Foo.Bar=late", so both keys are
  // ready, yet each FulfilPendingRequest serves only one.
  ASSERT_TRUE(core_.Deliver("OnServiceProxyUuidEvent", ProxyResponse("u-2", "Svc", "Get", "two")));
  plugin_.AddPendingRequest("Foo.Bar", "late waiter");
  plugin_.AddPendingRequest("u-2", "uuid waiter");
  plugin_.FulfilPendingRequest();
  EXPECT_EQ(plugin_.seen.size(), 1u);
  plugin_.FulfilPendingRequest();
  EXPECT_EQ(plugin_.seen.size(), 2u);
  EXPECT_TRUE(plugin_.Parked().empty());
}

// Async answers go to the handler under service.method, which stays for later answers; an answer
// with no handler is logged at level 2 and dropped, not parked.
TEST_F(HostEventsTest, AsyncMessagesGoToTheirHandlerOrAreLogged) {
  plugin_.AddAsyncHandler("Foo.Baz", "async");
  ASSERT_TRUE(core_.Deliver("OnServiceProxyAsyncEvent", ProxyResponse("", "Foo", "Baz", "pushed")));
  EXPECT_EQ(plugin_.seen, (std::vector<std::string>{"async  Foo.Baz pushed 200 "}));
  EXPECT_TRUE(core_.logs.empty());
  ASSERT_TRUE(core_.Deliver("OnServiceProxyAsyncEvent", ProxyResponse("", "Foo", "Baz", "again")));
  EXPECT_EQ(plugin_.seen.size(), 2u) << "a standing handler stays";

  ASSERT_TRUE(core_.Deliver("OnServiceProxyAsyncEvent", ProxyResponse("", "Foo", "Bar", "pushed")));
  ASSERT_EQ(core_.logs.size(), 1u);
  EXPECT_EQ(core_.logs[0].level, 2) << "ERROR";
  EXPECT_EQ(core_.logs[0].message, "Could not find registered handler for async service proxy event Foo.Bar");
  EXPECT_TRUE(plugin_.Parked().empty()) << "asynchronous messages are not parked";
}

// /a/b is subscribed twice but must be unsubscribed once, so Shutdown is expected to make five
// calls for five names, whatever the counts.
TEST_F(HostEventsTest, ShutdownUnsubscribesEveryNameOnceAndEmptiesTheTables) {
  plugin_.SubscribeJsonApiEvent("/a/b");
  plugin_.SubscribeJsonApiEvent("/a/b");
  plugin_.SubscribeJsonApiEvent("/c");
  plugin_.AddPathHandler("/a/b", "exact");
  plugin_.AddPatternHandler("/*", "any");
  plugin_.AddPendingRequest("u-9", "waiting");
  ASSERT_TRUE(core_.Deliver("OnServiceProxyUuidEvent", ProxyResponse("u-8", "Svc", "Get", "parked")));
  core_.calls.clear();

  plugin_.Shutdown();
  const char* names[] = {"OnJsonApiEvent_a_b", "OnJsonApiEvent_c", "OnServiceProxyUuidEvent",
                         "OnServiceProxyMethodEvent", "OnServiceProxyAsyncEvent"};
  for (const char* name : names) EXPECT_EQ(UnsubscribeCalls(name), 1) << name;
  EXPECT_EQ(core_.calls.size(), 5u);
  // No subscription remains active in the fake core.
  EXPECT_TRUE(core_.active.empty());
  EXPECT_EQ(plugin_.HandlerTableSizes(), 0u);
  EXPECT_EQ(plugin_.PendingCount(), 0u);
  EXPECT_TRUE(plugin_.Parked().empty());

  // Counts went too: a new subscription reaches the core again.
  plugin_.SubscribeJsonApiEvent("/a/b");
  // The name reaches the core again, so Shutdown dropped /a/b's count instead of leaving it at 2.
  EXPECT_EQ(core_.calls.back(), "Subscribe OnJsonApiEvent_a_b");
}


// Forgets what the fake core recorded, giving its memory back, so that the
// library's counters show only what the call itself kept.
void ForgetCalls(FakeCore& core) {
  // clear() alone keeps a vector's capacity; shrink_to_fit asks for it to be released, so storage
  // grown while recording is not read as memory held by the call.
  core.calls.clear();
  core.calls.shrink_to_fit();
  core.apiCalls.clear();
  core.apiCalls.shrink_to_fit();
  core.logs.clear();
  core.logs.shrink_to_fit();
}

// The telemetry call must post to /telemetry/v1/events/<name> with the payload turned into JSON,
// and clean up the same response record the core filled.
TEST_F(HostEventsTest, TelemetryIsPostedWithTheConvertedPayload) {
  ASSERT_NE(plugin_.telemetry(), nullptr);
  const Client::PluginManagerResource payload{Client::PluginsInitialized};
  // valid() is asserted before wait() and get(), which need a shared state.
  const ReadyFuture<ApiCallResult> future = plugin_.telemetry()->SendTelemetry("startup", payload);
  ASSERT_TRUE(future.valid());
  future.wait();
  EXPECT_FALSE(future.get().failed);
  EXPECT_EQ(future.get().status, 0);
  EXPECT_EQ(future.get().message, "");
  ASSERT_EQ(core_.apiCalls.size(), 1u);
  const FakeCore::ApiCall& call = core_.apiCalls[0];
  // 6 is named POST in the error messages of the next test.
  EXPECT_EQ(call.method, 6) << "POST";
  EXPECT_EQ(call.path, "/telemetry/v1/events/startup");
  EXPECT_EQ(call.parameterCount, 1u);
  // One parameter, the record as JSON with the enumeration by name, "PluginsInitialized", not by
  // its number.
  EXPECT_EQ(call.parameter, "{\"state\":\"PluginsInitialized\"}") << "enumerations travel by name";
  EXPECT_EQ(call.pluginHandle, 0x77u);
  EXPECT_TRUE(call.requestZeroesClear);
  EXPECT_TRUE(call.responseZeroed);
  EXPECT_EQ(core_.cleanups, 1);
  EXPECT_EQ(core_.cleanupOfOtherRecords, 0) << "cleanup gets the record the core filled";
}

TEST_F(HostEventsTest, CoreApiFailuresBecomeResults) {
  const Client::PluginManagerResource payload{Client::NotReady};
  // An error text with status 404 makes the core answer with an error, and the result message
  // becomes "Error response for POST <path>: <text>".
  core_.apiErrorText = "No such resource";
  core_.apiStatus = 404;
  const ApiCallResult refused = plugin_.telemetry()->SendTelemetry("startup", payload).get();
  EXPECT_TRUE(refused.failed);
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(refused.message, "Error response for POST /telemetry/v1/events/startup: No such resource");
  EXPECT_EQ(core_.cleanups, 1);

  // A payload that does not convert is refused before the core is reached: status 400, a "Request
  // not sent:" prefix, and neither the call count nor the cleanup count grows.
  const ApiCallResult unconverted = plugin_.telemetry()->SendTelemetry("startup", UnregisteredPayload{}).get();
  EXPECT_TRUE(unconverted.failed);
  EXPECT_EQ(unconverted.status, 400);
  EXPECT_EQ(unconverted.message,
            "Request not sent: Error converting parameters for POST /telemetry/v1/events/startup: Couldn't "
            "convert native value because it's an unregistered structure.");
  EXPECT_EQ(core_.apiCalls.size(), 1u) << "the core is not called";
  EXPECT_EQ(core_.cleanups, 1);

  // The method's name in the messages, and the code the core receives.
  struct Case {
    int32_t method;
    int32_t sent;
    const char* message;
  };
  // 99 has no method name, so the message has an empty name between two spaces and the core
  // receives 0.
  const Case cases[] = {
      {1, 1, "Error response for DELETE /r: No such resource"},
      {2, 2, "Error response for GET /r: No such resource"},
      {7, 7, "Error response for PUT /r: No such resource"},
      {99, 0, "Error response for  /r: No such resource"},
  };
  for (const Case& c : cases) {
    // CallCoreApi is called with a raw method code and returns its result directly, with no
    // future.
    const ApiCallResult result = plugin_.CallCoreApi(c.method, "/r", payload);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(core_.apiCalls.back().method, c.sent) << c.message;
  }
}

// For a successful call and a core error, the tracked heap and the page source must hold after the
// call only what they held before; the long path keeps its copies out of any short-string buffer.
TEST_F(HostEventsTest, CoreApiCallsGiveBackWhatTheyAllocate) {
  const Client::PluginManagerResource payload{Client::PluginsInitialized};
  struct Case {
    const char* label;
    const char* errorText;
  };
  const Case cases[] = {{"success", nullptr}, {"core error", "Gone"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A null error text with status 0 is the success case; "Gone" with 410 is the core error.
    core_.apiErrorText = c.errorText;
    core_.apiStatus = c.errorText ? 410 : 0;
    // Forgotten before the mark so earlier rounds' records do not count, and again after the call
    // so this call's own records are gone before the counters are read.
    ForgetCalls(core_);
    // The mark settles the process state before it reads the counters, so one-time allocations do
    // not show as held.
    const HeapMark mark;
    { const ApiCallResult result = plugin_.CallCoreApi(6, "/telemetry/v1/events/a-name-beyond-short-strings", payload); }
    ForgetCalls(core_);
    EXPECT_EQ(mark.HeldBytes(), 0) << "the parameter's host value was not released";
    EXPECT_EQ(mark.HeldBlocks(), 0);
  }
  // The refused-payload case also starts from forgotten records; only bytes are checked for it,
  // not blocks.
  ForgetCalls(core_);
  const HeapMark mark;
  { const ApiCallResult result = plugin_.CallCoreApi(6, "/x", UnregisteredPayload{}); }
  EXPECT_EQ(mark.HeldBytes(), 0) << "a refused payload keeps nothing";
}

}  // namespace
}  // namespace Zarn
