// The HTTP client transport: raw request building, the exchange through the
// send callable, and the conversion of the raw response.
#include "http/http_client.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "formats/json_reader.h"
#include "util/format.h"
#include "util/small_vector.h"

namespace Zarn {
namespace {

constexpr char kUserAgentHeader[] = "user-agent";

// Only the bytes of text are folded, and only A to Z, so lowerCase must already be lower case:
// "User-Agent" matches "user-agent", but a mixed-case second argument never matches anything.
bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view lowerCase) noexcept {
  if (text.size() != lowerCase.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerCase[i]) return false;
  }
  return true;
}

// Every header is scanned, so a caller's user-agent in any letter case stops SendHttpExchange from
// adding its own.
bool HasUserAgent(const HttpHeaders& headers) noexcept {
  for (const auto& header : headers) {
    if (EqualsIgnoringAsciiCase(header.first, kUserAgentHeader)) return true;
  }
  return false;
}

// The core's text: count bytes at data, nothing when data is null.
std::string HostBytes(const char* data, uint32_t count) {
  // The string is built from the pointer and count rather than read up to a terminator, so count
  // bytes are taken and any embedded NULs are kept.
  return data == nullptr ? std::string() : std::string(data, count);
}

std::string HostText(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// Gives the raw response back to the core once the transport is done with
// it, on every path out of the exchange.
struct ReleaseHostResponse {
  // The release function is called only when the core supplied one; in a response left zeroed it
  // is null, and nothing is called.
  void operator()(HostHttpResponse* response) const noexcept {
    if (response->release != nullptr) response->release(response);
  }
};

}  // namespace

std::string HttpRequestDescription(int32_t method, std::string_view url) {
  return Format("%1 %2", HttpMethodName(HttpMethodFromCode(method)), url);
}

HttpRequest MakeGetRequest(std::string url, int32_t option, const HttpHeaders& headers) {
  HttpRequest request;
  request.method = static_cast<int32_t>(HttpMethod::Get);
  request.url = std::move(url);
  request.headers = headers;
  request.option = option;
  request.flag = true;
  return request;
}

HttpResponse ConvertHttpResponse(const HostHttpResponse& raw, int32_t method, std::string_view url) {
  HttpResponse response;
  const int32_t error = raw.error;
  // Codes other than -1, 0, 1 and 2 collapse to 1: a core returning 7 yields error 1, with its
  // text in message.
  response.error = error == -1 || error == 0 || error == 1 || error == 2 ? error : 1;
  if (response.error != 0) {
    // On a failed exchange only error and message are filled; status, headers and body keep their
    // defaults.
    response.message = HostBytes(raw.body, raw.bodyLength);
    return response;
  }

  response.status = raw.status;
  // A nonzero count with a null array cannot be read, so it is reported rather than dereferenced;
  // a zero count with null headers simply yields no headers.
  if (raw.headerCount != 0 && raw.headers == nullptr) {
    response.decodeFailed = 1;
    response.message =
        Format("Error converting response for %1: headers was null", HttpRequestDescription(method, url));
  } else {
    for (uint32_t i = 0; i < raw.headerCount; ++i) {
      const HostHttpHeader& header = raw.headers[i];
      // emplace into the multimap keeps repeated names, and a null name or value becomes an empty
      // string.
      response.headers.emplace(HostText(header.name), HostText(header.value));
    }
  }

  // Decides decodeFailed on its own: a readable body clears a header failure
  // (whose message stays).
  if (raw.body == nullptr || raw.bodyLength == 0) {
    response.decodeFailed = 1;
    response.message =
        Format("Error converting response for %1: body was empty", HttpRequestDescription(method, url));
    return response;
  }
  // The body is parsed straight from the core's buffer, bounded by bodyLength.
  BindingResult parsed = ParseJson(raw.body, raw.bodyLength);
  if (parsed.Succeeded()) {
    response.body.TakeFrom(parsed);
    response.decodeFailed = 0;
  } else {
    response.decodeFailed = 1;
    response.message = Format("Error deserializing json response for %1: %2", HttpRequestDescription(method, url),
                              parsed.Error());
    // A body that is not JSON is still kept, as its raw text, so callers can show what came back.
    response.body.SetString(std::string_view(raw.body, raw.bodyLength));
  }
  return response;
}

HttpResponse SendHttpExchange(const HttpRequest& request, const std::string& userAgent, const HttpSendFunction& send) {
  HostHttpRequest raw;
  // Zeroing first leaves every field not set below at zero for the core.
  std::memset(&raw, 0, sizeof raw);
  raw.method = static_cast<int32_t>(HttpMethodFromCode(request.method));
  // raw only borrows the request's strings, so they must stay unchanged until send returns.
  raw.url = request.url.c_str();
  raw.option = request.option;
  raw.flag = request.flag ? 1 : 0;

  const bool addUserAgent = !HasUserAgent(request.headers);
  // A few pairs live in this frame; many go to the heap, reserved once.
  SmallVector<HostHttpHeader, 8> headers;
  // Reserving the exact count up front keeps data() stable while pointers are added: three caller
  // headers plus the user agent reserve four.
  headers.reserve(request.headers.size() + (addUserAgent ? 1 : 0));
  // The default user agent goes first and points into userAgent, which must outlive the call to
  // send.
  if (addUserAgent) headers.emplace_back(HostHttpHeader{kUserAgentHeader, userAgent.c_str()});
  for (const auto& header : request.headers) {
    headers.emplace_back(HostHttpHeader{header.first.c_str(), header.second.c_str()});
  }
  raw.headers = headers.data();
  raw.headerCount = static_cast<uint32_t>(headers.size());

  raw.body = request.body.data();
  raw.bodyLength = static_cast<uint32_t>(request.body.size());

  HostHttpResponse answer;
  std::memset(&answer, 0, sizeof answer);
  // The core's return value is discarded; the outcome is read only from the fields of answer.
  static_cast<void>(send(&answer, &raw));
  // The guard releases the core's buffers on the way out, after ConvertHttpResponse has copied
  // what it needs, including when that conversion throws.
  const std::unique_ptr<HostHttpResponse, ReleaseHostResponse> held(&answer);
  return ConvertHttpResponse(answer, request.method, request.url);
}

}  // namespace Zarn
