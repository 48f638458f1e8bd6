// The API explorer's files: the docs page, which renders a plugin's OpenAPI
// document with the swagger-ui viewer, and the viewer's own files from the
// installed swagger-ui-dist package (tools/node, put there by
// scripts/setup-node-tools). devcore serves them under kExplorerPath.
#pragma once

#include <string>
#include <string_view>

namespace DevCore {

// Where devcore serves the explorer: the page at "/devcore/v1/docs" (and
// ".../docs/"), every other file at kExplorerPath + "/" + its relative path.
// The page refers to its files by absolute paths under this prefix.
constexpr char kExplorerPath[] = "/devcore/v1/docs";

// The file at relativePath (the request path after kExplorerPath and one
// "/", percent-decoded; no query):
// - "" or "index.html": the docs page. It shows the document of the URL in
//   its query (?url=...), else the first plugin's document, with a selector
//   for every plugin listed by GET /devcore/v1/plugins; "Try it out" sends
//   requests to the same origin.
// - "assets/<file>": that file of the swagger-ui-dist package under
//   QMX_NODE_MODULES_DIR.
// True with body and contentType set; false for anything else: paths with
// "..", "." or empty segments, absolute paths, backslashes, NUL bytes, files
// outside the package (also through links) or missing, and every file when
// the package is not installed. body and contentType are left unchanged on
// false. Reads the file on every call (no cache). Throws only
// std::bad_alloc.
bool ExplorerAsset(std::string_view relativePath, std::string& body, std::string& contentType);

// The file at relative inside the installed npm package named package (a
// plain name such as "uplot"), under the same checks as the explorer's
// assets. True with body and contentType set; false (both unchanged) for a
// path that is not plain, leaves the package or names no file.
bool PackageAsset(std::string_view package, std::string_view relative, std::string& body, std::string& contentType);

}  // namespace DevCore
