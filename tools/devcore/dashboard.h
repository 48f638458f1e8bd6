// The dashboard's files: one page that shows the loaded plugins working
// (memory, request rates, route latencies, exchanges, events, telemetry,
// log lines), drawn with uPlot from the installed npm package (tools/node,
// put there by scripts/setup-node-tools). The page reads
// GET /devcore/v1/stats, /exchanges and /telemetry once and then follows
// GET /devcore/v1/stream; every figure it shows comes from those.
#pragma once

#include <string>
#include <string_view>

namespace DevCore {

// The file at relativePath (the request path after "/devcore/v1/dashboard/",
// no query): "" or "index.html" is the page; "assets/uplot/<file>" is that
// file of the uplot package. True with body and contentType set; false
// (both unchanged) for anything else, with the same path checks as the
// explorer's assets.
bool DashboardAsset(std::string_view relativePath, std::string& body, std::string& contentType);

}  // namespace DevCore
