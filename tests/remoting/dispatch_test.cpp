// Routes of a test owner, published and called through their route records
// as the core calls them.
#include "remoting/dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "remoting/route_fixture.h"
#include "threaded_test.h"

namespace Zarn {
namespace {

using testing_routes::Answer;
using testing_routes::Call;
using testing_routes::CallRoute;
using testing_routes::FindRouteRecord;

// A route owner: AddRoute takes the owner and a member function and reaches the owner's registry()
// and apiTags(), which the bare Owner of the last test also provides. The constructor registers
// six routes and then publishes them into block_, where tests look records up by name, the name
// built from method and path, as in "GetShopV1ItemsByItemId".
class ShopPlugin {
 public:
  ShopPlugin() {
    // No method given means GET, published as method 2; the placeholder's argument takes its type,
    // uint64, from the handler's parameter.
    AddRoute("/shop/v1/items/{itemId}", this, &ShopPlugin::GetItem).PathArgument("itemId", "", {});
    // Routes match the whole path, query included, so a query reaches only
    // routes whose last placeholder takes it in.
    AddRoute("/shop/v1/search/{scope}", this, &ShopPlugin::Search)
        .PathArgument("scope", "", {})
        .AnyArgument("q", "", {})
        .AnyArgument("items", "", {})
        .AnyArgument("filter", "", {})
        .AnyArgument("x-trace-id", "", {});
    // limit may come only from the query; ids and exact from any source.
    AddRoute("/shop/v1/count/{unit}", this, &ShopPlugin::Count)
        .PathArgument("unit", "", {})
        .QueryArgument("limit", "", {})
        .AnyArgument("ids", "", {})
        .AnyArgument("exact", "", {});
    // Same path as GetItem under PUT, so a separate route named "PutShopV1ItemsByItemId"; its
    // argument locations are published in this declaration order.
    AddRoute(HttpMethod::Put, "/shop/v1/items/{itemId}", this, &ShopPlugin::PutItem)
        .PathArgument("itemId", "", {})
        .BodyArgument("item", "", {})
        .QueryArgument("note", "", {})
        .HeaderArgument("x-user", "", {});
    // The plus form captures the whole rest of the path, slashes included.
    AddRoute("/shop/v1/echo/{+rest}", this, &ShopPlugin::Echo).PathArgument("rest", "", {});
    AddRoute(HttpMethod::Delete, "/shop/v1/items/{itemId}", this, &ShopPlugin::Fail)
        .PathArgument("itemId", "", {});
    // Taken after every AddRoute, so the block holds all six routes.
    block_ = registry_.PublishRoutes();
  }

  RemotingRegistry& registry() { return registry_; }
  const std::vector<std::string>& apiTags() const { return tags_; }
  const HostApiDescriptionBlock& block() const { return block_; }
  const HostRouteRecord& Route(const char* name) const {
    const HostRouteRecord* record = FindRouteRecord(block_, name);
    // Throws on an unknown name, so a mistyped route fails the test instead of dereferencing null.
    if (record == nullptr) throw std::runtime_error(name);
    return *record;
  }

  // Atomic since ConcurrentCalls runs handlers on eight threads at once.
  std::atomic<int> calls{0};

