"""devcore --watch reloading a rebuilt plugin. devcore serves a copy of the
probe plugin from a scratch folder; the test replaces that file as a build
would and watches what devcore does:

  1. the rebuild with one more route, swapped in while a client keeps
     calling: the new route is served and listed (plugins, OpenAPI, stats),
     one line logs the added route, every call answers 201 (or 503 saying
     the plugin is being reloaded), and only the new library is mapped;
  2. the first build swapped back: the plugin's live blocks (and with
     exact-bytes its live bytes) equal those after devcore's first load, and
     so they do after each of RELOADS reloads by
     POST /devcore/v1/plugins/{name}/reload;
  3. broken files (not a library, a library without the export, an export
     that crashes): each is refused with its reason in the log, on the
     reload endpoint and in /stats, and the loaded plugin keeps serving.
devcore then stops with exit code 0; under AddressSanitizer (where 32-bit
programs run natively) LeakSanitizer checks that exit.

usage: check_devcore_reload.py DEVCORE PROBE PROBE_EXTRA_ROUTE PROBE_CRASHING PLUGIN [RELOADS [exact-bytes]]
"""
import json
import os
import shutil
import sys
import tempfile
import threading
import time

from devcore_harness import DevCore

NAME = "devcore-probe"
FILE = "qmx-be-devcore-probe.so"
ECHO = "/devcore-probe/v1/echo/5?count=1"
EXTRA = "/devcore-probe/v1/extra"
RELOADING = "is being reloaded"
HEADERS = {"Content-Type": "application/json", "X-Probe-Tag": "reload"}

failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what + (": " + str(detail) if detail else ""))


def replace(source, target):
    """Puts source's bytes at target in one rename, as a linker's output
    replaces the old file."""
    staged = target + ".new"
    shutil.copyfile(source, staged)
    os.replace(staged, target)


def wait_for(what, condition, seconds=60):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def mapped_copies(pid):
    """The distinct files named like the probe that devcore has mapped."""
    with open("/proc/%d/maps" % pid) as maps:
        return sorted({line.split(None, 5)[5].strip() for line in maps
                       if len(line.split(None, 5)) == 6 and FILE in line})


def reload_lines(core):
    """devcore's log lines about completed reloads (the log arrives on a
    thread of its own, possibly after the answer that followed it)."""
    return [line for line in core.log().splitlines() if "reloaded " + NAME in line]


def routes_of(core):
    plugins = core.get_json("/devcore/v1/plugins")["plugins"]
    return {(r["method"], r["path"]) for r in plugins[0]["routes"]}


class Client(threading.Thread):
    """Calls the echo route until stopped (at most 20,000 calls)."""

    def __init__(self, core):
        super().__init__(daemon=True)
        self.core = core
        self.stopping = threading.Event()
        self.answers = {}
        self.unexpected = []

    def run(self):
        for _ in range(20000):
            if self.stopping.is_set():
                return
            try:
                status, _, text = self.core.request("POST", ECHO, "{}", HEADERS,
                                                    timeout=30)
            except Exception as error:  # a refused or dropped connection
                self.unexpected.append("%s: %s" % (type(error).__name__, error))
                continue
            self.answers[status] = self.answers.get(status, 0) + 1
            if status != 201 and not (status == 503 and RELOADING in text):
                self.unexpected.append("%d %s" % (status, text))

    def stop(self):
        self.stopping.set()
        self.join(60)


def check_swap(core, folder, extra):
    """Step 1: the rebuild with one more route under a client's calls."""
    before = routes_of(core)
    client = Client(core)
    client.start()
    wait_for("the client's first calls", lambda: sum(client.answers.values()) >= 3)
    replace(extra, os.path.join(folder, FILE))
    wait_for("the new route", lambda: ("GET", EXTRA) in routes_of(core))
    calls_at_swap = sum(client.answers.values())
    wait_for("calls after the reload", lambda: sum(client.answers.values()) >= calls_at_swap + 3)
    client.stop()
    check(not client.unexpected, "every call during the reload answers 201 or 503 saying so",
          client.unexpected[:5])
    check(client.answers.get(201, 0) >= 6, "calls went through before and after", client.answers)
    check(routes_of(core) == before | {("GET", EXTRA)}, "the rebuilt plugin's routes are the old ones and one more",
          routes_of(core))

    status, _, text = core.request("GET", EXTRA)
    check(status == 200 and json.loads(text) == {"extra": True}, "the new route answers", "%d %s" % (status, text))
    document = core.get_json("/devcore/v1/plugins/%s/openapi.json" % NAME)
    check(EXTRA in document["paths"], "the explorer's document has the new route", list(document["paths"]))
    stats = core.get_json("/devcore/v1/stats")["plugins"][0]
    check(any(r["route"] == EXTRA and r["active"] for r in stats["routes"]) and stats["generation"] == 2 and
          stats["lastReload"]["ok"], "the dashboard's figures have the new route and the reload", stats)
    lines = wait_for("the reload's log line", lambda: reload_lines(core))
    check(len(lines) == 1 and lines[0].endswith("routes added: GET %s; removed: none" % EXTRA),
          "one log line says which route was added", lines)
    copies = mapped_copies(core.process.pid)
    check(len(copies) == 1 and not copies[0].endswith("(deleted)") and copies[0] != os.path.join(folder, FILE),
          "only the new library's private copy is mapped", copies)
    return copies[0]


