"""devcore's figures against the requests sent: devcore --demo with the
toxicity plugin answers a fixed table of lookups, and then
  - the event stream's ticks carry each call once, and the rates add up;
  - GET /devcore/v1/stats counts every route by status, the upstream
    exchanges by status, and the delivered event;
  - GET /devcore/v1/exchanges lists the calls newest first with their
    upstream exchanges, and one exchange carries the bodies;
  - GET /devcore/v1/metrics, read by a real Prometheus parser
    (prometheus_client, Debian's python3-prometheus-client), has the same
    counters, consistent histograms and the memory gauges of /memory.

usage: check_devcore_live.py DEVCORE PLUGIN
"""
import json
import socket
import sys
import time
from collections import Counter
from urllib.parse import urlparse

from prometheus_client.parser import text_string_to_metric_families

from check_devcore import SAMPLES
from devcore_harness import DevCore

PREFIX = "/arx-vyk-toxicity/v1"
ACCOUNTS = PREFIX + "/accounts/{accountId}"
SUMMONERS = PREFIX + "/summoners/{summonerId}"
# (path, times, devcore's status, the upstream's status or None when the
# plugin does not call out)
LOOKUPS = [
    (PREFIX + "/accounts/42", 5, 200, 200),
    (PREFIX + "/accounts/1404", 3, 404, 404),
    (PREFIX + "/summoners/7", 2, 200, 200),
    (PREFIX + "/summoners/503", 1, 503, 503),
    (PREFIX + "/accounts/abc", 2, 500, None),
]

failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what + (": " + str(detail) if detail else ""))


class Stream:
    """GET /devcore/v1/stream over a raw socket: yields (event, data)."""

    def __init__(self, base):
        url = urlparse(base)
        self.socket = socket.create_connection((url.hostname, url.port), timeout=30)
        self.socket.sendall(b"GET /devcore/v1/stream HTTP/1.1\r\nHost: devcore\r\nAccept: text/event-stream\r\n\r\n")
        self.buffer = b""
        head = self._until(b"\r\n\r\n")
        if b" 200 " not in head.split(b"\r\n")[0] or b"text/event-stream" not in head:
            raise AssertionError("the stream answered %r" % head)
        self.text = ""

    def _until(self, mark):
        while mark not in self.buffer:
            chunk = self.socket.recv(65536)
            if not chunk:
                raise AssertionError("the stream closed")
            self.buffer += chunk
        at = self.buffer.index(mark) + len(mark)
        found, self.buffer = self.buffer[:at], self.buffer[at:]
        return found

    def next_event(self):
        """The next event (name, data) of the chunked body."""
        while "\n\n" not in self.text:
            size = int(self._until(b"\r\n").strip(), 16)
            while len(self.buffer) < size + 2:
                chunk = self.socket.recv(65536)
                if not chunk:
                    raise AssertionError("the stream closed")
                self.buffer += chunk
            self.text += self.buffer[:size].decode()
            self.buffer = self.buffer[size + 2:]
        block, self.text = self.text.split("\n\n", 1)
        name, data = "message", ""
        for line in block.split("\n"):
            if line.startswith("event: "):
                name = line[7:]
            elif line.startswith("data: "):
                data += line[6:]
        return name, data

    def close(self):
        self.socket.close()


def expected_routes():
    counts = Counter()
    for path, times, status, _ in LOOKUPS:
        counts[(ACCOUNTS if "/accounts/" in path else SUMMONERS, status)] += times
    return counts


def expected_upstream():
    counts = Counter()
    for _, times, _, upstream in LOOKUPS:
        if upstream is not None:
            counts[str(upstream)] += times
    return counts