 private:
  RouteResult GetItem(uint64_t itemId) {
    ++calls;
    RouteResult result;
    result.value.Member("id").SetUnsigned(itemId);
    return result;
  }
  // Every argument a generic value: absent ones stay empty.
  RouteResult Search(BindingProperty, BindingProperty q, BindingProperty items, BindingProperty filter, BindingProperty trace) {
    ++calls;
    RouteResult result;
    result.value.Member("q").CopyFrom(q);
    result.value.Member("items").CopyFrom(items);
    result.value.Member("filter").CopyFrom(filter);
    result.value.Member("trace").CopyFrom(trace);
    return result;
  }
  // Typed parameters: limit is parsed as uint32 with a range check, ids as a list of int32, and
  // exact as a bool.
  RouteResult Count(std::string, uint32_t limit, std::vector<int32_t> ids, bool exact) {
    ++calls;
    RouteResult result;
    result.value.Member("limit").SetUnsigned(limit);
    BindingProperty& list = result.value.Member("ids");
    list.MakeCollection();
    for (size_t i = 0; i < ids.size(); ++i) list.At(i).SetSigned(ids[i]);
    result.value.Member("exact").SetBool(exact);
    return result;
  }
  // The trailing request record is not a route argument; it is passed alongside the four declared
  // ones.
  RouteResult PutItem(uint64_t itemId, const BindingProperty& item, const std::string& note, std::string user,
                      const RemotingRequest& request) {
    ++calls;
    RouteResult result;
    result.value.Member("id").SetUnsigned(itemId);
    result.value.Member("item").CopyFrom(item);
    result.value.Member("note").SetString(note);
    result.value.Member("user").SetString(user);
    result.value.Member("path").SetString(request.path);
    result.value.Member("requestId").SetSigned(request.requestId);
    result.value.Member("method").SetSigned(static_cast<int32_t>(request.method));
    // The number of entries in the request's argument list, 4 in RequestRecordAndResponseFields,
    // one per declared argument.
    result.value.Member("arguments").SetUnsigned(request.arguments.size());
    result.value.Member("headers").SetUnsigned(request.headers.size());
    result.value.Member("registry").SetBool(request.registry == &registry_);
    // Checks only that a receive time was set.
    result.value.Member("timed").SetBool(request.receivedAt > 0);
    // Headers, status text, status and format code reach the answer as set here.
    result.headers["etag"] = "v2";
    result.statusText = "Stored";
    result.status = 201;
    result.formatCode = 1;
    return result;
  }
  RouteResult Echo(std::string rest) {
    ++calls;
    RouteResult result;
    result.value.SetString(rest);
    return result;
  }
  RouteResult Fail(uint64_t) {
    ++calls;
    RouteResult result;
    // An error result makes the answer failed with this text and a null value, while the status
    // set next is kept.
    result.SetError("Not found");
    result.status = 404;
    return result;
  }
  RemotingRegistry registry_;
  std::vector<std::string> tags_{"Plugins", "Plugin shop"};
  HostApiDescriptionBlock block_{};
};

// Names as the registry publishes them: method first, path segments joined, each placeholder after
// "By".
constexpr char kGetItem[] = "GetShopV1ItemsByItemId";
constexpr char kSearch[] = "GetShopV1SearchByScope";
constexpr char kPutItem[] = "PutShopV1ItemsByItemId";

class Dispatch : public ::testing::Test {
 protected:
  // A PUT with the note and user the handler requires.
  static Call PutCall() {
    Call call;
    // Method 7 matches the PUT route's published method; note arrives as a host value of type 5
    // holding the text "n".
    call.method = 7;
    call.arguments = {{"note", HostValue{5, {{"n", 1}}}}};
    call.headers = {{"x-user", "u"}};
    return call;
  }
  // Sends only the path, every other Call field at its default, which the GET routes accept.
  Answer Get(const char* route, std::string path) {
    Call call;
    call.path = std::move(path);
    return CallRoute(plugin_.Route(route), call);
  }
  ShopPlugin plugin_;
};

TEST_F(Dispatch, PublishedRecords) {
  // The published records are read by byte offset, as the core reads them; ZARN_AT supplies the
  // 32-bit offsets.
  const HostApiDescriptionBlock& block = plugin_.block();
  EXPECT_EQ(block.functionCount, 6u);
  // Chained in one array, in name order; the last link is null.
  const auto* first = static_cast<const HostRouteRecord*>(block.functions);
  // Every record's next link is the following element, and names rise strictly, so the six records
  // are sorted by name.
  for (uint32_t i = 0; i + 1 < block.functionCount; ++i) {
    EXPECT_EQ(ReadAt<const void*>(first + i, ZARN_AT(HostRouteRecord, next, 0)), first + i + 1);
    EXPECT_LT(std::string(ReadAt<const char*>(first + i, ZARN_AT(HostRouteRecord, name, 12))), ReadAt<const char*>(first + i + 1, ZARN_AT(HostRouteRecord, name, 12)));
  }
  EXPECT_EQ(ReadAt<const void*>(first + block.functionCount - 1, ZARN_AT(HostRouteRecord, next, 0)), nullptr);

  const HostRouteRecord& get = plugin_.Route(kGetItem);
  EXPECT_STREQ(ReadAt<const char*>(&get, ZARN_AT(HostRouteRecord, path, 69)), "/shop/v1/items/{itemId}");
  EXPECT_EQ(ReadAt<int32_t>(&get, ZARN_AT(HostRouteRecord, method, 73)), 2);
  EXPECT_EQ(ReadAt<uint8_t>(&get, ZARN_AT(HostRouteRecord, flag, 77)), 0);
  EXPECT_EQ(ReadAt<const void*>(&get, ZARN_AT(HostRouteRecord, textLists, 78)), nullptr);
  EXPECT_EQ(ReadAt<uint32_t>(&get, ZARN_AT(HostRouteRecord, textListCount, 82)), 0u);
  // An empty custom method is published as the empty string, not as null.
  EXPECT_STREQ(ReadAt<const char*>(&get, ZARN_AT(HostRouteRecord, customMethod, 86)), "");
  // Every route shares the one callback; it finds its route through the user data read next.
  EXPECT_EQ(ReadAt<HostRouteCallback>(&get, ZARN_AT(HostRouteRecord, callback, 61)), &RouteCallback);
  EXPECT_EQ(ReadAt<uint32_t>(&get, ZARN_AT(HostRouteRecord, argumentCount, 24)), 1u);  // argument count, from the function record
  const auto* entry = ReadAt<const HostRouteEntry*>(&get, ZARN_AT(HostRouteRecord, routeUserData, 8));
  ASSERT_NE(entry, nullptr);
  // The user data ties the record back to the owner's registry.
  EXPECT_EQ(entry->registry, &plugin_.registry());
  const auto* location = ReadAt<const HostRouteLocationEntry*>(&get, ZARN_AT(HostRouteRecord, locations, 65));
  ASSERT_NE(location, nullptr);
  // One location entry, 2, the code for a path argument, with no next.
  EXPECT_EQ(ReadAt<int32_t>(location, ZARN_AT(HostRouteLocationEntry, location, 4)), 2);
  EXPECT_EQ(ReadAt<const void*>(location, ZARN_AT(HostRouteLocationEntry, next, 0)), nullptr);
  // Tags from the owner.
  EXPECT_EQ(ReadAt<uint32_t>(&get, ZARN_AT(HostRouteRecord, tagCount, 57)), 2u);

  // The PUT route, with its four arguments in four locations.
  const HostRouteRecord& put = plugin_.Route(kPutItem);
  EXPECT_EQ(ReadAt<int32_t>(&put, ZARN_AT(HostRouteRecord, method, 73)), 7);
  std::vector<int32_t> locations;
  // Walks the location list by its next links.
  for (auto* l = ReadAt<const HostRouteLocationEntry*>(&put, ZARN_AT(HostRouteRecord, locations, 65)); l != nullptr; l = l->next) {
    locations.push_back(l->location);
  }
  // Declaration order gives the codes: path 2, body 5, query 1, header 4.
  EXPECT_EQ(locations, (std::vector<int32_t>{2, 5, 1, 4}));
}

// Outcomes of GET on the item route: the uint64 parser takes hex, so 0x2A is 42, and accepts the
// maximum 18446744073709551615 but reports one more as out of range. Only paths matching no route
// set a status, 404; argument errors leave it 0. A path argument given in the query is in an
// invalid location, and a name the route lacks is unknown.
TEST_F(Dispatch, PathArgumentsReachTheHandler) {
  const struct {
    const char* path;
    std::string value;
    std::string error;
    int32_t status;
  } cases[] = {
      {"/shop/v1/items/42", "{id:u42}", "", 0},
      {"/shop/v1/items/0x2A", "{id:u42}", "", 0},
      {"/shop/v1/items/18446744073709551615", "{id:u18446744073709551615}", "", 0},
      {"/shop/v1/items/abc", "", "Value abc for 'itemId' of type uint64 is in an incorrect format", 0},
      {"/shop/v1/items/18446744073709551616", "",
       "Value 18446744073709551616 for 'itemId' of type uint64 is out of range", 0},
      {"/shop/v1/items/", "", "Expected value for argument 'itemId'.", 0},
      {"/shop/v1/items/4/2", "", "Invalid function", 404},
      {"/shop/v1/other", "", "Invalid function", 404},
      {"/shop/v1/items/42?x=1", "", "Unknown argument 'x' for 'GetShopV1ItemsByItemId'.", 0},
      {"/shop/v1/items/42?itemId=1", "",
       "Argument 'itemId' for 'GetShopV1ItemsByItemId' was specified in an invalid location.", 0},
      // The query text stays out of the last placeholder; an empty one adds nothing.
      {"/shop/v1/items/42?", "{id:u42}", "", 0},
      {"/shop/v1/items/42?&", "", "Unknown argument '' for 'GetShopV1ItemsByItemId'.", 0},
  };
  for (const auto& c : cases) {
    // The call counter shows the handler runs only when binding succeeds.
    const int before = plugin_.calls;
    const Answer answer = Get(kGetItem, c.path);
    EXPECT_EQ(answer.error, c.error) << c.path;
    EXPECT_EQ(answer.failed, !c.error.empty()) << c.path;
    EXPECT_EQ(answer.status, c.status) << c.path;
    if (c.error.empty()) {
      EXPECT_EQ(answer.value, c.value) << c.path;
      EXPECT_EQ(plugin_.calls, before + 1) << c.path;
    } else {
      // A failed answer serializes its value as null.
      EXPECT_EQ(answer.value, "null") << c.path;
      EXPECT_EQ(plugin_.calls, before) << c.path;
    }
  }
}

// Query binding on the search route, every argument a generic value: "+" decodes to a space, a
// repeated key keeps its last value, and a dotted key builds nested members or array items,
// padding skipped indices with null. An index is read as a number with prefixes, "0x3" as 3 and
// "010" as octal 8, while a segment that is no number, like x1, becomes a member name. Only a
// whole value is parsed as JSON, YAML or MessagePack; a nested one such as filter.a=%7B%7D stays
// text.
TEST_F(Dispatch, QueryValuesAndNestedKeys) {
  const struct {
    const char* query;
    std::string value;
    std::string error;
  } cases[] = {
      {"q=a+b%21", "{filter:null,items:null,q:\"a b!\",trace:null}", ""},
      {"q=1&q=2", "{filter:null,items:null,q:\"2\",trace:null}", ""},
      {"items.2=5", "{filter:null,items:[null,null,\"5\"],q:null,trace:null}", ""},
      {"items=[1,2]", "{filter:null,items:[u1,u2],q:null,trace:null}", ""},
      {"items=", "{filter:null,items:{},q:null,trace:null}", ""},
      {"filter.a.b=x&filter.c=%7B%7D", "{filter:{a:{b:\"x\"},c:\"{}\"},items:null,q:null,trace:null}", ""},
      {"filter=%7B%22a%22%3A1%7D", "{filter:{a:u1},items:null,q:null,trace:null}", ""},
      {"filter=---%0Aa%3A+1", "{filter:{a:u1},items:null,q:null,trace:null}", ""},
      {"filter=---%0A-+x", "{filter:[\"x\"],items:null,q:null,trace:null}", ""},
      // A marker that does not start its line is plain text to YAML.
      {"filter=+---%0A-+x", "{filter:\"--- - x\",items:null,q:null,trace:null}", ""},
      {"filter=%92%01%C0", "{filter:[s1,null],items:null,q:null,trace:null}", ""},
      {"filter=abc", "{filter:\"abc\",items:null,q:null,trace:null}", ""},
      {"filter=%09%7B", "{filter:\"\t{\",items:null,q:null,trace:null}", ""},
      {"filter.0x3=y", "{filter:[null,null,null,\"y\"],items:null,q:null,trace:null}", ""},
      {"filter.010=y", "{filter:[null,null,null,null,null,null,null,null,\"y\"],items:null,q:null,trace:null}", ""},
      {"filter.x1=y", "{filter:{x1:\"y\"},items:null,q:null,trace:null}", ""},
      {"filter.a=%7B%7D", "{filter:{a:\"{}\"},items:null,q:null,trace:null}", ""},
      {"items.1z=y", "", "Index 1z is in an incorrect format"},
      {"items.4294967296=y", "", "Index 4294967296 is out of range"},
      {"items.65536=y", "", "Index 65536 is out of range"},
      {"filter=%7Bbad", "",
       "Couldn't deserialize JSON value for parameter 'filter' of 'GetShopV1SearchByScope': Error: Missing a name for "
       "object member. at offset 1."},
      {"filter=%91%C1", "",
       "Couldn't deserialize MessagePack value for parameter 'filter' of 'GetShopV1SearchByScope': Invalid MessagePack "
       "data at position 2."},
      {"nope=1", "", "Unknown argument 'nope' for 'GetShopV1SearchByScope'."},
      {"q=1&&", "", "Unknown argument '' for 'GetShopV1SearchByScope'."},
      // Keys are taken in ascending order of their decoded names, however
      // many there are: the first unknown one in that order is reported.
      {"items.0=a&q=x&items.1=b&filter.z=1&filter.a=2&items.2=c",
       "{filter:{a:\"2\",z:\"1\"},items:[\"a\",\"b\",\"c\"],q:\"x\",trace:null}", ""},
      {"%71=%78&q%2B=y", "", "Unknown argument 'q+' for 'GetShopV1SearchByScope'."},
      {"zz=1&q=x&aa=2", "", "Unknown argument 'aa' for 'GetShopV1SearchByScope'."},
      {"%71=%78", "{filter:null,items:null,q:\"x\",trace:null}", ""},
  };
  for (const auto& c : cases) {
    // The scope placeholder takes "all" and the query follows it. From the table: an empty value
    // gives an empty object, a value led by a tab or plain letters stays text, and an index of
    // 65536 is already out of range.
    const Answer answer = Get(kSearch, std::string("/shop/v1/search/all?") + c.query);
    EXPECT_EQ(answer.error, c.error) << c.query;
    if (c.error.empty()) {
      EXPECT_EQ(answer.value, c.value) << c.query;
    }
  }
}

// On the count route an absent bool is false and an empty one true; an empty ids value is an empty
// list, and a typed list fills skipped items with 0, so ids.1=5 gives [0,5] where a generic array
// would hold null. An empty limit lacks a value, an absent one is required, and 4294967296 exceeds
// uint32.
TEST_F(Dispatch, TypedArguments) {
  const struct {
    const char* query;
    std::string value;
    std::string error;
  } cases[] = {
      // An absent required bool is false; an empty value means true.
      {"limit=7&ids=[1,2]", "{exact:false,ids:[s1,s2],limit:u7}", ""},
      {"limit=7&ids=&exact=", "{exact:true,ids:[],limit:u7}", ""},
      {"limit=7&ids=&exact=true", "{exact:true,ids:[],limit:u7}", ""},
      {"limit=1&ids.1=5", "{exact:false,ids:[s0,s5],limit:u1}", ""},
      {"limit=&ids=", "", "Expected value for argument 'limit'."},
      {"limit=x&ids=", "", "Value x for 'limit' of type uint32 is in an incorrect format"},
      {"limit=4294967296&ids=", "", "Value 4294967296 for 'limit' of type uint32 is out of range"},
      {"ids=", "", "A value for 'limit' is required."},
  };
  for (const auto& c : cases) {
    const Answer answer = Get("GetShopV1CountByUnit", std::string("/shop/v1/count/all?") + c.query);
    EXPECT_EQ(answer.error, c.error) << c.query;
    if (c.error.empty()) {
      EXPECT_EQ(answer.value, c.value) << c.query;
    }
  }
}

// The query outranks a header of the same name, header names must equal the argument's lower-case
// name exactly, and a repeated header keeps its last value.
TEST_F(Dispatch, SourcesAndPrecedence) {
  Call call;
  call.path = "/shop/v1/search/all?q=query";
  call.headers = {{"q", "header"}, {"x-trace-id", "t1"}, {"X-Trace-Id", "upper"}};
  Answer answer = CallRoute(plugin_.Route(kSearch), call);
  ASSERT_EQ(answer.error, "");
  // The query wins over the header; the argument's lower-cased name finds
  // only the header spelled in lower case.
  EXPECT_EQ(answer.value, "{filter:null,items:null,q:\"query\",trace:\"t1\"}");

  call.path = "/shop/v1/search/all";
  // Only "Q" is sent, which matches nothing, so q stays null.
  call.headers = {{"Q", "upper only"}};
  answer = CallRoute(plugin_.Route(kSearch), call);
  EXPECT_EQ(answer.value, "{filter:null,items:null,q:null,trace:null}");

  // A repeated header: the later value.
  call.headers = {{"x-trace-id", "t1"}, {"accept", "*/*"}, {"x-trace-id", "t2"}};
  answer = CallRoute(plugin_.Route(kSearch), call);
  EXPECT_EQ(answer.value, "{filter:null,items:null,q:null,trace:\"t2\"}");
}

// Host arguments go by name or, when the name is null, by position. Type 6 values carry text, here
// duplicated with Memory::Duplicate; a value of type 42 is refused as incompatible, its type name
// printed empty.
TEST_F(Dispatch, HostArguments) {
  const struct {
    std::vector<std::pair<const char*, HostValue>> arguments;
    const char* path;
    std::string contains;
    std::string error;
  } cases[] = {
      {{{"q", HostValue{6, {{Memory::Duplicate("named"), 5}}}}}, "/shop/v1/search/all", "q:\"named\"", ""},
      {{{nullptr, HostValue{6, {{Memory::Duplicate("first"), 5}}}}}, "/shop/v1/search/all", "q:\"first\"", ""},
      {{{"zzz", HostValue{}}}, "/shop/v1/search/all", "", "Unknown argument 'zzz' for 'GetShopV1SearchByScope'."},
      // Positional arguments count after the one path capture.
      {{{nullptr, HostValue{}}, {nullptr, HostValue{}}, {nullptr, HostValue{}}, {nullptr, HostValue{}},
        {nullptr, HostValue{}}},
       "/shop/v1/search/all", "", "Unknown argument '5' for 'GetShopV1SearchByScope'."},
      {{{"q", HostValue{42, {}}}}, "/shop/v1/search/all", "",
       "Couldn't assign value to 'q' of type object because the input is of an incompatible type ''."},
  };
  for (const auto& c : cases) {
    Call call;
    call.path = c.path;
    call.arguments = c.arguments;
    // Unnamed arguments are numbered from 1, after scope: the first becomes q, and the fifth is
    // number 5, one past trace, hence the unknown '5'.
    const Answer answer = CallRoute(plugin_.Route(kSearch), call);
    EXPECT_EQ(answer.error, c.error);
    if (c.error.empty()) {
      EXPECT_THAT(answer.value, ::testing::HasSubstr(c.contains));
    }
    // Given back once the call returns, whatever its outcome, so the strings duplicated for the
    // table are freed.
    for (auto& argument : call.arguments) ReleaseHostValue(argument.second);
  }

  // An unnamed argument counts after the path captures: position 0 on a
  // route with one capture is argument 1, which GetItem does not have.
  Call positional;
  // GetItem has only itemId, so the unnamed argument numbered 1 is unknown.
  positional.path = "/shop/v1/items/5";
  positional.arguments = {{nullptr, HostValue{}}};
  EXPECT_EQ(CallRoute(plugin_.Route(kGetItem), positional).error,
            "Unknown argument '1' for 'GetShopV1ItemsByItemId'.");
}

// Content types match case-insensitively with parameters ignored, and a +json suffix counts as
// JSON; reading stops at a NUL, so the 15-byte body with trailing garbage still parses. JSON and
// YAML give positive integers as unsigned while MessagePack gives them signed, and bytes left
// after a MessagePack value fail the call. A text or absent content type is unsupported.
TEST_F(Dispatch, BodiesByContentType) {
  // The literal is split after \xa1 so the a is not read into the hex escape, and the length 5
  // keeps the trailing zero byte, one byte past the map.
  const std::string map_with_extra("\x81\xa1" "a\x01\x00", 5);
  const struct {
    const char* contentType;
    std::string body;
    std::string item;
    std::string error;
  } cases[] = {
      {"application/json", R"({"a":[1,2.5,"x"]})", "{a:[u1,f2.5,\"x\"]}", ""},
      {"APPLICATION/JSON; charset=utf-8", "[true]", "[true]", ""},
      {"application/vnd.api+json", "{}", "{}", ""},
      {"application/json", std::string("{\"a\":1}\0garbage", 15), "{a:u1}", ""},
      {"application/x-yaml", "a: 1\nb: [x, 2.5, -3]\n", "{a:u1,b:[\"x\",f2.5,s-3]}", ""},
      {"application/x-msgpack", "\x81\xa1" "a\x01", "{a:s1}", ""},
      {"application/x-msgpack-ext", "\x92\x01\xc0", "[s1,null]", ""},
      {"application/x-msgpack", map_with_extra, "", "Extra MessgePack data found in body"},
      {"application/json", "{bad", "", "Error: Missing a name for object member. at offset 1."},
      {"text/plain", "x", "", "Unsupported body content type"},
      {nullptr, "x", "", "Unsupported body content type"},
  };
  for (const auto& c : cases) {
    Call call = PutCall();
    call.path = "/shop/v1/items/3";
    call.contentType = c.contentType;
    call.body = c.body;
    call.hasBody = true;
    const Answer answer = CallRoute(plugin_.Route(kPutItem), call);
    EXPECT_EQ(answer.error, c.error) << c.body;
    if (c.error.empty()) {
      // Members print in name order, so item is followed by a comma and then note; the comma stops
      // a shorter prefix from matching.
      EXPECT_THAT(answer.value, ::testing::HasSubstr("item:" + c.item + ",")) << c.body;
    }
  }

  // A body for a route without a body argument is ignored.
  Call ignored;
  ignored.path = "/shop/v1/items/3";
  ignored.contentType = "text/plain";
  ignored.body = "whatever";
  ignored.hasBody = true;
  // The GET route has no body argument, so even an unsupported content type causes no error.
  EXPECT_EQ(CallRoute(plugin_.Route(kGetItem), ignored).error, "");

  // The body's failure replaces an earlier argument error.
  Call both = PutCall();
  both.path = "/shop/v1/items/3?bogus=1";
  both.contentType = "text/plain";
  both.body = "x";
  both.hasBody = true;
  EXPECT_EQ(CallRoute(plugin_.Route(kPutItem), both).error, "Unsupported body content type");
}

// The PUT handler reports its request record: 4 arguments, one per declared argument; the three
// headers sent become two entries, the two accept values folded into one; the id 31 and method 7
// pass through; and a receive time is set.
TEST_F(Dispatch, RequestRecordAndResponseFields) {
  Call call;
  call.method = 7;
  call.path = "/shop/v1/items/9";
  call.arguments = {{"note", HostValue{5, {{"hi", 2}}}}};
  call.headers = {{"x-user", "ann"}, {"accept", "a"}, {"accept", "b"}};
  call.contentType = "application/json";
  call.body = "{\"name\":\"pen\"}";
  call.hasBody = true;
  call.requestId = 31;
  const Answer answer = CallRoute(plugin_.Route(kPutItem), call);
  ASSERT_EQ(answer.error, "");
  EXPECT_EQ(answer.value,
            "{arguments:u4,headers:u2,id:u9,item:{name:\"pen\"},method:s7,note:\"hi\",path:\"/shop/v1/items/9\","
            "registry:true,requestId:s31,timed:true,user:\"ann\"}");
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.statusText, "Stored");
  EXPECT_EQ(answer.formatCode, 1);
  EXPECT_EQ(answer.headers, (std::vector<std::pair<std::string, std::string>>{{"etag", "v2"}}));

