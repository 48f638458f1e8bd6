/*
 * Performs a plugin's outgoing HTTP requests with libcurl and hands back response records whose
 * header and body texts devcore keeps owning until the record's release function runs.
 * SendOutgoing copies the request, sets up the calling thread's easy handle, and gathers headers
 * and body into an Exchange through the two callbacks. It then points the record at that
 * Exchange's storage and files the Exchange in a mutex-guarded map keyed by the record's address.
 * ReleaseResponse takes it back out, and OutgoingUnreleased counts what is still held.
 */
#include "outgoing_http.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "http/http_method.h"

namespace DevCore {
namespace {

// What one response record points to.
struct Exchange {
  std::deque<std::string> texts;  // header names and values; a deque keeps them in place
  // Filled once after the transfer from pairs in texts, so each pointer aims at a string that no
  // longer changes.
  std::vector<Zarn::HostHttpHeader> headers;
  std::string body;
  bool inHeaders = true;  // false once a header block ended; a new status line starts over
};

// Outstanding exchanges by the address of their response record: release
// gets only the record.
std::mutex gExchangesMutex;
std::unordered_map<Zarn::HostHttpResponse*, std::unique_ptr<Exchange>> gExchanges;

// An address not in the map, whether already released or never sent, returns untouched, so a
// second release does nothing. The Exchange is moved out under the lock and freed when this
// function returns.
void PLUGIN_CALL ReleaseResponse(Zarn::HostHttpResponse* response) {
  if (response == nullptr) return;
  std::unique_ptr<Exchange> exchange;
  {
    std::lock_guard<std::mutex> lock(gExchangesMutex);
    const auto found = gExchanges.find(response);
    if (found == gExchanges.end()) return;
    exchange = std::move(found->second);
    gExchanges.erase(found);
  }
  // Zeroing leaves null pointers and zero counts, so the released record no longer points at freed
  // storage.
  std::memset(static_cast<void*>(response), 0, sizeof *response);
}

// Returning the full count keeps the transfer going; a shorter count would make libcurl abort it.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Exchange*>(user)->body.append(data, size * count);
  return size * count;
}

// Collects "Name: value" lines. Every status line (a 100 Continue, a
// redirect not followed) starts the header list over, so only the final
// answer's headers remain.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Clearing here drops the headers of an interim or unfollowed answer.
  if (line.rfind("HTTP/", 0) == 0) {
    exchange.texts.clear();
    exchange.inHeaders = true;
    return size * count;
  }
  // Header lines after the blank line are skipped until a new status line arrives.
  if (line.empty()) {
    exchange.inHeaders = false;
    return size * count;
  }
  // Leading spaces and tabs of the value are cut, so "Accept:  text/html" gives the pair "Accept"
  // and "text/html".
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !exchange.inHeaders) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  exchange.texts.emplace_back(line.substr(0, colon));
  exchange.texts.emplace_back(value);
  return size * count;
}

// One easy handle per thread, reset before each exchange: its connection
// cache keeps connections (and TLS sessions) to the upstream alive between
// the exchanges the thread makes, as a real core's client would.
struct ThreadHandle {
  CURL* handle = curl_easy_init();
  ~ThreadHandle() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

struct CurlHandle {
  CURL* handle;
  curl_slist* headers = nullptr;
  curl_slist* connectTo = nullptr;
  CurlHandle() {
    // Created on a thread's first send and cleaned up at thread exit. The reset clears the
    // previous exchange's options but keeps the handle's connection cache.
    thread_local ThreadHandle thread;
    handle = thread.handle;
    if (handle != nullptr) curl_easy_reset(handle);
  }
  ~CurlHandle() {
    curl_slist_free_all(headers);
    curl_slist_free_all(connectTo);
  }
};

}  // namespace

bool InitializeOutgoing() { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }
void FinishOutgoing() { curl_global_cleanup(); }

size_t OutgoingUnreleased() {
  std::lock_guard<std::mutex> lock(gExchangesMutex);
  return gExchanges.size();
}