def check_stream_and_json(core):
    stream = Stream(core.base)
    try:
        sent = []  # (path, status) in order
        for path, times, status, _ in LOOKUPS:
            for _ in range(times):
                got, _, text = core.request("GET", path)
                check(got == status, "GET %s answers %d" % (path, status), "%d %s" % (got, text))
                sent.append((path, got))
        last_second = int(time.time())

        # Ticks until one covers the second of the last request.
        streamed, rates, memory, covered = [], Counter(), 0, False
        deadline = time.time() + 30
        while not covered and time.time() < deadline:
            name, data = stream.next_event()
            if name != "tick":
                continue
            tick = json.loads(data)
            plugin = tick["plugins"][0]
            streamed += tick["exchanges"]
            for key in ("2xx", "4xx", "5xx", "other"):
                rates[key] += plugin["rate"][key]
            memory += plugin["memory"] is not None and plugin["memory"]["liveBytes"] > 0
            covered = plugin["rate"]["second"] >= last_second
        check(covered, "the stream's ticks reach the second of the last request")
        check(sorted((e["path"], e["status"]) for e in streamed) == sorted(sent),
              "the ticks carry every call once", [(e["path"], e["status"]) for e in streamed])
        ids = [e["id"] for e in streamed]
        check(len(set(ids)) == len(ids), "no call twice in the ticks", ids)
        statuses = Counter(status for _, status in sent)
        check(rates == Counter({"2xx": statuses[200], "4xx": statuses[404], "5xx": statuses[503] + statuses[500],
                                "other": 0}),
              "the ticks' rates add up to the calls by status class", rates)
        check(memory > 0, "the ticks carry memory samples")
    finally:
        stream.close()

    # An event for the plugin's subscription, counted and listed.
    payload = {"uuid": "u-1", "serviceName": "demo", "methodName": "ping", "payload": "{}", "status": "ok",
               "error": ""}
    status, _, text = core.request("POST", "/devcore/v1/events/OnServiceProxyAsyncEvent", json.dumps(payload))
    check(status == 200 and json.loads(text)["delivered"] == 1, "the event is delivered", text)

    stats = core.get_json("/devcore/v1/stats")
    plugin = stats["plugins"][0]
    routes = Counter()
    for route in plugin["routes"]:
        for status, count in route["statuses"].items():
            routes[(route["route"], int(status))] += count
        check(route["count"] == sum(route["statuses"].values()) == route["lastMinute"],
              "a route's count is the sum of its statuses and all in the last minute", route)
        if route["count"]:
            check(0 < route["p50Ms"] <= route["p95Ms"] <= route["p99Ms"], "ordered percentiles", route)
    check(routes == expected_routes(), "/stats counts the calls by route and status", routes)
    check(Counter(plugin["upstream"]) == expected_upstream(), "/stats counts the upstream answers by status",
          plugin["upstream"])
    rate_total = sum(r["2xx"] + r["4xx"] + r["5xx"] + r["other"] for r in plugin["rates"])
    check(rate_total == len(sent), "/stats rates add up to the calls", plugin["rates"])
    check(len(plugin["memory"]) >= 1 and plugin["memory"][-1]["liveBytes"] > 0, "/stats memory samples",
          plugin["memory"])
    subscriptions = {s["event"]: s["delivered"] for s in plugin["subscriptions"]}
    check(subscriptions.get("OnServiceProxyAsyncEvent") == 1 and subscriptions.get("OnServiceProxyUuidEvent") == 0,
          "/stats counts the delivered event by subscription", subscriptions)
    events = stats["events"]
    check(len(events) == 1 and events[0]["name"] == "OnServiceProxyAsyncEvent" and
          events[0]["payload"] == payload and events[0]["receivers"] == ["arx-vyk-toxicity"],
          "/stats lists the event", events)
    check(any(line["source"] == "arx-vyk-toxicity" and "Could not find registered handler" in line["message"]
              for line in stats["logs"]), "/stats keeps the plugin's log line about the event", stats["logs"][-5:])

    exchanges = core.get_json("/devcore/v1/exchanges")["exchanges"]
    newest = [(e["path"], e["status"]) for e in exchanges[:len(sent)]]
    check(newest == list(reversed(sent)), "/exchanges lists the calls newest first", newest)
    check(all(e["id"] > f["id"] for e, f in zip(exchanges, exchanges[1:])), "/exchanges ids fall")
    for exchange in exchanges[:len(sent)]:
        upstream = next(u for p, _, _, u in LOOKUPS if p == exchange["path"])
        kind, id_text = exchange["path"].split("/")[-2:]
        if upstream is None:
            check(exchange["upstream"] == [], "%s made no upstream exchange" % exchange["path"], exchange)
            continue
        check(len(exchange["upstream"]) == 1 and exchange["upstream"][0]["status"] == upstream and
              exchange["upstream"][0]["url"].endswith("/api/v1/%s/%s" % (kind, id_text)) and
              exchange["upstream"][0]["bodyBytes"] > 0,
              "%s lists its upstream exchange" % exchange["path"], exchange)

    # One call with its bodies: what the plugin answered and what the
    # upstream sent it.
    account = next(e for e in exchanges if e["path"] == PREFIX + "/accounts/42")
    detail = core.get_json("/devcore/v1/exchanges/%d" % account["id"])
    check(json.loads(detail["response"]["body"]) == SAMPLES[("accounts", 42)] and
          detail["response"]["contentType"].startswith("application/json"),
          "the exchange keeps the response body", detail["response"])
    check(json.loads(detail["upstream"][0]["body"])["accountId"] == 42 and
          len(detail["upstream"][0]["body"]) == detail["upstream"][0]["bodyBytes"],
          "the exchange keeps the upstream's body", detail["upstream"])
    status, _, text = core.request("GET", "/devcore/v1/exchanges/999999")
    check(status == 404, "an exchange no longer kept answers 404", "%d %s" % (status, text))
    return len(sent)