  // A header argument given in the query is refused.
  call.arguments.clear();
  // x-user is declared as a header argument, so its query form is refused although the route takes
  // note from the query.
  call.path = "/shop/v1/items/9?x-user=bob";
  EXPECT_EQ(CallRoute(plugin_.Route(kPutItem), call).error,
            "Argument 'x-user' for 'PutShopV1ItemsByItemId' was specified in an invalid location.");
  // The wrong method does not match the route.
  call.method = 6;
  call.path = "/shop/v1/items/9";
  // Method 6 is not the route's 7, so nothing matches and the answer is 404.
  EXPECT_EQ(CallRoute(plugin_.Route(kPutItem), call).status, 404);
}

TEST_F(Dispatch, HandlerErrorsAndRestCaptures) {
  Call remove;
  // Method 1 reaches the DELETE route, whose handler always fails.
  remove.method = 1;
  remove.path = "/shop/v1/items/3";
  const Answer failed = CallRoute(plugin_.Route("DeleteShopV1ItemsByItemId"), remove);
  EXPECT_TRUE(failed.failed);
  EXPECT_EQ(failed.error, "Not found");
  EXPECT_EQ(failed.status, 404);
  EXPECT_EQ(failed.value, "null");
  // The handler's status survives the failure while its status text stays empty.
  EXPECT_EQ(failed.statusText, "");

  // The rest capture keeps the slash and decodes %20 to a space.
  EXPECT_EQ(Get("GetShopV1EchoByRest", "/shop/v1/echo/a/b%20c").value, "\"a/b c\"");
}

TEST_F(Dispatch, ResponseReleaseReturnsEveryByte) {
  Call call = PutCall();
  call.path = "/shop/v1/items/9";
  call.contentType = "application/json";
  call.body = "{\"name\":\"pen\",\"tags\":[1,2,3]}";
  call.hasBody = true;
  // Builds the raw request record by hand, as the core does; its argument array, header and texts
  // point into call and locals, which outlive every RouteCallback below.
  HostRouteRequest request{};
  request.method = 7;
  std::vector<HostRouteArgument> arguments;
  for (const auto& argument : call.arguments) arguments.push_back({argument.first, argument.second});
  const HostRouteHeader header{"x-user", "u"};
  request.path = call.path.c_str();
  request.arguments = arguments.data();
  request.argumentCount = static_cast<uint32_t>(arguments.size());
  request.headers = &header;
  request.headerCount = 1;
  // The route's user data is what RouteCallback uses to find the PUT route.
  request.userData = ReadAt<const void*>(&plugin_.Route(kPutItem), ZARN_AT(HostRouteRecord, routeUserData, 8));
  request.contentType = call.contentType;
  request.body = reinterpret_cast<const uint8_t*>(call.body.data());
  request.bodyLength = static_cast<uint32_t>(call.body.size());
  HostRouteResponse response{};
  // Warm-up calls, so that lazily built statics and the value pools' caches
  // are in their steady state.
  for (int i = 0; i < 3; ++i) {
    RouteCallback(&response, &request);
    ReleaseRouteResponse(&response);
  }

  // Measured only after the warm-up, so one-time allocations don't spoil the balance.
  const Memory::Counters before = Memory::ReadCounters();
  RouteCallback(&response, &request);
  EXPECT_EQ(ReadAt<uint8_t>(&response, ZARN_AT(HostRouteResponse, result.failed, 16)), 0);
  EXPECT_EQ(ReadAt<HostResponseRelease>(&response, ZARN_AT(HostRouteResponse, release, 58)), &ReleaseRouteResponse);
  // A second call on the same record releases the first answer itself.
  RouteCallback(&response, &request);
  // Releasing through the answer's own release pointer must leave the whole record zero.
  ReadAt<HostResponseRelease>(&response, ZARN_AT(HostRouteResponse, release, 58))(&response);
  const unsigned char zeros[sizeof(HostRouteResponse)] = {};
  EXPECT_EQ(std::memcmp(&response, zeros, sizeof(response)), 0);
  const Memory::Counters after = Memory::ReadCounters();
  // Bytes, not block counts: growing a buffer from null counts a free of 0
  // bytes besides its allocation.
  EXPECT_EQ(after.bytesAllocated - before.bytesAllocated, after.bytesFreed - before.bytesFreed);
  EXPECT_LE(after.allocations - before.allocations, after.frees - before.frees);

  // A successful answer without headers or stream.
  request.method = 2;
  request.path = "/shop/v1/items/1";
  request.userData = ReadAt<const void*>(&plugin_.Route(kGetItem), ZARN_AT(HostRouteRecord, routeUserData, 8));
  request.contentType = nullptr;
  request.body = nullptr;
  request.bodyLength = 0;
  RouteCallback(&response, &request);
  EXPECT_STREQ(ReadAt<const char*>(&response, ZARN_AT(HostRouteResponse, statusText, 26)), "");
  EXPECT_EQ(ReadAt<const void*>(&response, ZARN_AT(HostRouteResponse, headers, 30)), nullptr);
  // Every byte from bodyRead up to release is zero, so the answer carries no stream.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const unsigned char*>(&response) + ZARN_AT(HostRouteResponse, bodyRead, 38), zeros,
                        ZARN_AT(HostRouteResponse, release, 58) - ZARN_AT(HostRouteResponse, bodyRead, 38)), 0);
  // Released so the test leaves no answer live.
  ReleaseRouteResponse(&response);
}

