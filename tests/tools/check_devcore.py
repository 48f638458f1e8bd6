"""devcore end to end: devcore --demo on an ephemeral port, the toxicity
plugin loaded through its export, every exchange over real HTTP.

usage: check_devcore.py DEVCORE PLUGIN PROBE

PROBE is a second plugin, made for this test, that reads every part of the
request record, answers with its own status and headers and posts telemetry.
"""
import json
import socket
import subprocess
import sys
import urllib.request

from devcore_harness import DevCore

# What the demo upstream answers for three plain numbers, written out (the
# mixing of the identifier that makes them is the demo's, not restated here).
SAMPLES = {
    ("accounts", 42): {
        "accountId": 42, "score": 30.7, "level": "low", "reports": 3, "restricted": False,
        "categories": [{"name": "verbal", "count": 1}, {"name": "gameplay", "count": 2}],
        "updated": "2026-01-15T12:00:00Z"},
    ("summoners", 7): {
        "summonerId": 7, "accountId": 1000007, "name": "Summoner7", "score": 67.2, "level": "high", "honors": 0},
    ("accounts", 18446744073709551615): {
        "accountId": 18446744073709551615, "score": 20.0, "level": "low", "reports": 23, "restricted": False,
        "categories": [{"name": "verbal", "count": 11}, {"name": "gameplay", "count": 12}],
        "updated": "2026-01-16T12:00:00Z"},
}


failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what + (": " + detail if detail else ""))


def check_two_plugins(devcore, plugin, probe):
    """Both plugins in one devcore: the request record's parts, a plugin's
    own status and headers, telemetry through the core's API."""
    core = DevCore(devcore, probe, "--demo", plugin)
    try:
        names = [p["name"] for p in core.get_json("/devcore/v1/plugins")["plugins"]]
        check(names == ["arx-vyk-toxicity", "devcore-probe"], "both plugins listed", str(names))
        status, _, text = core.request("GET", "/arx-vyk-toxicity/v1/accounts/42")
        check(status == 200, "the first plugin still answers", text)

        body = json.dumps({"a": [1, 2.5, None, "x"], "b": {"c": True}})
        request = urllib.request.Request(core.base + "/devcore-probe/v1/echo/5?count=-3", data=body.encode(),
                                         method="POST", headers={"Content-Type": "application/json",
                                                                 "X-Probe-Tag": "blue"})
        with urllib.request.urlopen(request, timeout=60) as response:
            status, probe_header, text = response.status, response.headers.get("x-probe"), response.read().decode()
        check(status == 201 and probe_header == "yes", "the plugin's own status and header",
              "%d %s" % (status, probe_header))
        check(json.loads(text) == {"id": 5, "count": -3, "tag": "blue", "item": json.loads(body),
                                   "path": "/devcore-probe/v1/echo/5?count=-3", "contentType": "application/json"},
              "path with query, lower-case header, content type and body reach the plugin", text)

        status, _, text = core.request("POST", "/devcore-probe/v1/telemetry/startup")
        check(status == 200 and json.loads(text) == {"failed": False, "status": 0, "message": ""},
              "telemetry is accepted", "%d %s" % (status, text))
        events = core.get_json("/devcore/v1/telemetry")["events"]
        check(len(events) == 1 and events[0]["plugin"] == "devcore-probe" and events[0]["name"] == "startup" and
              events[0]["payload"] == {"state": "PluginsInitialized"}, "the telemetry is recorded", str(events))
        status, _, text = core.request("GET", "/devcore-probe/v1/core-api?path=/lol-summoner/v1/current")
        check(status == 200 and json.loads(text) == {
            "failed": True, "status": 404,
            "message": "Error response for GET /lol-summoner/v1/current: "
                       "devcore has no API GET /lol-summoner/v1/current"},
              "anything else in the core's API answers 404 with a text", "%d %s" % (status, text))
    finally:
        check(core.stop() == 0, "two plugins shut down cleanly")
    log = core.log()
    check(log.find("devcore-probe: Shutdown done") < log.find("arx-vyk-toxicity: Shutdown done"),
          "plugins shut down in reverse order", log)


