// devcore: a development core. Loads plugin libraries, initializes them
// with a real host function table and serves their routes over HTTP on
// loopback, until SIGINT or SIGTERM; then stops serving, shuts the plugins
// down and unloads them.
//
//   devcore [options] PLUGIN...
//
// With --demo it also runs a stand-in for the plugin's upstream service over
// HTTPS on an ephemeral loopback port and points the upstream host at it, so
// nothing else is needed to try the plugin. With --watch it reloads a plugin
// whose file a rebuild replaced. `devcore --check-load FILE` is the trial
// load a reload runs in a child process first.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core.h"
#include "demo_upstream.h"
#include "openapi.h"
#include "outgoing_http.h"
#include "plugin_files.h"
#include "server.h"

#ifndef QMX_DEVCORE_UPSTREAM
// The upstream host the demo stands in for unless --upstream-host names another; a build may
// define it to change the default, and kUsage shows whichever value is in effect.
#define QMX_DEVCORE_UPSTREAM "behaviour.example.net"
#endif

namespace {

// Printed to standard output for --help, and to standard error for an unknown option or for a
// command line with neither a plugin nor --check-load.
const char kUsage[] =
    "usage: devcore [options] PLUGIN...\n"
    "  --listen HOST:PORT      where to serve (default 127.0.0.1:8080; port 0 picks one)\n"
    "  --allow-remote          allow a HOST that is not a loopback address\n"
    "  --core-version X.Y.Z    the plugin-API version offered to the plugins (default 18.0.0)\n"
    "  --threads N             request threads (default 8)\n"
    "  --connect-to H:P:A:P    reach host H port P at address A port P (repeatable)\n"
    "  --ca-file FILE          trust these certificates instead of the system's\n"
    "  --connect-timeout MS    outgoing connect timeout (default 5000)\n"
    "  --timeout MS            outgoing total timeout (default 30000)\n"
    "  --demo                  serve a stand-in upstream (host --upstream-host) with a fresh certificate\n"
    "  --upstream-host HOST    the upstream host the demo stands in for (default " QMX_DEVCORE_UPSTREAM ")\n"
    "  --openapi               print each plugin's OpenAPI document and exit\n"
    "  --watch                 reload a plugin when its file is replaced (a rebuild)\n"
    "  --check-load FILE       load FILE through its export only, say whether it loaded, and exit\n";

// The command line's settings, filled by ParseOptions over the defaults kUsage lists; Run later
// adds the demo's connect-to entry and certificate to outgoing.
struct Options {
  std::string host = "127.0.0.1";
  int port = 8080;
  bool allowRemote = false;
  uint32_t version[3] = {18, 0, 0};
  int threads = 8;
  bool demo = false;
  bool openapi = false;
  bool watch = false;
  std::string checkLoad;  // --check-load FILE
  std::string upstreamHost = QMX_DEVCORE_UPSTREAM;
  DevCore::OutgoingOptions outgoing;
  std::vector<std::string> plugins;
};

// Accepts the whole text in base 10 only: "12x" and "" fail because end is not at the terminator,
// and a value strtol clamps on overflow falls outside every range passed here.
bool ParseNumber(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= low && value <= high;
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// False with a message on standard error for a bad command line.
bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and advances i past it, so the loop does not
    // read that value again as a plugin file.
    const auto value = [&](const char*& out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "devcore: %s needs a value\n", arg.c_str());
        return false;
      }
      out = argv[++i];
      return true;
    };
    const char* text = nullptr;
    long number = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--listen") {
      if (!value(text)) return false;
      const std::string listen = text;
      // The last colon splits, so IPv6 hosts work: "[::1]:9000" gives "[::1]" and 9000, and the
      // brackets are removed below to leave "::1". ":9000" puts the colon at 0, has no host and is
      // refused.
      const size_t colon = listen.rfind(':');
      if (colon == std::string::npos || colon == 0 || !ParseNumber(text + colon + 1, 0, 65535, number)) {
        std::fprintf(stderr, "devcore: --listen wants HOST:PORT, not \"%s\"\n", text);
        return false;
      }
      options.host = listen.substr(0, colon);
      if (options.host.size() > 2 && options.host.front() == '[' && options.host.back() == ']') {
        options.host = options.host.substr(1, options.host.size() - 2);
      }
      options.port = static_cast<int>(number);
    } else if (arg == "--allow-remote") {
      options.allowRemote = true;
    } else if (arg == "--core-version") {
      if (!value(text)) return false;
      unsigned major = 0, minor = 0, patch = 0;
      char rest = 0;
      // Exactly three fields must convert: "18.1.0" gives 3; "18.1" gives 2; "18.1.0x" gives 4
      // because rest catches the x. So both of the last two are refused.
      if (std::sscanf(text, "%u.%u.%u%c", &major, &minor, &patch, &rest) != 3) {
        std::fprintf(stderr, "devcore: --core-version wants X.Y.Z, not \"%s\"\n", text);
        return false;
      }
      options.version[0] = major;
      options.version[1] = minor;
      options.version[2] = patch;
    } else if (arg == "--threads") {
      if (!value(text) || !ParseNumber(text, 1, 256, number)) {
        std::fprintf(stderr, "devcore: --threads wants 1 to 256\n");
        return false;
      }
      options.threads = static_cast<int>(number);
    } else if (arg == "--connect-to") {
      if (!value(text)) return false;
      options.outgoing.connectTo.emplace_back(text);
    } else if (arg == "--ca-file") {
      if (!value(text)) return false;
      options.outgoing.caFile = text;
    } else if (arg == "--connect-timeout" || arg == "--timeout") {
      // Both options share the range 1 to 3600000 milliseconds, and the conditional below picks
      // which timeout the value lands in.
      if (!value(text) || !ParseNumber(text, 1, 3600000, number)) {
        std::fprintf(stderr, "devcore: %s wants milliseconds\n", arg.c_str());
        return false;
      }
      (arg == "--timeout" ? options.outgoing.totalTimeoutMs : options.outgoing.connectTimeoutMs) = number;
    } else if (arg == "--demo") {
      options.demo = true;
    } else if (arg == "--upstream-host") {
      if (!value(text)) return false;
      options.upstreamHost = text;
    } else if (arg == "--openapi") {
      options.openapi = true;
    } else if (arg == "--watch") {
      options.watch = true;
    } else if (arg == "--check-load") {
      if (!value(text)) return false;
      options.checkLoad = text;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "devcore: unknown option %s\n%s", arg.c_str(), kUsage);
      return false;
    } else {
      options.plugins.push_back(arg);
    }
  }
  // --check-load FILE needs no plugin list, because main hands it to CheckLoadAndExit before Run.
  if (options.plugins.empty() && options.checkLoad.empty()) {
    std::fputs(kUsage, stderr);
    return false;
  }
  // Checked after the loop, so --allow-remote may come before or after --listen.
  if (!options.allowRemote && !IsLoopback(options.host)) {
    std::fprintf(stderr, "devcore: %s is not a loopback address; add --allow-remote to serve it\n",
                 options.host.c_str());
    return false;
  }
  return true;
}