TEST_F(Dispatch, UnknownUserDataAnswers404) {
  // A zeroed request has null user data, which names no route, so the answer is "Invalid function"
  // with 404.
  HostRouteRequest request{};
  request.path = "/shop/v1/items/1";
  HostRouteResponse response;
  std::memset(&response, 0xAB, sizeof(response));  // old contents not ours: zeroed, not freed
  RouteCallback(&response, &request);
  // ReadAnswer reads the record written over the 0xAB-filled memory.
  const Answer answer = testing_routes::ReadAnswer(response);
  EXPECT_EQ(answer.error, "Invalid function");
  EXPECT_EQ(answer.status, 404);
  ReleaseRouteResponse(&response);
}

QMX_THREADED_TEST_F(Dispatch, ConcurrentCalls) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Ids t*100000+i are distinct across threads since i stays below 300, so an answer
        // carrying another call's id counts as wrong.
        const uint64_t id = static_cast<uint64_t>(t) * 100000 + static_cast<uint64_t>(i);
        Call call;
        call.path = "/shop/v1/items/" + std::to_string(id);
        const Answer answer = CallRoute(plugin_.Route(kGetItem), call);
        if (answer.value != "{id:u" + std::to_string(id) + "}") ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  // The total proves every call reached the handler exactly once.
  EXPECT_EQ(plugin_.calls, kThreads * kCalls);
}