uint32_t SendOutgoing(const OutgoingOptions& options, Zarn::HostHttpResponse* response,
                      const Zarn::HostHttpRequest* request) {
  // A null record is the only case that returns 1. Transfer failures still return 0 and are
  // reported in the record's error field.
  if (response == nullptr) return 1;
  auto exchange = std::make_unique<Exchange>();
  Zarn::HostHttpResponse answer{};
  answer.release = &ReleaseResponse;

  // Copies of the packed record's fields.
  const Zarn::HostHttpRequest in = request != nullptr ? *request : Zarn::HostHttpRequest{};
  CurlHandle curl;
  CURLcode code = CURLE_FAILED_INIT;
  char message[CURL_ERROR_SIZE] = "";
  if (curl.handle != nullptr && in.url != nullptr) {
    CURL* h = curl.handle;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(h, CURLOPT_URL, in.url);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "devcore");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, exchange.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, exchange.get());
    // With no copy made, options.caPem must stay alive until curl_easy_perform returns.
    curl_blob ca{};
    if (!options.caPem.empty()) {
      ca.data = const_cast<char*>(options.caPem.data());
      ca.len = options.caPem.size();
      ca.flags = CURL_BLOB_NOCOPY;
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
    } else if (!options.caFile.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str());
    }
    for (const std::string& entry : options.connectTo) curl.connectTo = curl_slist_append(curl.connectTo, entry.c_str());
    if (curl.connectTo != nullptr) curl_easy_setopt(h, CURLOPT_CONNECT_TO, curl.connectTo);

    // HEAD asks for no body and GET keeps the default. Any other named method is sent as a custom
    // request, while an empty name leaves libcurl's choice: GET, or POST when a body is set.
    const Zarn::HttpMethod method = Zarn::HttpMethodFromCode(in.method);
    const char* name = Zarn::HttpMethodName(method);
    if (method == Zarn::HttpMethod::Head) {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (*name != '\0' && method != Zarn::HttpMethod::Get) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, name);
    }
    // libcurl does not copy POSTFIELDS here, so the caller's body must outlive the perform call.
    if (in.body != nullptr && in.bodyLength > 0) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, in.body);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(in.bodyLength));
    }
    if (in.headers != nullptr) {
      for (uint32_t i = 0; i < in.headerCount; ++i) {
        const Zarn::HostHttpHeader header = in.headers[i];
        if (header.name == nullptr) continue;
        std::string line = header.name;
        // In libcurl, "Name;" sends a header with an empty value, whereas "Name:" would remove it.
        // For example, {"X-Empty", ""} becomes "X-Empty;".
        line += header.value != nullptr && *header.value != '\0' ? ": " : ";";
        if (header.value != nullptr) line += header.value;
        curl.headers = curl_slist_append(curl.headers, line.c_str());
      }
    }
    if (curl.headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers);
    code = curl_easy_perform(h);
    if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      answer.status = static_cast<int32_t>(status);
    }
  } else if (in.url == nullptr) {
    std::snprintf(message, sizeof message, "the request has no URL");
  }

  // A timeout gives error 2 and any other failure gives 1. The status stays 0, headers are
  // dropped, and the body carries libcurl's message.
  if (code != CURLE_OK) {
    answer.error = code == CURLE_OPERATION_TIMEDOUT ? 2 : 1;
    exchange->texts.clear();
    exchange->body = *message != '\0' ? message : curl_easy_strerror(code);
  }
  // Headers are built only now, after texts is final, so the c_str pointers stay valid; an
  // unpaired last text is ignored.
  for (size_t i = 0; i + 1 < exchange->texts.size(); i += 2) {
    exchange->headers.push_back({exchange->texts[i].c_str(), exchange->texts[i + 1].c_str()});
  }
  answer.headers = exchange->headers.empty() ? nullptr : exchange->headers.data();
  answer.headerCount = static_cast<uint32_t>(exchange->headers.size());
  answer.body = exchange->body.empty() ? nullptr : exchange->body.data();
  answer.bodyLength = static_cast<uint32_t>(exchange->body.size());
  {
    std::lock_guard<std::mutex> lock(gExchangesMutex);
    gExchanges[response] = std::move(exchange);
  }
  // The caller's record is written in one copy, only after its Exchange is in the map.
  std::memcpy(static_cast<void*>(response), &answer, sizeof answer);
  return 0;
}

}  // namespace DevCore