// This program's file, for the trial loads that run it again. Read through
// the link (which the user-mode emulator, where 32-bit programs run under
// one, answers with the program itself rather than the emulator).
std::string SelfPath(const char* argv0) {
  char path[4096];
  // readlink does not terminate the text, so the string is built from the returned length. On
  // failure the name the program was started with is used instead.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return argv0;
  return std::string(path, static_cast<size_t>(length));
}

// Returns 1 when outgoing HTTP, the demo upstream or the listening socket cannot be set up, and 2
// when a plugin refuses to load or initialize. Otherwise it returns 0 after a signal stops
// serving.
int Run(Options& options, const char* argv0) {
  // Signals are taken by sigwait below; every thread started from here on
  // inherits the block.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread exists, so SIGINT and SIGTERM stay pending for sigwait instead of
  // landing on a request thread. Ignoring SIGPIPE keeps a write to a client that went away from
  // ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (!DevCore::InitializeOutgoing()) {
    std::fprintf(stderr, "devcore: cannot set up libcurl\n");
    return 1;
  }
  DevCore::DemoUpstream upstream;
  if (options.demo) {
    std::string error;
    if (!upstream.Start(options.upstreamHost, error)) {
      std::fprintf(stderr, "devcore: %s\n", error.c_str());
      return 1;
    }
    // Routes the upstream host's port 443 to the demo on loopback, in the H:P:A:P form of
    // --connect-to, and makes the demo's fresh certificate the trusted one.
    options.outgoing.connectTo.push_back(options.upstreamHost + ":443:127.0.0.1:" + std::to_string(upstream.port()));
    options.outgoing.caPem = upstream.certificatePem();
    std::fprintf(stderr, "devcore: demo upstream for https://%s on 127.0.0.1:%d\n", options.upstreamHost.c_str(),
                 upstream.port());
  }

  int status = 0;
  {
    DevCore::Core core(options.outgoing, SelfPath(argv0));
    for (const std::string& file : options.plugins) {
      std::string error;
      if (!core.Load(file, options.version, error)) {
        std::fprintf(stderr, "devcore: load refused: %s\n", error.c_str());
        return 2;
      }
    }
    std::string error;
    if (!core.InitializeAll(error)) {
      std::fprintf(stderr, "devcore: %s\n", error.c_str());
      core.ShutdownAll();
      return 2;
    }
    // --openapi prints after InitializeAll and then shuts down without serving; plugins whose
    // description is null are skipped.
    if (options.openapi) {
      for (const DevCore::LoadedPlugin& plugin : core.plugins()) {
        if (plugin.description == nullptr) continue;
        std::fputs(DevCore::OpenApiDocument(*plugin.description, plugin.name, plugin.VersionText()).c_str(), stdout);
        std::fputc('\n', stdout);
      }
      core.ShutdownAll();
      DevCore::FinishOutgoing();
      return 0;
    }

    DevCore::Server server(core, options.threads);
    // Bind returns the port actually bound, so --listen with port 0 prints the port the system
    // picked; zero or less means binding failed.
    const int port = server.Bind(options.host, options.port);
    if (port <= 0) {
      std::fprintf(stderr, "devcore: cannot listen on %s:%d\n", options.host.c_str(), options.port);
      status = 1;
    } else {
      // Serve runs on its own thread so this thread can wait for a signal.
      std::thread serving([&server] { server.Serve(); });
      core.StartBackground(options.watch);
      const std::string base = "http://" + (options.host.find(':') != std::string::npos ? "[" + options.host + "]"
                                                                                         : options.host) +
                               ":" + std::to_string(port);
      std::printf("devcore: serving %s/\n", base.c_str());
      for (const DevCore::Route& route : core.RoutesNow()) {
        std::printf("  %s%s\n", base.c_str(), route.path.c_str());
      }
      std::printf("  %s/devcore/v1/dashboard/  (the dashboard; also /docs/, /metrics, /plugins, /stats)\n",
                  base.c_str());
      if (options.watch) std::printf("  watching the plugin files for rebuilds\n");
      std::fflush(stdout);
      int received = 0;
      // Blocks until SIGINT or SIGTERM arrives; the mask set at the top keeps both pending for
      // this call.
      sigwait(&signals, &received);
      std::fprintf(stderr, "devcore: %s received, stopping\n", received == SIGINT ? "SIGINT" : "SIGTERM");
      // Stop comes first and then the join, so Serve has returned before ShutdownAll runs below.
      server.Stop();
      serving.join();
    }
    core.ShutdownAll();
  }
  upstream.Stop();
  DevCore::FinishOutgoing();
  std::fprintf(stderr, "devcore: stopped\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Exit status 64 means a bad command line; --help exits with 0 from inside ParseOptions.
  if (!ParseOptions(argc, argv, options)) return 64;
  // The trial load that a reload runs in a child process takes this path, before Run sets up
  // signals, libcurl or any server.
  if (!options.checkLoad.empty()) DevCore::CheckLoadAndExit(options.checkLoad, options.version);
  return Run(options, argv[0]);
}
