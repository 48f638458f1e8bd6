// The docs page (a fixed text) and the viewer's files, read from the
// installed swagger-ui-dist package after the relative path has been checked
// segment by segment and its resolved form found inside the package.
#include "explorer_assets.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#ifndef QMX_NODE_MODULES_DIR
#define QMX_NODE_MODULES_DIR ""  // no installed packages: only the page itself is served
#endif

namespace DevCore {
namespace {

// The page. It reads the plugin list (or the ?url= query), hands the
// documents to swagger-ui's standalone layout, and lists the x-events of
// the shown document below the operations, which swagger-ui does not show.
constexpr char kIndexPage[] = R"html(<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>devcore API explorer</title>
  <link rel="stylesheet" href="/devcore/v1/docs/assets/swagger-ui.css">
  <link rel="icon" type="image/png" href="/devcore/v1/docs/assets/favicon-32x32.png">
  <style>
    body { margin: 0; background: #fafafa; }
    #devcore-status { font: 14px sans-serif; color: #a00; padding: 0 20px; }
    #devcore-events { font: 14px sans-serif; max-width: 1420px; margin: 0 auto 40px; padding: 0 20px; }
    #devcore-events table { border-collapse: collapse; width: 100%; }
    #devcore-events td, #devcore-events th {
      border-bottom: 1px solid #ddd; padding: 6px; text-align: left; vertical-align: top;
    }
    #devcore-events code { font-size: 13px; }
  </style>
</head>
<body>
  <div id="devcore-status" role="status"></div>
  <div id="swagger-ui"></div>
  <section id="devcore-events" hidden>
    <h3>Events</h3>
    <p>Events the plugin describes. devcore delivers one to its subscribers on
      <code>POST /devcore/v1/events/{name}</code> with a JSON payload.</p>
    <table><thead><tr><th>Name</th><th>Payload type</th><th>Description</th></tr></thead><tbody></tbody></table>
  </section>
  <script src="/devcore/v1/docs/assets/swagger-ui-bundle.js"></script>
  <script src="/devcore/v1/docs/assets/swagger-ui-standalone-preset.js"></script>
  <script>
  (function () {
    "use strict";
    var statusLine = document.getElementById("devcore-status");

    function showEvents(apiDocument) {
      var section = document.getElementById("devcore-events");
      var body = section.querySelector("tbody");
      var events = (apiDocument && apiDocument["x-events"]) || {};
      var names = Object.keys(events);
      body.textContent = "";
      names.forEach(function (name) {
        var row = document.createElement("tr");
        [name, events[name].payloadType || "", events[name].description || ""].forEach(function (text, i) {
          var cell = document.createElement("td");
          if (i < 2) {
            var code = document.createElement("code");
            code.textContent = text;
            cell.appendChild(code);
          } else {
            cell.textContent = text;
          }
          row.appendChild(cell);
        });
        body.appendChild(row);
      });
      section.hidden = names.length === 0;
    }

    // Sees every document swagger-ui loads, also after the selector changed.
    function EventsPlugin() {
      return {
        statePlugins: {
          spec: {
            wrapActions: {
              updateJsonSpec: function (original) {
                return function (apiDocument) {
                  try { showEvents(apiDocument); } catch (e) { /* the events list is optional */ }
                  return original(apiDocument);
                };
              }
            }
          }
        }
      };
    }

    function start(urls) {
      if (typeof SwaggerUIBundle === "undefined") {
        statusLine.textContent = "The viewer's files are not installed: run scripts/setup-node-tools.";
        return;
      }
      window.ui = SwaggerUIBundle({
        urls: urls,
        "urls.primaryName": urls[0].name,
        dom_id: "#swagger-ui",
        deepLinking: true,
        displayOperationId: true,
        displayRequestDuration: true,
        showExtensions: true,
        defaultModelsExpandDepth: 1,
        presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
        plugins: [SwaggerUIBundle.plugins.DownloadUrl, EventsPlugin],
        layout: "StandaloneLayout"
      });
    }

    var url = new URLSearchParams(window.location.search).get("url");
    if (url) {
      start([{ url: url, name: url }]);
      return;
    }
    fetch("/devcore/v1/plugins", { headers: { accept: "application/json" } })
      .then(function (answer) {
        if (!answer.ok) throw new Error("GET /devcore/v1/plugins answered " + answer.status);
        return answer.json();
      })
      .then(function (list) {
        var urls = ((list && list.plugins) || []).map(function (plugin) {
          return { url: "/devcore/v1/plugins/" + encodeURIComponent(plugin.name) + "/openapi.json", name: plugin.name };
        });
        if (urls.length === 0) {
          statusLine.textContent = "devcore has no plugin loaded.";
          return;
        }
        start(urls);
      })
      .catch(function (error) {
        statusLine.textContent = "Cannot list the plugins: " + error.message;
      });
  })();
  </script>
</body>
</html>
)html";

constexpr std::string_view kAssetsPrefix = "assets/";
constexpr size_t kMaxAssetBytes = 64u << 20;  // the viewer's bundle is about 1.5 MiB

bool HasSuffix(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// devcore's HTTP library compresses text/* answers and a few exact types
// with brotli at its slowest setting when the browser accepts it: 6.5 s for
// the 1.8 MB viewer bundle here, over a minute under the emulator. Scripts
// therefore go out as "application/javascript; charset=utf-8", a type it
// leaves alone; over loopback the plain bytes are the quicker way.
std::string ContentTypeOf(std::string_view path) {
  static const struct {
    std::string_view suffix;
    const char* type;
  } kTypes[] = {
      {".js", "application/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".md", "text/markdown; charset=utf-8"},
  };
  for (const auto& entry : kTypes) {
    if (HasSuffix(path, entry.suffix)) return entry.type;
  }
  return "application/octet-stream";
}

// Every "/"-separated segment is a plain name: not empty, ".", "..", and
// without "\\" or NUL.
bool IsPlainRelativePath(std::string_view path) {
  if (path.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t end = path.find('/', start);
    const std::string_view segment =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (segment.find('\\') != std::string_view::npos || segment.find('\0') != std::string_view::npos) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// The resolved absolute form of path (links followed); empty when it does
// not exist.
std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

bool ReadPackageFile(std::string_view packageName, std::string_view relative, std::string& body) {
  const std::string modules = QMX_NODE_MODULES_DIR;
  if (modules.empty()) return false;
  const std::string package = RealPath(modules + "/" + std::string(packageName));
  if (package.empty()) return false;
  const std::string file = RealPath(package + "/" + std::string(relative));
  if (file.size() <= package.size() + 1 || file.compare(0, package.size() + 1, package + "/") != 0) return false;
  struct stat status {};
  if (stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  if (static_cast<unsigned long long>(status.st_size) > kMaxAssetBytes) return false;
  std::unique_ptr<FILE, decltype(&std::fclose)> stream(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!stream) return false;
  std::string bytes(static_cast<size_t>(status.st_size), '\0');
  const size_t read = bytes.empty() ? 0 : std::fread(&bytes[0], 1, bytes.size(), stream.get());
  if (read != bytes.size()) return false;
  body = std::move(bytes);
  return true;
}

}  // namespace

bool ExplorerAsset(std::string_view relativePath, std::string& body, std::string& contentType) {
  if (relativePath.empty() || relativePath == "index.html") {
    body.assign(kIndexPage, sizeof kIndexPage - 1);
    contentType = "text/html; charset=utf-8";
    return true;
  }
  if (relativePath.substr(0, kAssetsPrefix.size()) != kAssetsPrefix) return false;
  return PackageAsset("swagger-ui-dist", relativePath.substr(kAssetsPrefix.size()), body, contentType);
}

bool PackageAsset(std::string_view package, std::string_view relative, std::string& body, std::string& contentType) {
  if (!IsPlainRelativePath(relative)) return false;
  std::string bytes;
  if (!ReadPackageFile(package, relative, bytes)) return false;
  body = std::move(bytes);
  contentType = ContentTypeOf(relative);
  return true;
}

}  // namespace DevCore