def main(devcore, plugin, probe):
    core = DevCore(devcore, plugin, "--demo")
    try:
        prefix = "/arx-vyk-toxicity/v1"
        # Lookups the upstream answers.
        for (kind, id), record in SAMPLES.items():
            status, content_type, text = core.request("GET", "%s/%s/%d" % (prefix, kind, id))
            check(status == 200, "%s/%d answers 200" % (kind, id), "%d %s" % (status, text))
            check(content_type.startswith("application/json"), "%s/%d is JSON" % (kind, id), content_type)
            if status == 200:
                check(json.loads(text) == record, "%s/%d carries the upstream's record" % (kind, id), text)

        # Errors: (path, expected status, a text the message holds).
        for path, expected, fragment in [
                ("%s/accounts/1404" % prefix, 404, ""),       # the upstream's 404
                ("%s/summoners/503" % prefix, 503, ""),       # the upstream's 503 with a text body
                # The plugin's own refusals carry no status: devcore answers 500.
                ("%s/accounts/abc" % prefix, 500, "Value abc for 'accountId' of type uint64"),
                ("%s/accounts/42?bogus=1" % prefix, 500, "Unknown argument 'bogus'"),
                ("%s/players/42" % prefix, 404, "No route"),  # fits no route
                ("/devcore/v1/nothing", 404, ""),
        ]:
            status, content_type, text = core.request("GET", path)
            check(status == expected, "GET %s answers %d" % (path, expected), "%d %s" % (status, text))
            try:
                answer = json.loads(text)
            except ValueError:
                check(False, "GET %s answers JSON" % path, text)
                continue
            check(answer.get("status") == expected and isinstance(answer.get("message"), str) and
                  fragment in answer["message"], "GET %s answers the error object" % path, text)

        # An upstream 204: the plugin's error keeps the status, which
        # carries no body; the message travels in a header.
        status, _, text = core.request("GET", prefix + "/accounts/204")
        check(status == 204 and text == "", "an upstream 204 answers 204 without a body", "%d %s" % (status, text))
        request = urllib.request.Request(core.base + prefix + "/accounts/204")
        with urllib.request.urlopen(request, timeout=60) as response:
            message = response.headers.get("x-error-message", "")
        check("Error converting response for GET https://" in message and "body was empty" in message,
              "the 204's message is in x-error-message", message)

        # Inspection.
        plugins = core.get_json("/devcore/v1/plugins")["plugins"]
        check(len(plugins) == 1 and plugins[0]["name"] == "arx-vyk-toxicity", "one plugin listed", str(plugins))
        routes = {(r["method"], r["path"]) for r in plugins[0]["routes"]} if plugins else set()
        check(routes == {("GET", prefix + "/accounts/{accountId}"), ("GET", prefix + "/summoners/{summonerId}")},
              "both routes listed", str(routes))
        memory = core.get_json("/devcore/v1/memory")
        check(memory["plugins"][0]["liveBytes"] > 0 and memory["unreleasedExchanges"] == 0,
              "memory statistics", str(memory))
        subscriptions = {s["event"] for s in core.get_json("/devcore/v1/subscriptions")["subscriptions"]}
        check({"OnServiceProxyUuidEvent", "OnServiceProxyMethodEvent", "OnServiceProxyAsyncEvent"} <= subscriptions,
              "the service-proxy subscriptions", str(subscriptions))
        check(core.get_json("/devcore/v1/telemetry") == {"events": []}, "no telemetry yet")

        # An event reaches its subscriber, which logs that nothing waits for it.
        payload = json.dumps({"uuid": "u-1", "serviceName": "demo", "methodName": "ping", "payload": "{}",
                              "status": "ok", "error": ""})
        status, _, text = core.request("POST", "/devcore/v1/events/OnServiceProxyAsyncEvent", payload,
                                       {"Content-Type": "application/json"})
        check(status == 200 and json.loads(text) == {"event": "OnServiceProxyAsyncEvent", "delivered": 1},
              "the event is delivered to its subscriber", "%d %s" % (status, text))
        status, _, text = core.request("POST", "/devcore/v1/events/OnNobodyListens", "{}")
        check(status == 200 and json.loads(text)["delivered"] == 0, "an event without subscribers", text)
        status, _, text = core.request("POST", "/devcore/v1/events/OnServiceProxyAsyncEvent", "{not json")
        check(status == 400 and json.loads(text)["status"] == 400, "a payload that is not JSON", text)
    finally:
        code = core.stop()
    log = core.log()
    check("arx-vyk-toxicity: Could not find registered handler for async service proxy event" in log,
          "the plugin logged the event it received", log)
    check(code == 0, "SIGTERM ends devcore with exit code 0", str(code))
    check("arx-vyk-toxicity: Shutdown done" in log, "the plugin's Shutdown is in the log", log)

    # An upstream that cannot be reached: the exchange fails, the plugin's
    # error has no status, devcore answers 500 with curl's message.
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
    core = DevCore(devcore, plugin, "--connect-to", "behaviour.example.net:443:127.0.0.1:%d" % port,
                   "--connect-timeout", "2000")
    try:
        status, _, text = core.request("GET", "/arx-vyk-toxicity/v1/accounts/42")
        check(status == 500 and "127.0.0.1" in json.loads(text)["message"],
              "an unreachable upstream answers 500 with the transport's message", "%d %s" % (status, text))
    finally:
        check(core.stop() == 0, "devcore without --demo stops cleanly")

    check_two_plugins(devcore, plugin, probe)

    # Command lines devcore refuses: (arguments, exit code, a text on stderr).
    for arguments, expected, fragment in [
            (["--core-version", "99.0.0", plugin], 2, "refused core version 99.0.0"),
            (["--listen", "0.0.0.0:0", plugin], 64, "not a loopback address"),
            (["--listen", "127.0.0.1", plugin], 64, "--listen wants HOST:PORT"),
            (["/nonexistent/plugin.so"], 2, "cannot open /nonexistent/plugin.so"),
            ([], 64, "usage: devcore"),
    ]:
        run = subprocess.run([devcore, *arguments], capture_output=True, text=True, timeout=240)
        check(run.returncode == expected and fragment in run.stderr,
              "devcore %s exits %d saying %r" % (" ".join(arguments), expected, fragment),
              "%d %s" % (run.returncode, run.stderr))

    for failure in failures:
        print("FAILED:", failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
