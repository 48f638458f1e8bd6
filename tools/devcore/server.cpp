/*
 * Connects devcore's Core to an httplib server. The constructor registers devcore's own endpoints
 * under /devcore/v1/ first, then catch-all handlers for each method that hand everything else to
 * Core::Dispatch. ReadRequest and Send translate between httplib's request and response and Core's
 * IncomingRequest and Answer. Bind, then Serve on a thread of its own, then Stop. The destructor
 * also calls Stop.
 */
#include "server.h"

#include <httplib.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "core.h"
#include "dashboard.h"
#include "explorer_assets.h"
#include "openapi.h"

namespace DevCore {
namespace {

// Copies the status and headers. 204 and 304 answers carry no body in HTTP, so neither the content
// nor its content type is set for them.
void Send(httplib::Response& response, const Answer& answer) {
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name.c_str(), value);
  if (answer.status == 204 || answer.status == 304) return;
  response.set_content(answer.body, answer.contentType.c_str());
}

// Always answers 200, and the body is moved rather than copied. Failures go through Send with an
// ErrorAnswer instead.
void SendJson(httplib::Response& response, std::string body) {
  response.status = 200;
  response.set_content(std::move(body), kJsonContentType);
}

// The target falls back to the path when httplib left it empty. Header names are lowercased
// ("Content-Type" becomes "content-type"), and a header sent more than once stays as separate
// entries in their order.
IncomingRequest ReadRequest(const httplib::Request& request) {
  IncomingRequest in;
  in.method = request.method;
  in.target = request.target.empty() ? request.path : request.target;
  in.path = request.path;
  in.body = request.body;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // httplib adds these for its own bookkeeping; they were not sent.
    if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port") continue;
    in.headers.emplace_back(std::move(lower), value);
  }
  return in;
}

}  // namespace

// Kept behind a pointer so that server.h needs no httplib include.
struct Server::State {
  Core* core = nullptr;
  httplib::Server http;
};