def held(core):
    """The plugin's live blocks and live bytes."""
    memory = core.get_json("/devcore/v1/memory")["plugins"][0]
    return memory["allocations"] - memory["frees"], memory["liveBytes"]


def check_reloads(core, folder, probe, first, reloads, exact_bytes):
    """Step 2: back to the first build, then reloads on request. The live
    blocks must match the first load's; so must the bytes where the
    allocator reports a block's size as asked (the sanitizer's does; glibc's
    usable size depends on which free chunk served the request)."""
    replace(probe, os.path.join(folder, FILE))
    wait_for("the first build again", lambda: ("GET", EXTRA) not in routes_of(core))
    lines = wait_for("the second reload's log line", lambda: reload_lines(core)[1:])
    check(lines[-1].endswith("routes added: none; removed: GET %s" % EXTRA), "the log says the route was removed",
          lines[-1:])
    seen = [held(core)]
    maps = set()
    for _ in range(reloads):
        status, _, text = core.request("POST", "/devcore/v1/plugins/%s/reload" % NAME, "")
        answer = json.loads(text)
        check(status == 200 and answer["reloaded"] is True, "a reload on request", "%d %s" % (status, text))
        seen.append(held(core))
        copies = mapped_copies(core.process.pid)
        maps.add(len(copies))
        status, _, _ = core.request("POST", ECHO, "{}", HEADERS)
        check(status == 201, "the reloaded plugin answers", status)
    check(all(blocks == first[0] for blocks, _ in seen),
          "the live blocks after each reload equal the first load's %d" % first[0], seen)
    if exact_bytes:
        check(all(size == first[1] for _, size in seen),
              "the live bytes after each reload equal the first load's %d" % first[1], seen)
    check(maps == {1}, "one library mapped after each reload", maps)
    stats = core.get_json("/devcore/v1/stats")["plugins"][0]
    check(stats["generation"] == reloads + 3, "the generation counts the loads", stats["generation"])


def check_broken(core, folder, crashing, plugin):
    """Step 3: broken files are refused and the loaded plugin serves on."""
    garbage = os.path.join(folder, "garbage")
    with open(garbage, "w") as text:
        text.write("not a library\n")
    generation = core.get_json("/devcore/v1/stats")["plugins"][0]["generation"]
    for label, source, fragment in [
            ("not a library", garbage, "cannot open"),
            ("a library without the export", plugin, "has no export load_devcore_probe"),
            ("an export that crashes", crashing, "crashed (signal"),
    ]:
        def refusals():
            return [line for line in core.log().splitlines() if "reload of %s refused" % NAME in line]
        # The log is read on its own thread: lines of the step before may
        # still arrive, so the wait is for this step's reason.
        count = len(refusals())
        replace(source, os.path.join(folder, FILE))
        line = wait_for("the refusal of " + label,
                        lambda: next((line for line in refusals()[count:] if fragment in line), None))
        check(os.path.join(folder, FILE) in line, "%s: the log names the file" % label, line)
        status, _, text = core.request("POST", ECHO, "{}", HEADERS)
        check(status == 201, "%s: the loaded plugin still answers" % label, "%d %s" % (status, text))
        stats = core.get_json("/devcore/v1/stats")["plugins"][0]
        check(stats["lastReload"]["ok"] is False and fragment in stats["lastReload"]["message"] and
              stats["generation"] == generation, "%s: the dashboard shows the error" % label, stats["lastReload"])
        # The same file on request: refused with the reason.
        status, _, text = core.request("POST", "/devcore/v1/plugins/%s/reload" % NAME, "")
        check(status == 422 and fragment in json.loads(text)["message"], "%s: a reload on request is refused" % label,
              "%d %s" % (status, text))
    check(len(mapped_copies(core.process.pid)) == 1, "no broken library stays mapped",
          mapped_copies(core.process.pid))
    status, _, text = core.request("POST", "/devcore/v1/plugins/nothing/reload", "")
    check(status == 404, "a reload of no plugin answers 404", "%d %s" % (status, text))


def main(devcore, probe, extra, crashing, plugin, reloads, exact_bytes):
    folder = tempfile.mkdtemp(prefix="devcore-reload-")
    shutil.copyfile(probe, os.path.join(folder, FILE))
    core = DevCore(devcore, os.path.join(folder, FILE), "--watch")
    try:
        first = held(core)
        first_copy = mapped_copies(core.process.pid)
        check(len(first_copy) == 1 and first_copy[0] != os.path.join(folder, FILE),
              "devcore maps a private copy, not the file", first_copy)
        check_swap(core, folder, extra)
        check_reloads(core, folder, probe, first, reloads, exact_bytes)
        check_broken(core, folder, crashing, plugin)
    except Exception as error:  # devcore went away or a wait timed out: its log says more
        failures.append("%s: %s" % (type(error).__name__, error))
    finally:
        code = core.stop()
        shutil.rmtree(folder, ignore_errors=True)
    check(code == 0, "devcore exits 0 (no leak reported)", "%d\n%s" % (code, core.log()[-3000:]))
    for failure in failures:
        print("FAILED:", failure)
    if failures:
        print("devcore's log, last lines:")
        print("".join(core.stderr_lines[-60:]))
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:6], int(sys.argv[6]) if len(sys.argv) > 6 else 20,
                  len(sys.argv) > 7 and sys.argv[7] == "exact-bytes"))
