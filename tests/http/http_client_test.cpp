// The HTTP client transport against a fake core: what the raw request
// carries (read by byte offsets, as the core reads it), how every kind of raw
// answer (filled by byte offsets) is decoded, and when the answer is released.
#include "http/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "plugin/heap_budget.h"
#include "plugin/memory.h"
#include "plugin/plugin.h"
#include "plugin/record_bytes.h"
#include "values/value_text.h"

namespace Zarn {
namespace {

// The offsets treat both records as packed, with each field right after the one before it. With a
// P of 8 the request's url pointer starts at byte 4 and the request is 44 bytes; with a P of 4 it
// is 32. The asserts below check these sums against the real types.
constexpr size_t P = sizeof(void*);
// HostHttpRequest: method, url, headers, count, body, length, option, flag.
constexpr size_t kRequestUrl = 4;
// The header array pointer follows the 4-byte url offset plus one pointer.
constexpr size_t kRequestHeaders = 4 + P;
// The pair count is 32 bits and sits after the header array pointer.
constexpr size_t kRequestHeaderCount = 4 + 2 * P;
// 4 + P + P + 4: the body pointer follows the 32-bit count.
constexpr size_t kRequestBody = 8 + 2 * P;
constexpr size_t kRequestBodyLength = 8 + 3 * P;
// The option follows the body length, which is a 4-byte count: 8 + 3P + 4.
constexpr size_t kRequestOption = 12 + 3 * P;
// Three padding bytes follow the one-byte flag. RecordRequest copies them so a test can see
// whether the transport zeroed them.
constexpr size_t kRequestFlag = 16 + 3 * P;
// The flag and its three padding bytes end the record at 20 + 3P.
constexpr size_t kRequestSize = 20 + 3 * P;
// HostHttpResponse: error, status, headers, count, body, length, release.
constexpr size_t kResponseStatus = 4;
constexpr size_t kResponseHeaders = 8;
constexpr size_t kResponseHeaderCount = 8 + P;
constexpr size_t kResponseBody = 12 + P;
// The length follows the body pointer; the release function pointer comes after the length.
constexpr size_t kResponseBodyLength = 12 + 2 * P;
constexpr size_t kResponseRelease = 16 + 2 * P;
// The release pointer adds P, so with a P of 4 the response is 16 + 12 = 28 bytes.
constexpr size_t kResponseSize = 16 + 3 * P;
static_assert(P != 4 || (kRequestSize == 32 && kResponseSize == 28));
// A change in the size of either record stops the build here, before any offset above is trusted.
static_assert(sizeof(HostHttpRequest) == kRequestSize && sizeof(HostHttpResponse) == kResponseSize);

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Sorting by name and then by value lets headers be compared without depending on the order the
// container keeps pairs with equal names in.
Pairs Sorted(const HttpHeaders& headers) {
  Pairs pairs(headers.begin(), headers.end());
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

constexpr char kUrl[] = "https://toxicity.example/api/v1/accounts/42";
// This is the text the transport is asked to add as the user-agent header.
constexpr char kUserAgent[] = "ZarnClient/18.0.0 (arx-vyk-toxicity)";
// Bytes the fake core places right after every body it hands out: a reader
// that runs past the declared length turns valid JSON into an error and
// grows error texts.
constexpr char kBeyondBody[] = "]}x";

// A core's SendHttpRequest: records the raw request as the core reads it and
// answers from the fields below, writing the record by offsets.
class FakeExchange {
 public:
  // The starting values are ones the transport never sends, such as a padding of 9s. After
  // RecordRequest overwrites them, zeros prove the transport cleared its padding.
  struct SentRequest {
    int32_t method = -99;
    std::string url;
    Pairs headers;
    std::string body;
    int32_t option = -99;
    uint8_t flag = 99;
    uint8_t padding[3] = {9, 9, 9};
  };

  // The answer.
  int32_t error = 0;
  // These fields are set before a send, and Send copies them into the raw answer.
  int32_t status = 200;
  Pairs headers;
  bool nullHeaders = false;  // a null array with headers.size() as its count
  std::string body;
  bool nullBody = false;
  // When this is false, Send writes a null release pointer.
  bool withRelease = true;

  // What happened.
  int sends = 0;
  // This records whether the transport handed in an all-zero response record before the fake wrote
  // anything.
  bool responseWasZeroed = false;
  SentRequest sent;
  int releases = 0;
  // This is compared with releasedRecord to show that the release received the same record Send
  // filled.
  const void* filledRecord = nullptr;
  const void* releasedRecord = nullptr;

  // Release is a plain function pointer with no context, so it finds the fake through active_.
  // Only one FakeExchange may exist at a time.
  FakeExchange() { active_ = this; }
  ~FakeExchange() { active_ = nullptr; }
  // Copying is deleted so that active_ can never point at a copy whose fields differ from the one
  // a test checks.
  FakeExchange(const FakeExchange&) = delete;
  FakeExchange& operator=(const FakeExchange&) = delete;

  // The returned function captures this, so the fake must outlive every exchange that uses it.
  HttpSendFunction Function() {
    return [this](HostHttpResponse* response, const HostHttpRequest* request) { return Send(response, request); };
  }

  uint32_t Send(HostHttpResponse* response, const HostHttpRequest* request) {
    ++sends;
    RecordRequest(request);
    unsigned char zero[kResponseSize] = {};
    // This check runs before any write below. Otherwise it would see the fake's own answer rather
    // than what the transport passed in.
    responseWasZeroed = std::memcmp(response, zero, kResponseSize) == 0;

    filledRecord = response;
    // The body bytes are followed by kBeyondBody, but only body.size() is written as the length.
    // For a body of "[]" the stored bytes are "[]]}x" and the length is 2.
    bodyBytes_ = body + kBeyondBody;
    // The headers are copied into a member so the c_str pointers stay valid until Release. The
    // array alternates name and value, two pointers for each pair.
    headerTexts_ = headers;
    headerArray_.clear();
    for (const auto& header : headerTexts_) {
      headerArray_.push_back(header.first.c_str());
      headerArray_.push_back(header.second.c_str());
    }
    WriteAt<int32_t>(response, 0, error);
    WriteAt<int32_t>(response, kResponseStatus, status);
    // With nullHeaders set, the count below is still headers.size(), so a null array can arrive
    // with a nonzero count.
    WriteAt<const void*>(response, kResponseHeaders, nullHeaders ? nullptr : headerArray_.data());
    WriteAt<uint32_t>(response, kResponseHeaderCount, static_cast<uint32_t>(headers.size()));
    WriteAt<const void*>(response, kResponseBody, nullBody ? nullptr : bodyBytes_.data());
    WriteAt<uint32_t>(response, kResponseBodyLength, static_cast<uint32_t>(body.size()));
    // When withRelease is false the pointer is null. The transport then has nothing to call, and
    // releases stays 0.
    WriteAt<void (*)(HostHttpResponse*)>(response, kResponseRelease, withRelease ? &Release : nullptr);
    return 0xDEADu;
  }

 private:
  void RecordRequest(const HostHttpRequest* request) {
    // Each field is read at the offset the core would use, not through the struct's members.
    sent.method = ReadAt<int32_t>(request, 0);
    sent.url = ReadAt<const char*>(request, kRequestUrl);
    const auto* array = ReadAt<const unsigned char*>(request, kRequestHeaders);
    const uint32_t count = ReadAt<uint32_t>(request, kRequestHeaderCount);
    sent.headers.clear();
    for (uint32_t i = 0; i < count; ++i) {
      // The pairs are 2P apart, with the name at the start and the value P later. With a P of 8,
      // pair 1 has its name at byte 16 and its value at byte 24.
      sent.headers.emplace_back(ReadAt<const char*>(array, i * 2 * P), ReadAt<const char*>(array, i * 2 * P + P));
    }
    // The body is taken by pointer and length, so a NUL inside it and the bytes after it are kept.
    sent.body.assign(ReadAt<const char*>(request, kRequestBody), ReadAt<uint32_t>(request, kRequestBodyLength));
    sent.option = ReadAt<int32_t>(request, kRequestOption);
    sent.flag = ReadAt<uint8_t>(request, kRequestFlag);
    std::memcpy(sent.padding, reinterpret_cast<const unsigned char*>(request) + kRequestFlag + 1, 3);
  }

  // Frees the answer as a core would: afterwards none of it may be read, so
  // its bytes are overwritten and the record turned into a failed exchange
  // with the text "released".
  static void PLUGIN_CALL Release(HostHttpResponse* response) {
    // Release reaches the fake through the static pointer because its signature carries only the
    // record.
    FakeExchange& self = *active_;
    ++self.releases;
    self.releasedRecord = response;
    // After this, any read of the body or header texts sees '#' bytes instead of the answer.
    std::fill(self.bodyBytes_.begin(), self.bodyBytes_.end(), '#');
    for (auto& header : self.headerTexts_) {
      std::fill(header.first.begin(), header.first.end(), '#');
      std::fill(header.second.begin(), header.second.end(), '#');
    }
    static const char kReleased[] = "released";
    // Error 77 with the body "released" turns the record into a failed exchange. A transport that
    // read the record after releasing it would report that text, and the tests would see it.
    WriteAt<int32_t>(response, 0, 77);
    WriteAt<const void*>(response, kResponseHeaders, nullptr);
    WriteAt<const void*>(response, kResponseBody, kReleased);
    WriteAt<uint32_t>(response, kResponseBodyLength, sizeof kReleased - 1);
  }

  static FakeExchange* active_;
  std::string bodyBytes_;
  Pairs headerTexts_;
  std::vector<const char*> headerArray_;
};
FakeExchange* FakeExchange::active_ = nullptr;

// Only the method, url and headers are set here. The body, option and flag stay at HttpRequest's
// defaults unless a test assigns them.
HttpRequest MakeRequest(int32_t method, HttpHeaders headers = {}) {
  HttpRequest request;
  request.method = method;
  request.url = kUrl;
  request.headers = std::move(headers);
  return request;
}

// This renders pairs as "(name: value)" for failure messages.
std::string Label(const Pairs& pairs) {
  std::string text;
  for (const auto& pair : pairs) text += "(" + pair.first + ": " + pair.second + ")";
  return text;
}

TEST(HttpClient, RawRequestCarriesMethodUrlBodyOptionAndFlag) {
  struct Case {
    int32_t method;
    int32_t sentMethod;
    const char* name;  // as the request description shows it
    int32_t option;
    bool flag;
  };
  // Methods 1 to 8 are sent unchanged. Method 0, method 9, method -1 and method 0x102 are all sent
  // as 0. Method 8, method 0 and these others have an empty name in the description.
  const Case cases[] = {
      {1, 1, "DELETE", 20, true},  {2, 2, "GET", 20, true},   {3, 3, "HEAD", 0, false},
      {4, 4, "OPTIONS", -5, true}, {5, 5, "PATCH", 7, false}, {6, 6, "POST", 20, true},
      {7, 7, "PUT", 20, true},     {8, 8, "", 20, true},      {0, 0, "", 20, true},
      {9, 0, "", 20, true},        {-1, 0, "", 20, false},    {0x102, 0, "", 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    HttpRequest request = MakeRequest(c.method);
    // An inner NUL: the body goes by its length, not as a text.
    request.body = std::string("{\"a\":1}\0tail", 12);
    request.option = c.option;
    request.flag = c.flag;
    FakeExchange core;
    // A 204 with an empty body makes the message show the request description, which is where the
    // method name appears.
    core.status = 204;
    const HttpResponse response = SendHttpExchange(request, kUserAgent, core.Function());

    ASSERT_EQ(core.sends, 1);
    EXPECT_EQ(core.sent.method, c.sentMethod);
    EXPECT_EQ(core.sent.url, kUrl);
    EXPECT_EQ(core.sent.body, request.body);
    EXPECT_EQ(core.sent.option, c.option);
    EXPECT_EQ(core.sent.flag, c.flag ? 1 : 0);
    // The fake's padding started at 9, and RecordRequest replaced it with the bytes the transport
    // sent. Zero here means the transport cleared them.
    EXPECT_EQ(core.sent.padding[0] | core.sent.padding[1] | core.sent.padding[2], 0);
    EXPECT_TRUE(core.responseWasZeroed);
    // With an empty name the text has two spaces between "for" and the URL.
    EXPECT_EQ(response.message,
              std::string("Error converting response for ") + c.name + " " + kUrl + ": body was empty");
  }
}

// Any letter case of exactly "user-agent" counts as naming one, and the request's value is then
// sent unchanged, even when it is empty. Otherwise a lowercase "user-agent" header is sent first.
TEST(HttpClient, AddsTheUserAgentUnlessTheRequestNamesOne) {
  struct Case {
    HttpHeaders headers;
    Pairs sent;
  };
  const Case cases[] = {
      {{}, {{"user-agent", kUserAgent}}},
      {{{"user-agent", "mine"}}, {{"user-agent", "mine"}}},
      {{{"User-Agent", "mine"}}, {{"User-Agent", "mine"}}},
      {{{"USER-AGENT", "mine"}}, {{"USER-AGENT", "mine"}}},
      {{{"uSeR-aGeNt", ""}}, {{"uSeR-aGeNt", ""}}},
      // Near misses are ordinary headers.
      {{{"user-agents", "x"}}, {{"user-agent", kUserAgent}, {"user-agents", "x"}}},
      {{{"user_agent", "x"}}, {{"user-agent", kUserAgent}, {"user_agent", "x"}}},
      {{{"accept", "application/json"}}, {{"user-agent", kUserAgent}, {"accept", "application/json"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Label(Pairs(c.headers.begin(), c.headers.end())));
    FakeExchange core;
    // Only the headers the fake recorded matter here, so the response is dropped.
    static_cast<void>(SendHttpExchange(MakeRequest(2, c.headers), kUserAgent, core.Function()));
    EXPECT_EQ(core.sent.headers, c.sent) << Label(core.sent.headers);
  }
}

TEST(HttpClient, SendsEveryRequestHeaderAfterTheUserAgent) {
  HttpHeaders many;
  // Twelve insertions over nine names x-h0 to x-h8 give three names two values each. With the
  // added user-agent, 13 pairs are sent.
  for (int i = 0; i < 12; ++i) many.emplace("x-h" + std::to_string(i % 9), std::to_string(i));
  const HttpHeaders cases[] = {
      {{"accept", "application/json"}, {"x-trace", "1"}, {"x-trace", "2"}, {"cookie", "a=b"}},
      many,  // more pairs than the transport keeps in its own frame
  };
  for (const HttpHeaders& headers : cases) {
    FakeExchange core;
    static_cast<void>(SendHttpExchange(MakeRequest(6, headers), kUserAgent, core.Function()));

    // The user-agent comes first, followed by the request's headers in the order the map iterates
    // them.
    Pairs expected = {{"user-agent", kUserAgent}};
    expected.insert(expected.end(), headers.begin(), headers.end());  // the map's own order
    EXPECT_EQ(core.sent.headers, expected) << Label(core.sent.headers);
  }
}

TEST(HttpClient, FailedExchangeCarriesTheCoreText) {
  struct Case {
    int32_t error;
    int32_t reported;
  };
  // The codes -1, 1 and 2 are passed through. Every other nonzero code shown, such as 5, 3, -2 or
  // the largest int32, is reported as 1.
  const Case cases[] = {{-1, -1}, {1, 1}, {2, 2}, {5, 1}, {3, 1}, {-2, 1}, {0x7FFFFFFF, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    FakeExchange core;
    core.error = c.error;
    core.status = 503;  // not copied for a failed exchange
    core.headers = {{"retry-after", "5"}};
    core.body = "connection refused";
    const HttpResponse response = SendHttpExchange(MakeRequest(2), kUserAgent, core.Function());

    EXPECT_EQ(response.error, c.reported);
    EXPECT_EQ(response.message, "connection refused");
    EXPECT_EQ(response.status, 0);
    // For a failed exchange, decodeFailed is -1, which means no decoding was attempted.
    EXPECT_EQ(response.decodeFailed, -1);
    EXPECT_TRUE(response.headers.empty());
    EXPECT_EQ(RenderValue(response.body), "null");
    EXPECT_EQ(core.releases, 1);
  }
}

// When the core sends no text, the body field is not read and the message is empty.
TEST(HttpClient, FailedExchangeWithoutText) {
  FakeExchange core;
  core.error = 1;
  core.body = "ignored";
  core.nullBody = true;
  const HttpResponse response = SendHttpExchange(MakeRequest(2), kUserAgent, core.Function());
  EXPECT_EQ(response.error, 1);
  EXPECT_EQ(response.message, "");
}

TEST(HttpClient, DecodesTheBodyAsJson) {
  const std::string description = std::string("GET ") + kUrl;
  struct Case {
    int32_t status;
    std::string body;
    bool nullBody;
    int32_t decodeFailed;
    std::string value;    // RenderValue of the decoded body
    std::string message;  // after the description
  };
  // decodeFailed is 0 when JSON was read, whatever the status, and 1 when the body is empty or is
  // not JSON. Text that is not JSON becomes the body's string. JSON reading stops at the first
  // NUL, so "\0\0x" reads as an empty value, null, and "[7]\0garbage" reads as [7].
  const Case cases[] = {
      {200, "{\"score\":3}", false, 0, "{score:u3}", ""},
      {200, "[]", false, 0, "[]", ""},
      {200, "[1,\"a\",-2]", false, 0, "[u1,\"a\",s-2]", ""},
      {200, "42", false, 0, "u42", ""},
      {200, "\"text\"", false, 0, "\"text\"", ""},
      {200, "true", false, 0, "true", ""},
      {200, "null", false, 0, "null", ""},
      {200, "  ", false, 0, "null", ""},  // white space only reads as an empty value
      {404, "{\"code\":404}", false, 0, "{code:u404}", ""},
      {204, "", true, 1, "null", "Error converting response for " + description + ": body was empty"},
      {204, "", false, 1, "null", "Error converting response for " + description + ": body was empty"},
      {200, "", false, 1, "null", "Error converting response for " + description + ": body was empty"},
      {500, "oops", false, 1, "\"oops\"",
       "Error deserializing json response for " + description + ": Error: Invalid value. at offset 0."},
      {200, "[1]x", false, 1, "\"[1]x\"",
       "Error deserializing json response for " + description +
           ": Error: The document root must not follow by other values. at offset 3."},
      // A body that is no JSON keeps every byte as its string, NULs included;
      // the JSON text itself ends at its first NUL.
      {500, std::string("oo\0ps", 5), false, 1, std::string("\"oo\0ps\"", 7),
       "Error deserializing json response for " + description + ": Error: Invalid value. at offset 0."},
      {500, std::string("oops\0", 5), false, 1, std::string("\"oops\0\"", 7),
       "Error deserializing json response for " + description + ": Error: Invalid value. at offset 0."},
      {500, std::string("\0\0x", 3), false, 0, "null", ""},
      {200, std::string("[7]\0garbage", 11), false, 0, "[u7]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeExchange core;
    core.status = c.status;
    core.body = c.body;
    core.nullBody = c.nullBody;
    const HttpResponse response = SendHttpExchange(MakeRequest(2), kUserAgent, core.Function());

    EXPECT_EQ(response.error, 0);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.decodeFailed, c.decodeFailed);
    EXPECT_EQ(RenderValue(response.body), c.value);
    EXPECT_EQ(response.message, c.message);
  }
}

// Two set-cookie pairs must both come through, so the response headers keep duplicate names.
TEST(HttpClient, KeepsEveryResponseHeader) {
  FakeExchange core;
  core.headers = {{"set-cookie", "a=1"}, {"content-type", "application/json"}, {"set-cookie", "b=2"}};
  core.body = "{}";
  const HttpResponse response = SendHttpExchange(MakeRequest(2), kUserAgent, core.Function());

  EXPECT_EQ(response.decodeFailed, 0);
  const Pairs expected = {{"content-type", "application/json"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"}};
  EXPECT_EQ(Sorted(response.headers), expected) << Label(Sorted(response.headers));
}

TEST(HttpClient, NullHeaderArray) {
  const std::string headersNull = std::string("Error converting response for GET ") + kUrl + ": headers was null";
  struct Case {
    const char* label;
    size_t count;
    std::string body;
    int32_t decodeFailed;
    std::string message;
  };
  // A nonzero count with a null array gives the "headers was null" message. A body message that
  // follows replaces it. decodeFailed still comes from the body alone.
  const Case cases[] = {
      // A readable body decides decodeFailed; the header message stays.
      {"count 2, JSON body", 2, "{\"a\":1}", 0, headersNull},
      {"count 2, empty body", 2, "", 1, std::string("Error converting response for GET ") + kUrl + ": body was empty"},
      {"count 1, text body", 1, "oops", 1,
       std::string("Error deserializing json response for GET ") + kUrl + ": Error: Invalid value. at offset 0."},
      // No pairs: a null array is no fault.
      {"count 0, JSON body", 0, "{\"a\":1}", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeExchange core;
    core.nullHeaders = true;
    // These pairs only set the count written to the record. Their texts are never reachable
    // through the null array.
    core.headers = Pairs(c.count, {"name", "value"});
    core.body = c.body;
    const HttpResponse response = SendHttpExchange(MakeRequest(2), kUserAgent, core.Function());

    EXPECT_EQ(response.error, 0);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.decodeFailed, c.decodeFailed);
    EXPECT_EQ(response.message, c.message);
    EXPECT_TRUE(response.headers.empty());
  }
}

// The fake's release overwrites the answer, so what the response carries must have been copied out
// before the release.
TEST(HttpClient, ReleasesTheAnswerOnceAfterReadingIt) {
  struct Case {
    const char* label;
    int32_t error;
    std::string body;
    bool withRelease;
  };
  const Case cases[] = {
      {"decoded", 0, "{\"score\":3}", true},
      {"not JSON", 0, "oops", true},
      {"empty body", 0, "", true},
      {"failed exchange", 2, "timed out", true},
      {"no release function", 0, "{\"score\":3}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeExchange core;
    core.error = c.error;
    core.headers = {{"content-type", "application/json"}};
    core.body = c.body;
    core.withRelease = c.withRelease;
    const HttpResponse response = SendHttpExchange(MakeRequest(2), kUserAgent, core.Function());

    EXPECT_EQ(core.releases, c.withRelease ? 1 : 0);
    if (c.withRelease) {
      // The release receives the same record the core filled, not a copy.
      EXPECT_EQ(core.releasedRecord, core.filledRecord);
    }
    // The release overwrote the answer: what came through was read before.
    EXPECT_EQ(response.error, c.error);
    if (c.error != 0) {
      EXPECT_EQ(response.message, c.body);
    } else {
      EXPECT_EQ(Sorted(response.headers), (Pairs{{"content-type", "application/json"}}));
      // A body that is not JSON renders as its string, an empty body as null, and the JSON body as
      // its object.
      const char* value = c.body == "oops" ? "\"oops\"" : c.body.empty() ? "null" : "{score:u3}";
      EXPECT_EQ(RenderValue(response.body), value);
    }
  }
}

// The first send inside the loop lets the fake's buffers reach their size, so that only the
// transport's own allocations fall between the mark and the end of the scope.
TEST(HttpClient, GivesBackWhatItAllocates) {
  FakeExchange core;
  core.headers = {{"content-type", "application/json"}, {"set-cookie", "a=1"}};
  const HttpRequest request = MakeRequest(6, {{"accept", "application/json"}, {"x-long", std::string(100, 'x')}});
  for (const char* body : {"{\"list\":[1,2,{\"text\":\"a longer text than fits inline\"}]}", "not JSON at all"}) {
    SCOPED_TRACE(body);
    core.body = body;
    static_cast<void>(SendHttpExchange(request, kUserAgent, core.Function()));  // settles the fake's buffers
    const HeapMark mark;
    const uint64_t allocationsBefore = Memory::ReadCounters().allocations;
    {
      const HttpResponse response = SendHttpExchange(request, kUserAgent, core.Function());
      // Both the decoded object and the string of text that is not JSON are values, so Kind is
      // never Empty here.
      EXPECT_NE(response.body.Kind(), PropertyKind::Empty);
    }
    // A growth in allocations shows the send did allocate, so a balance of zero held bytes is not
    // trivially true.
    EXPECT_GT(Memory::ReadCounters().allocations, allocationsBefore);
    EXPECT_EQ(mark.HeldBytes(), 0);
    EXPECT_EQ(mark.HeldBlocks(), 0);
  }
}

// A plugin whose host is the fake exchange.
class HttpPlugin : public Plugin {
 public:
  // Connecting with kUserAgent is what makes Get add that user-agent.
  explicit HttpPlugin(FakeExchange& core) : core_(core) { Connect(7, kUserAgent); }
  // The plugin's raw request and response records go straight to the fake, with the same offsets
  // as SendHttpExchange.
  uint32_t SendHttpRequest(HostHttpResponse* response, const HostHttpRequest* request) override {
    return core_.Send(response, request);
  }
  // The connection subscribes the service-proxy events; this core takes them.
  uint32_t Subscribe(const char*, uint32_t, HostEventCallback, void*, uint32_t) override { return 0; }
  uint32_t Unsubscribe(const char*, uint32_t) override { return 0; }

 private:
  // The fake is held by reference, so it must outlive the plugin.
  FakeExchange& core_;
};

// Get sends method 2, the one the description names GET, with an empty body. Its second argument
// becomes the option and the flag is 1.
TEST(PluginHttp, GetGoesThroughSendHttpRequestWithTheUserAgent) {
  FakeExchange core;
  core.body = "{\"score\":3}";
  HttpPlugin plugin(core);
  const HttpResponse response = plugin.Get(kUrl, 20);

  ASSERT_EQ(core.sends, 1);
  EXPECT_EQ(core.sent.method, 2);
  EXPECT_EQ(core.sent.url, kUrl);
  EXPECT_EQ(core.sent.headers, (Pairs{{"user-agent", kUserAgent}}));
  EXPECT_EQ(core.sent.body, "");
  EXPECT_EQ(core.sent.option, 20);
  EXPECT_EQ(core.sent.flag, 1);
  EXPECT_EQ(core.releases, 1);
  EXPECT_EQ(response.decodeFailed, 0);
  EXPECT_EQ(RenderValue(response.body), "{score:u3}");
}

TEST(PluginHttp, GetSendsACopyOfTheGivenHeaders) {
  FakeExchange core;
  core.body = "[]";
  HttpPlugin plugin(core);
  const HttpHeaders headers = {{"User-Agent", "other/1.0"}, {"accept", "application/json"}};
  const HttpResponse response = plugin.Get(kUrl, 3, headers);

  // The sorted copies compare equal, so the given User-Agent is sent as it stands and no lowercase
  // one is added.
  EXPECT_EQ(Sorted(HttpHeaders(core.sent.headers.begin(), core.sent.headers.end())), Sorted(headers));
  EXPECT_EQ(core.sent.option, 3);
  EXPECT_EQ(RenderValue(response.body), "[]");
}

}  // namespace
}  // namespace Zarn