// A thread count of zero or less gives 8 workers. Bodies are limited to 16 << 20 = 16777216 bytes,
// and one connection serves up to 10000 requests.
Server::Server(Core& core, int threads) : state_(std::make_unique<State>()) {
  state_->core = &core;
  httplib::Server& http = state_->http;
  const size_t workers = threads > 0 ? static_cast<size_t>(threads) : 8;
  http.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  http.set_payload_max_length(16u << 20);
  http.set_keep_alive_max_count(10000);
  // Answers go out in more than one write; without this every exchange on
  // a kept-alive connection waits for the peer's delayed acknowledgement.
  http.set_tcp_nodelay(true);

  // Every handler holds core by reference, so the Core must outlive the Server.
  http.Get("/devcore/v1/plugins", [&core](const httplib::Request&, httplib::Response& response) {
    SendJson(response, core.DescribePlugins());
  });
  // [^/]+ limits the name to one path segment, e.g. "/devcore/v1/plugins/a/openapi.json" gives
  // "a".
  http.Get(R"(/devcore/v1/plugins/([^/]+)/openapi\.json)",
           [&core](const httplib::Request& request, httplib::Response& response) {
             const std::string name = request.matches[1];
             std::string document;
             if (core.OpenApi(name, document)) {
               SendJson(response, std::move(document));
             } else {
               Send(response, Core::ErrorAnswer(404, "No plugin named " + name));
             }
           });
  http.Post(R"(/devcore/v1/plugins/([^/]+)/reload)", [&core](const httplib::Request& request,
                                                              httplib::Response& response) {
    Send(response, core.ReloadByName(request.matches[1]));
  });
  http.Get("/devcore/v1/stats", [&core](const httplib::Request&, httplib::Response& response) {
    SendJson(response, core.Stats());
  });
  http.Get("/devcore/v1/exchanges", [&core](const httplib::Request&, httplib::Response& response) {
    SendJson(response, core.Exchanges());
  });
  // At most 18 digits always fit in unsigned long long, so stoull cannot overflow here. A longer
  // or non-numeric id matches nothing above and reaches the catch-all, which answers 404 for the
  // devcore prefix.
  http.Get(R"(/devcore/v1/exchanges/(\d{1,18}))", [&core](const httplib::Request& request,
                                                         httplib::Response& response) {
    std::string body;
    if (core.Exchange(std::stoull(request.matches[1]), body)) {
      SendJson(response, std::move(body));
    } else {
      Send(response, Core::ErrorAnswer(404, "Exchange " + request.matches[1].str() + " is no longer kept"));
    }
  });
  http.Get("/devcore/v1/metrics", [&core](const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    response.set_content(core.Metrics(), "text/plain; version=0.0.4; charset=utf-8");
  });
  // Server-sent events: one "tick" a second with what changed. The
  // answer's type is exactly "text/event-stream", which the HTTP library
  // does not compress (compressed, the events would wait in its buffer).
  http.Get("/devcore/v1/stream", [&core](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    auto cursor = std::make_shared<LiveStats::StreamCursor>();
    // The cursor is shared with the provider so that it persists across its calls for this one
    // connection. When NextStreamChunk (given 5000) reports no chunk, the stream is closed with
    // done. A failed write returns false and ends the exchange.
    response.set_chunked_content_provider("text/event-stream", [&core, cursor](size_t, httplib::DataSink& sink) {
      std::string chunk;
      if (!core.live().NextStreamChunk(*cursor, chunk, 5000)) {
        sink.done();
        return true;
      }
      return sink.write(chunk.data(), chunk.size());
    });
  });
  // The bare path is redirected to the one ending in a slash. matches[2] is what follows that
  // slash, which is empty for the folder itself, and DashboardAsset decides what that maps to.
  http.Get(R"(/devcore/v1/dashboard(/(.*))?)", [](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/devcore/v1/dashboard") {
      response.set_redirect("/devcore/v1/dashboard/");
      return;
    }
    std::string body, contentType;
    if (!DashboardAsset(request.matches[2].str(), body, contentType)) {
      Send(response, Core::ErrorAnswer(404, "No such dashboard file: " + request.path));
      return;
    }
    response.status = 200;
    response.set_content(std::move(body), contentType.c_str());
  });
  http.Get("/devcore/v1/memory", [&core](const httplib::Request&, httplib::Response& response) {
    SendJson(response, core.MemoryStatistics());
  });
  http.Get("/devcore/v1/telemetry", [&core](const httplib::Request&, httplib::Response& response) {
    SendJson(response, core.Telemetry());
  });
  http.Get("/devcore/v1/subscriptions", [&core](const httplib::Request&, httplib::Response& response) {
    SendJson(response, core.Subscriptions());
  });
  http.Post(R"(/devcore/v1/events/([^/]+))", [&core](const httplib::Request& request, httplib::Response& response) {
    Send(response, core.DeliverEvent(request.matches[1], request.body));
  });
  // Same scheme as the dashboard: the bare path redirects, and the rest after the slash names an
  // explorer file.
  http.Get(R"(/devcore/v1/docs(/(.*))?)", [](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/devcore/v1/docs") {
      response.set_redirect("/devcore/v1/docs/");
      return;
    }
    std::string body, contentType;
    if (!ExplorerAsset(request.matches[2].str(), body, contentType)) {
      Send(response, Core::ErrorAnswer(404, "No such explorer file: " + request.path));
      return;
    }
    response.status = 200;
    response.set_content(std::move(body), contentType.c_str());
  });
  // Everything else goes to the plugins' routes. These come last: the
  // server tries a method's handlers in the order they were added. (A
  // pre-routing handler would run before the body is read.)
  const auto plugins = [&core](const httplib::Request& request, httplib::Response& response) {
    // Paths under devcore's prefix never reach plugins. A devcore path that no handler above
    // matched, such as GET /devcore/v1/nothing or POST /devcore/v1/stats, gets this 404.
    if (request.path == "/devcore/v1" || request.path.rfind("/devcore/v1/", 0) == 0) {
      Send(response, Core::ErrorAnswer(404, "No devcore endpoint " + request.method + " " + request.path));
      return;
    }
    Send(response, core.Dispatch(ReadRequest(request)));
  };
  http.Get(".*", plugins);
  http.Post(".*", plugins);
  http.Put(".*", plugins);
  http.Patch(".*", plugins);
  http.Delete(".*", plugins);
  http.Options(".*", plugins);

  // Runs for error statuses. An answer that already has a body, such as one built by Send from an
  // ErrorAnswer, is kept, and only empty ones get a generated JSON error.
  http.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    if (!response.body.empty()) return;
    const int status = response.status;
    Send(response, Core::ErrorAnswer(status, status == 404 ? "No devcore endpoint " + request.method + " " + request.path
                                                           : "The request cannot be served"));
  });
}

Server::~Server() { Stop(); }

// Port 0 lets the system choose, and the chosen port is returned. A failed bind to a given port
// returns -1.
int Server::Bind(const std::string& host, int port) {
  if (port == 0) return state_->http.bind_to_any_port(host);
  return state_->http.bind_to_port(host, port) ? port : -1;
}

// Blocks until Stop; Bind must have succeeded first.
void Server::Serve() { state_->http.listen_after_bind(); }

void Server::Stop() {
  // The event streams end first: each holds a request thread.
  state_->core->live().CloseStreams();
  state_->http.stop();
}

}  // namespace DevCore
