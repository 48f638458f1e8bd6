/*
 * Writes handler results into the core's response records and provides the functions the core
 * calls back: the route entry point, the response release, and the body stream's read and release.
 * Each text, header array and value block put into a record is allocated here and freed by
 * ReleaseRouteResponse, which the record carries. Only the body stream passes to the core.
 * Failures, including exceptions thrown while dispatching, become an error text and a status
 * instead of escaping to the core.
 */
#include "remoting/host_routes.h"

#include <cstring>
#include <new>

#include "plugin/memory.h"
#include "remoting/dispatch.h"
#include "remoting/remoting_registry.h"

namespace Zarn {

// A shared sentinel: ReleaseRouteResponse recognises it by address and never frees it.
const char kEmptyStatusText[] = "";

namespace {

// An owned copy, or null when memory ran out.
char* CopyText(std::string_view text) noexcept {
  // One extra byte holds the terminating NUL.
  auto* copy = static_cast<char*>(Memory::Allocate(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

void FailResponse(HostRouteResponse& response, std::string_view message, int32_t status) noexcept {
  // Earlier contents are freed first, then the release function is set so the core can free the
  // new error text.
  ReleaseRouteResponse(&response);
  response.release = ReleaseRouteResponse;
  // errorText stays null if the copy could not be allocated.
  response.result.errorText = CopyText(message);
  response.result.failed = 1;
  response.status = status;
  response.statusText = kEmptyStatusText;
}

}  // namespace

void WriteResponse(HostRouteResponse& response, RouteResult& result, const BindingRegistry* registry) {
  if (result.Succeeded()) {
    ToHostValueBlock(response.result.value, result.value, registry);
  } else {
    ReleaseHostValueBlock(response.result.value);
    Memory::Free(response.result.errorText);
    response.result.errorText = CopyText(result.Error());
    response.result.failed = 1;
  }
  response.formatFlag = result.formatFlag;
  // Codes outside 1 to 3 become 0: a result code of 5 is sent as 0.
  response.formatCode = result.formatCode >= 1 && result.formatCode <= 3 ? result.formatCode : 0;
  response.status = result.status;
  response.statusText = kEmptyStatusText;
  if (!result.statusText.empty()) {
    char* copy = CopyText(result.statusText);
    // If the copy fails, the shared empty text stays, so statusText is not left null.
    if (copy != nullptr) response.statusText = copy;
  }
  if (!result.headers.empty()) {
    const size_t count = result.headers.size();
    auto* pairs = static_cast<HostRouteHeader*>(Memory::Allocate(count * sizeof(HostRouteHeader)));
    // When the array cannot be allocated, the response carries no headers.
    if (pairs != nullptr) {
      uint32_t written = 0;
      for (const auto& [name, value] : result.headers) {
        pairs[written].name = CopyText(name);
        pairs[written].value = CopyText(value);
        ++written;
      }
      response.headers = pairs;
      response.headerCount = written;
    }
  }
  if (result.bodyStream != nullptr) {
    // The size is read before release() hands the stream over to the core.
    response.bodyLength = result.bodyStream->Size();
    response.bodyStream = result.bodyStream.release();
    response.bodyRead = ReadRouteBody;
    response.bodyRelease = ReleaseRouteBody;
  }
}

void PLUGIN_CALL ReleaseRouteResponse(HostRouteResponse* response) {
  if (response == nullptr) return;
  ReleaseHostValueBlock(response->result.value);
  Memory::Free(response->result.errorText);
  if (response->statusText != nullptr && response->statusText != kEmptyStatusText) {
    Memory::Free(const_cast<char*>(response->statusText));
  }
  if (response->headers != nullptr) {
    for (uint32_t i = 0; i < response->headerCount; ++i) {
      Memory::Free(const_cast<char*>(response->headers[i].name));
      Memory::Free(const_cast<char*>(response->headers[i].value));
    }
    Memory::Free(response->headers);
  }
  // The body stream is the core's from the moment it was handed over; it
  // goes through the body release function only.
  std::memset(response, 0, sizeof(*response));
}

uint32_t PLUGIN_CALL ReadRouteBody(void* stream, void* buffer, uint32_t offset, uint32_t size) {
  if (stream == nullptr) return 0;
  // No exception is let out of a read called by the core; any exception reads as 0 bytes.
  try {
    return static_cast<RouteBodyStream*>(stream)->Read(buffer, offset, size);
  } catch (...) {
    return 0;
  }
}

void PLUGIN_CALL ReleaseRouteBody(void* stream) { delete static_cast<RouteBodyStream*>(stream); }

uint32_t PLUGIN_CALL RouteCallback(HostRouteResponse* response, const HostRouteRequest* request) {
  if (response == nullptr) return 0;
  const auto* entry = request != nullptr ? static_cast<const HostRouteEntry*>(request->userData) : nullptr;
  if (entry == nullptr || entry->binding == nullptr) {
    // A record that is not ours is zeroed first, so the release inside FailResponse frees nothing
    // of the core's.
    if (response->release != ReleaseRouteResponse) std::memset(response, 0, sizeof(*response));
    FailResponse(*response, "Invalid function", 404);
    return 0;
  }
  try {
    DispatchRoute(*response, *request, *entry->binding);
  } catch (const std::bad_alloc&) {
    // Out-of-memory gets its own message; every other exception is reported as an internal error,
    // both with status 500.
    FailResponse(*response, "Out of memory", 500);
  } catch (...) {
    FailResponse(*response, "Internal error", 500);
  }
  // The return value is always 0; the outcome lies in the record.
  return 0;
}

}  // namespace Zarn