def family(families, name):
    for candidate in families:
        if candidate.name in (name, name[:-len("_total")] if name.endswith("_total") else name):
            return candidate
    return None


def check_metrics(core):
    status, content_type, text = core.request("GET", "/devcore/v1/metrics")
    check(status == 200 and content_type.startswith("text/plain; version=0.0.4"), "the metrics' type",
          "%d %s" % (status, content_type))
    families = list(text_string_to_metric_families(text))

    requests = family(families, "devcore_route_requests_total")
    check(requests is not None and requests.type == "counter", "a request counter", [f.name for f in families])
    if requests is not None:
        counts = Counter()
        for metric in requests.samples:
            check(metric.labels["plugin"] == "arx-vyk-toxicity" and metric.labels["method"] == "GET",
                  "request labels", metric.labels)
            counts[(metric.labels["route"], int(metric.labels["status"]))] += int(metric.value)
        check(counts == expected_routes(), "the request counters match the calls", counts)

    histogram = family(families, "devcore_route_request_duration_seconds")
    check(histogram is not None and histogram.type == "histogram", "a latency histogram")
    if histogram is not None:
        for route, total in [(ACCOUNTS, 10), (SUMMONERS, 3)]:
            mine = [s for s in histogram.samples if s.labels["route"] == route]
            buckets = [(float(s.labels["le"]), s.value) for s in mine if s.name.endswith("_bucket")]
            values = [value for _, value in sorted(buckets)]
            count = [s.value for s in mine if s.name.endswith("_count")]
            seconds = [s.value for s in mine if s.name.endswith("_sum")]
            check(values == sorted(values) and values and values[-1] == total and count == [total] and
                  buckets[-1][0] == float("inf") and seconds and seconds[0] > 0,
                  "the %s histogram: cumulative buckets up to +Inf, count %d" % (route, total), mine)

    upstream = family(families, "devcore_upstream_exchanges_total")
    if upstream is None:
        check(False, "an upstream counter")
    else:
        counts = Counter({s.labels["status"]: int(s.value) for s in upstream.samples})
        check(counts == expected_upstream(), "the upstream counters match", counts)

    memory = core.get_json("/devcore/v1/memory")["plugins"][0]
    for name, key in [("devcore_plugin_live_bytes", "liveBytes"), ("devcore_plugin_peak_bytes", "peakBytes"),
                      ("devcore_plugin_allocations", "allocations"), ("devcore_plugin_frees", "frees")]:
        gauge = family(families, name)
        check(gauge is not None and gauge.type == "gauge" and len(gauge.samples) == 1 and
              gauge.samples[0].value == memory[key], "%s is the plugin's %s" % (name, key),
              gauge.samples if gauge else None)


def main(devcore, plugin):
    core = DevCore(devcore, plugin, "--demo")
    try:
        check_stream_and_json(core)
        check_metrics(core)
    except Exception as error:  # devcore went away or answered nonsense: its log says more
        failures.append("%s: %s" % (type(error).__name__, error))
    finally:
        code = core.stop()
    check(code == 0, "devcore exits 0", "%d\n%s" % (code, "".join(core.stderr_lines[-40:])))
    for failure in failures:
        print("FAILED:", failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