// Registering the same method and path twice keeps the first definition: both give GetAByX, the
// second builder reports existed with nextIndex 1, and the stored argument is still x, not y.
TEST(RemotingRegistry, SecondRegistrationChangesNothing) {
  struct Owner {
    RemotingRegistry registry_;
    std::vector<std::string> tags_{"t"};
    RemotingRegistry& registry() { return registry_; }
    const std::vector<std::string>& apiTags() const { return tags_; }
    RouteResult First(uint64_t) { return {}; }
    RouteResult Second(uint64_t) { return {}; }
  } owner;
  FunctionBuilder first = AddRoute("/a/{x}/", &owner, &Owner::First).PathArgument("x", "first", {});
  FunctionBuilder second = AddRoute("/a/{x}/", &owner, &Owner::Second).PathArgument("y", "second", {});
  EXPECT_FALSE(first.existed());
  EXPECT_TRUE(second.existed());
  EXPECT_EQ(second.nextIndex(), 1u);
  const BindingFunction* function = owner.registry_.FindFunction("GetAByX");
  ASSERT_NE(function, nullptr);
  ASSERT_EQ(function->arguments.size(), 1u);
  EXPECT_EQ(function->arguments[0].name, "x");
  // The argument's hash is Fnv1a of its name.
  EXPECT_EQ(function->arguments[0].nameHash, Fnv1a("x"));
  // The type comes from First's uint64 parameter; the function returns Object and copies the
  // owner's apiTags.
  EXPECT_EQ(function->arguments[0].type.kind, BindingTypeKind::UInt64);
  EXPECT_EQ(function->returns.kind, BindingTypeKind::Object);
  EXPECT_EQ(function->tags, owner.tags_);
  const RouteBinding* binding = owner.registry_.FindRoute(function);
  ASSERT_NE(binding, nullptr);
  // The trailing slash is dropped from the stored path.
  EXPECT_EQ(binding->path, "/a/{x}");
  // First takes no request record, and its handler reports void as request type.
  EXPECT_EQ(binding->handler->RequestTypeId(), StaticType::HashCode<void>());
  // "/" alone keeps its slash.
  AddRoute("/", &owner, &Owner::First);
  // The route "/" has no segment, so its name is the method alone, Get.
  EXPECT_EQ(owner.registry_.FindRoute(owner.registry_.FindFunction("Get"))->path, "/");
}

}  // namespace
}  // namespace Zarn
