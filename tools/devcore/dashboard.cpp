// The dashboard page (a fixed text) and uPlot's files from the installed
// package.
#include "dashboard.h"

#include "explorer_assets.h"

namespace DevCore {
namespace {

// The page's stylesheet and script links both point below /devcore/v1/dashboard/assets/uplot/, so
// their paths relative to the dashboard start with this prefix. The trailing slash keeps a name
// such as "assets/uplotx/a.js" from matching. What follows the prefix is the path inside the uplot
// package.
constexpr std::string_view kUplotPrefix = "assets/uplot/";

// The page. Element ids and data-* attributes are what its browser test
// reads: #plugins > section[data-plugin] with .chart[data-points] for each
// chart and tr[data-route] rows, #exchanges tr[data-id] rows and
// #exchange-detail for the clicked one.
constexpr char kPage[] = R"html(<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>devcore dashboard</title>
  <link rel="icon" href="data:,">
  <link rel="stylesheet" href="/devcore/v1/dashboard/assets/uplot/dist/uPlot.min.css">
  <style>
    body { margin: 0; font: 13px/1.4 system-ui, sans-serif; background: #f6f7f9; color: #1d2330; }
    header { display: flex; align-items: baseline; gap: 16px; padding: 10px 20px; background: #1d2330; color: #fff; }
    header h1 { font-size: 17px; margin: 0; }
    header a { color: #9cc3ff; }
    #connection { margin-left: auto; }
    #connection.live::before { content: "\25CF "; color: #4cd964; }
    #connection.down::before { content: "\25CF "; color: #ff5f57; }
    main { padding: 12px 20px 40px; }
    section.card { background: #fff; border: 1px solid #dde1e7; border-radius: 6px; padding: 10px 14px; margin-bottom: 14px; }
    h2 { font-size: 15px; margin: 0 0 8px; }
    h3 { font-size: 13px; margin: 10px 0 4px; color: #4a5467; }
    .charts { display: grid; grid-template-columns: repeat(auto-fit, minmax(360px, 1fr)); gap: 10px; }
    .chart { min-height: 190px; }
    table { border-collapse: collapse; width: 100%; }
    th, td { text-align: left; padding: 3px 6px; border-bottom: 1px solid #eceef2; vertical-align: top; }
    th { color: #4a5467; font-weight: 600; }
    td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
    code, pre, .mono { font: 12px/1.35 ui-monospace, monospace; }
    td code { white-space: nowrap; }
    pre { background: #f3f5f8; padding: 6px 8px; margin: 2px 0 8px; max-height: 320px; overflow: auto; white-space: pre-wrap; }
    .s2 { color: #18794e; } .s3 { color: #4a5467; } .s4 { color: #b25c00; } .s5 { color: #c9252d; }
    .scroll { max-height: 420px; overflow: auto; }
    #exchanges tr[data-id] { cursor: pointer; }
    #exchanges td:nth-child(-n+3) { white-space: nowrap; }
    #exchanges tr.selected { background: #e8f0fe; }
    .upstream { color: #4a5467; }
    .status-line { color: #4a5467; margin-bottom: 6px; }
    .reload-error { color: #c9252d; font-weight: 600; }
    .reload-ok { color: #18794e; }
    .inactive td { color: #8a93a3; text-decoration: line-through; }
    .two { display: grid; grid-template-columns: 1fr 1fr; gap: 14px; }
    @media (max-width: 1000px) { .two { grid-template-columns: 1fr; } }
    form.event { display: grid; grid-template-columns: auto 1fr; gap: 6px 8px; align-items: start; margin-top: 6px; }
    form.event textarea { font: 12px ui-monospace, monospace; min-height: 60px; }
    .levels label { margin-right: 10px; }
    tr.WARN td { color: #b25c00; } tr.ERROR td { color: #c9252d; }
    button { font: inherit; }
  </style>
</head>
<body>
  <header>
    <h1>devcore dashboard</h1>
    <a href="/devcore/v1/docs/">API explorer</a>
    <a href="/devcore/v1/metrics">metrics</a>
    <span id="connection" class="down">connecting</span>
  </header>
  <main>
    <div id="plugins"></div>
    <section class="card">
      <h2>Exchanges <small class="status-line">the last 200 calls, newest first; click one for its bodies</small></h2>
      <div class="scroll">
        <table id="exchanges"><thead><tr><th>time</th><th>plugin</th><th>method</th><th>path</th><th>status</th>
          <th class="num">duration</th><th>upstream exchanges</th></tr></thead><tbody></tbody></table>
      </div>
      <div id="exchange-detail" hidden></div>
    </section>
    <div class="two">
      <section class="card">
        <h2>Events</h2>
        <form class="event" id="event-form">
          <label for="event-name">event</label><select id="event-name"></select>
          <label for="event-payload">payload</label><textarea id="event-payload">{}</textarea>
          <span></span><span><button type="submit">Send</button> <span id="event-answer" class="mono"></span></span>
        </form>
        <h3>Delivered, newest first</h3>
        <div class="scroll"><table id="events"><thead><tr><th>time</th><th>event</th><th>receivers</th>
          <th>payload</th></tr></thead><tbody></tbody></table></div>
      </section>
      <section class="card">
        <h2>Telemetry</h2>
        <div class="scroll"><table id="telemetry"><thead><tr><th>time</th><th>plugin</th><th>name</th>
          <th>payload</th></tr></thead><tbody></tbody></table></div>
      </section>
    </div>
    <section class="card">
      <h2>Log <span class="levels" id="levels"></span></h2>
      <div class="scroll"><table id="logs"><thead><tr><th>time</th><th>level</th><th>source</th><th>message</th></tr>
        </thead><tbody></tbody></table></div>
    </section>
  </main>
  <script src="/devcore/v1/dashboard/assets/uplot/dist/uPlot.iife.min.js"></script>
  <script>
  (function () {
    "use strict";
    var kHistorySeconds = 600, kExchanges = 200, kEvents = 100, kLogs = 200, kTelemetry = 200;
    var kLevels = ["OKAY", "WARN", "ERROR", "ALWAYS"];
    var plugins = {};          // name -> view
    var seen = { exchange: 0, log: 0, event: 0, telemetry: 0 };
    var logs = [], shownLevels = {};
    var connection = document.getElementById("connection");

    function el(tag, attributes, children) {
      var node = document.createElement(tag);
      Object.keys(attributes || {}).forEach(function (key) {
        if (key === "text") node.textContent = attributes[key];
        else if (key === "className") node.className = attributes[key];
        else node.setAttribute(key, attributes[key]);
      });
      (children || []).forEach(function (child) { if (child) node.appendChild(child); });
      return node;
    }
    function td(text, className) { return el("td", { text: text, className: className || "" }); }
    function bytes(n) {
      if (n == null) return "";
      var units = ["B", "KiB", "MiB", "GiB"], i = 0;
      while (Math.abs(n) >= 1024 && i < units.length - 1) { n /= 1024; ++i; }
      return (i === 0 ? String(Math.round(n)) : n.toFixed(1)) + " " + units[i];
    }
    function ms(value) {
      if (value == null) return "-";
      return (value < 10 ? value.toFixed(2) : value < 100 ? value.toFixed(1) : String(Math.round(value))) + " ms";
    }
    function clock(timeMs) {
      var d = new Date(timeMs);
      function two(n) { return String(n).padStart(2, "0"); }
      return two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds()) + "." +
             String(d.getMilliseconds()).padStart(3, "0");
    }
    function statusClass(status) {
      return status >= 500 ? "s5" : status >= 400 ? "s4" : status >= 200 && status < 300 ? "s2" : "s3";
    }
    function pretty(text) {
      if (text === "" || text == null) return "(empty)";
      try { return JSON.stringify(JSON.parse(text), null, 2); } catch (e) { return text; }
    }
    function getJson(path) {
      return fetch(path, { headers: { accept: "application/json" } }).then(function (answer) {
        if (!answer.ok) throw new Error("GET " + path + " answered " + answer.status);
        return answer.json();
      });
    }

    // A uPlot chart in holder, its width following the holder's.
    function chart(holder, title, series, axisValues, bands) {
      var options = {
        title: title, width: Math.max(300, holder.clientWidth), height: 180,
        scales: { x: { time: true } },
        series: [{}].concat(series),
        axes: [{}, { size: 70, values: function (u, values) { return values.map(axisValues); } }],
        legend: { live: true }
      };
      if (bands) options.bands = bands;
      var data = [[]].concat(series.map(function () { return []; }));
      var plot = new uPlot(options, data, holder);
      new ResizeObserver(function () { plot.setSize({ width: Math.max(300, holder.clientWidth), height: 180 }); })
        .observe(holder);
      return plot;
    }

    function pluginView(name) {
      if (plugins[name]) return plugins[name];
      var section = el("section", { className: "card", "data-plugin": name });
      var head = el("h2", { text: name });
      var status = el("div", { className: "status-line" });
      var reload = el("button", { type: "button", text: "Reload from file" });
      var charts = el("div", { className: "charts" });
      var memoryHolder = el("div", { className: "chart", "data-chart": "memory", "data-points": "0" });
      var allocationsHolder = el("div", { className: "chart", "data-chart": "allocations", "data-points": "0" });
      var ratesHolder = el("div", { className: "chart", "data-chart": "rates", "data-points": "0" });
      [memoryHolder, allocationsHolder, ratesHolder].forEach(function (holder) { charts.appendChild(holder); });
      var routes = el("table", { className: "routes" }, [el("thead", {}, [el("tr", {}, [
        el("th", { text: "method" }), el("th", { text: "route" }), el("th", { className: "num", text: "count" }),
        el("th", { className: "num", text: "last minute" }), el("th", { className: "num", text: "p50" }),
        el("th", { className: "num", text: "p95" }), el("th", { className: "num", text: "p99" }),
        el("th", { text: "statuses" })])]), el("tbody")]);
      var subscriptions = el("table", { className: "subscriptions" }, [el("thead", {}, [el("tr", {}, [
        el("th", { text: "event" }), el("th", { className: "num", text: "delivered" })])]), el("tbody")]);
      section.appendChild(head);
      section.appendChild(el("div", {}, [status, reload]));
      section.appendChild(charts);
      section.appendChild(el("div", { className: "two" }, [
        el("div", {}, [el("h3", { text: "Routes (latency over the last minute)" }), routes]),
        el("div", {}, [el("h3", { text: "Subscriptions" }), subscriptions])]));
      document.getElementById("plugins").appendChild(section);
      var view = {
        section: section, head: head, status: status, routes: routes.tBodies[0],
        subscriptions: subscriptions.tBodies[0], names: [],
        memory: { holder: memoryHolder, t: [], live: [], peak: [] },
        allocations: { holder: allocationsHolder, t: [], perSecond: [] },
        rates: { holder: ratesHolder, t: [], c2: [], c4: [], c5: [], other: [] }
      };
      view.memory.plot = chart(memoryHolder, "Memory (live and peak bytes)", [
        { label: "live", stroke: "#2a6fdb", width: 2, value: function (u, v) { return bytes(v); } },
        { label: "peak", stroke: "#8a93a3", dash: [5, 4], value: function (u, v) { return bytes(v); } }], bytes);
      view.allocations.plot = chart(allocationsHolder, "Allocations per second", [
        { label: "allocations/s", stroke: "#7b4bd1", width: 2 }], function (v) { return String(v); });
      // Stacked: each series is drawn as the sum of those below it, with
      // the band down to the one below filled; the legend shows each
      // class's own rate.
      var rates = view.rates;
      function own(key) { return function (u, v, s, i) { return i == null || v == null ? "-" : String(rates[key][i]); }; }
      view.rates.plot = chart(ratesHolder, "Requests per second by status", [
        { label: "2xx", stroke: "#18794e", fill: "rgba(24,121,78,0.35)", value: own("c2") },
        { label: "4xx", stroke: "#d98a00", value: own("c4") },
        { label: "5xx", stroke: "#c9252d", value: own("c5") },
        { label: "other", stroke: "#8a93a3", value: own("other") }],
        function (v) { return String(v); },
        [{ series: [2, 1], fill: "rgba(217,138,0,0.35)" }, { series: [3, 2], fill: "rgba(201,37,45,0.35)" },
         { series: [4, 3], fill: "rgba(138,147,163,0.3)" }]);
      reload.addEventListener("click", function () {
        reload.disabled = true;
        fetch("/devcore/v1/plugins/" + encodeURIComponent(name) + "/reload", { method: "POST" })
          .then(function (answer) { return answer.json(); })
          .then(function (answer) { showReload(view, { ok: !!answer.reloaded, message: answer.message, timeMs: Date.now() }); })
          .catch(function (error) { showReload(view, { ok: false, message: error.message, timeMs: Date.now() }); })
          .then(function () { reload.disabled = false; });
      });
      plugins[name] = view;
      return view;
    }

    function showReload(view, reload) {
      view.reload = reload;
    }

    function trim(series, keys) {
      var cut = 0, newest = series.t.length ? series.t[series.t.length - 1] : 0;
      while (cut < series.t.length && newest - series.t[cut] >= kHistorySeconds) ++cut;
      if (cut > 0) keys.forEach(function (key) { series[key].splice(0, cut); });
    }

    function addMemory(view, sample) {
      var t = sample.timeMs / 1000;
      var m = view.memory, a = view.allocations;
      if (m.t.length && t <= m.t[m.t.length - 1]) return;
      m.t.push(t); m.live.push(sample.liveBytes); m.peak.push(sample.peakBytes);
      a.t.push(t); a.perSecond.push(sample.allocationsPerSecond);
      trim(m, ["t", "live", "peak"]);
      trim(a, ["t", "perSecond"]);
    }

    function addRate(view, rate) {
      var r = view.rates;
      if (r.t.length && rate.second <= r.t[r.t.length - 1]) return;
      r.t.push(rate.second); r.c2.push(rate["2xx"]); r.c4.push(rate["4xx"]); r.c5.push(rate["5xx"]);
      r.other.push(rate.other);
      trim(r, ["t", "c2", "c4", "c5", "other"]);
    }

    function drawCharts(view) {
      var m = view.memory, a = view.allocations, r = view.rates;
      m.plot.setData([m.t, m.live, m.peak]);
      a.plot.setData([a.t, a.perSecond]);
      var s1 = r.c2.slice(), s2 = [], s3 = [], s4 = [];
      for (var i = 0; i < r.t.length; ++i) {
        s2.push(s1[i] + r.c4[i]); s3.push(s2[i] + r.c5[i]); s4.push(s3[i] + r.other[i]);
      }
      r.plot.setData([r.t, s1, s2, s3, s4]);
      m.holder.setAttribute("data-points", String(m.t.length));
      a.holder.setAttribute("data-points", String(a.t.length));
      r.holder.setAttribute("data-points", String(r.t.length));
    }

    function drawHead(view, plugin) {
      view.head.textContent = plugin.name + " " + plugin.version;
      view.status.textContent = "";
      view.status.appendChild(document.createTextNode(
        plugin.state + ", load " + plugin.generation + " from " + plugin.file + ". "));
      var reload = view.reload;
      if (plugin.lastReload && (!reload || plugin.lastReload.timeMs >= reload.timeMs)) reload = plugin.lastReload;
      if (reload) {
        view.status.appendChild(el("span", { className: reload.ok ? "reload-ok" : "reload-error",
          text: (reload.ok ? "Last reload " : "Last reload failed ") + clock(reload.timeMs) + ": " + reload.message }));
      }
    }

    function drawRoutes(view, routes) {
      var body = view.routes;
      body.textContent = "";
      routes.forEach(function (route) {
        var statuses = Object.keys(route.statuses).map(function (s) { return s + ": " + route.statuses[s]; }).join(", ");
        var row = el("tr", { "data-route": route.method + " " + route.route, className: route.active ? "" : "inactive" }, [
          td(route.method), el("td", {}, [el("code", { text: route.route })]),
          el("td", { className: "num", "data-count": String(route.count), text: String(route.count) }),
          td(String(route.lastMinute), "num"), td(ms(route.p50Ms), "num"), td(ms(route.p95Ms), "num"),
          td(ms(route.p99Ms), "num"), td(statuses)]);
        body.appendChild(row);
      });
    }

    function drawSubscriptions(view, subscriptions) {
      view.subscriptions.textContent = "";
      view.names = subscriptions.map(function (s) { return s.event; });
      subscriptions.forEach(function (s) {
        view.subscriptions.appendChild(el("tr", { "data-event": s.event }, [
          el("td", {}, [el("code", { text: s.event })]), td(String(s.delivered), "num")]));
      });
      var select = document.getElementById("event-name"), chosen = select.value, names = {};
      Object.keys(plugins).forEach(function (name) { plugins[name].names.forEach(function (n) { names[n] = true; }); });
      var list = Object.keys(names).sort();
      if (list.join("\n") !== Array.prototype.map.call(select.options, function (o) { return o.value; }).join("\n")) {
        select.textContent = "";
        list.forEach(function (n) { select.appendChild(el("option", { value: n, text: n })); });
        if (names[chosen]) select.value = chosen;
      }
    }

    function applyPlugin(plugin, whole) {
      var view = pluginView(plugin.name);
      if (whole) {
        view.memory.t = []; view.memory.live = []; view.memory.peak = [];
        view.allocations.t = []; view.allocations.perSecond = [];
        view.rates.t = []; view.rates.c2 = []; view.rates.c4 = []; view.rates.c5 = []; view.rates.other = [];
        plugin.memory.forEach(function (sample) { addMemory(view, sample); });
        plugin.rates.forEach(function (rate) { addRate(view, rate); });
      } else {
        if (plugin.memory) addMemory(view, plugin.memory);
        addRate(view, plugin.rate);
      }
      drawHead(view, plugin);
      drawRoutes(view, plugin.routes);
      drawSubscriptions(view, plugin.subscriptions);
      drawCharts(view);
    }

    function upstreamText(exchange) {
      return exchange.method + " " + exchange.url + " \u2192 " +
        (exchange.error ? (exchange.error === 2 ? "timed out" : "failed") : exchange.status) + ", " +
        ms(exchange.durationMs) + ", " + bytes(exchange.bodyBytes);
    }

    function addExchanges(list) {
      // list: newest first.
      var body = document.querySelector("#exchanges tbody");
      var fresh = list.filter(function (e) { return e.id > seen.exchange; });
      if (!fresh.length) return;
      seen.exchange = fresh[0].id;
      var first = body.firstChild;
      fresh.forEach(function (e) {
        var upstream = el("td", { className: "upstream mono" });
        e.upstream.forEach(function (u) { upstream.appendChild(el("div", { text: upstreamText(u) })); });
        var row = el("tr", { "data-id": String(e.id) }, [
          td(clock(e.timeMs), "mono"), td(e.plugin), td(e.method), el("td", {}, [el("code", { text: e.path })]),
          td(String(e.status), statusClass(e.status)), td(ms(e.durationMs), "num"), upstream]);
        row.addEventListener("click", function () { openExchange(e.id, row); });
        body.insertBefore(row, first);
      });
      while (body.rows.length > kExchanges) body.deleteRow(body.rows.length - 1);
    }

    function openExchange(id, row) {
      Array.prototype.forEach.call(document.querySelectorAll("#exchanges tr.selected"), function (r) {
        r.classList.remove("selected");
      });
      row.classList.add("selected");
      var detail = document.getElementById("exchange-detail");
      getJson("/devcore/v1/exchanges/" + id).then(function (e) {
        detail.textContent = "";
        detail.setAttribute("data-id", String(e.id));
        detail.appendChild(el("h3", { text: e.method + " " + e.path + " \u2192 " + e.status + " in " + ms(e.durationMs) +
          " (route " + (e.route || "-") + ")" }));
        detail.appendChild(el("h3", { text: "Request body" + (e.request.contentType ? " (" + e.request.contentType + ")" : "") }));
        detail.appendChild(el("pre", { className: "request-body", text: pretty(e.request.body) }));
        detail.appendChild(el("h3", { text: "Response body" + (e.response.contentType ? " (" + e.response.contentType + ")" : "") }));
        detail.appendChild(el("pre", { className: "response-body", text: pretty(e.response.body) }));
        e.upstream.forEach(function (u) {
          detail.appendChild(el("h3", { text: "Upstream: " + upstreamText(u) }));
          detail.appendChild(el("pre", { className: "upstream-body", text: pretty(u.body) }));
        });
        detail.hidden = false;
      }).catch(function (error) {
        detail.textContent = error.message;
        detail.hidden = false;
      });
    }

    function prependRows(selector, items, kept, cells) {
      var body = document.querySelector(selector + " tbody");
      items.forEach(function (item) { body.insertBefore(el("tr", {}, cells(item)), body.firstChild); });
      while (body.rows.length > kept) body.deleteRow(body.rows.length - 1);
    }

    function addEvents(list) {
      var fresh = list.filter(function (e) { return e.id > seen.event; });
      if (fresh.length) seen.event = fresh[fresh.length - 1].id;
      prependRows("#events", fresh, kEvents, function (e) {
        return [td(clock(e.timeMs), "mono"), el("td", {}, [el("code", { text: e.name })]),
                td(e.receivers.join(", ") || "(none)"), el("td", {}, [el("code", { text: JSON.stringify(e.payload) })])];
      });
    }

    function addTelemetry(list) {
      var fresh = list.filter(function (e) { return e.id > seen.telemetry; });
      if (fresh.length) seen.telemetry = fresh[fresh.length - 1].id;
      prependRows("#telemetry", fresh, kTelemetry, function (e) {
        return [td(clock(e.receivedMs), "mono"), td(e.plugin), el("td", {}, [el("code", { text: e.name })]),
                el("td", {}, [el("code", { text: JSON.stringify(e.payload) })])];
      });
    }

    function addLogs(list) {
      list.forEach(function (line) {
        if (line.id > seen.log) { logs.push(line); seen.log = line.id; }
      });
      if (logs.length > kLogs) logs.splice(0, logs.length - kLogs);
      drawLogs();
    }

    function drawLogs() {
      var body = document.querySelector("#logs tbody");
      body.textContent = "";
      for (var i = logs.length - 1; i >= 0; --i) {
        var line = logs[i];
        if (!shownLevels[line.level]) continue;
        body.appendChild(el("tr", { className: line.level }, [td(clock(line.timeMs), "mono"), td(line.level),
          td(line.source), el("td", { className: "mono", text: line.message })]));
      }
    }

    var levels = document.getElementById("levels");
    kLevels.forEach(function (level) {
      shownLevels[level] = true;
      var box = el("input", { type: "checkbox", "data-level": level });
      box.checked = true;
      box.addEventListener("change", function () { shownLevels[level] = box.checked; drawLogs(); });
      levels.appendChild(el("label", {}, [box, document.createTextNode(" " + level)]));
    });

    document.getElementById("event-form").addEventListener("submit", function (submitted) {
      submitted.preventDefault();
      var name = document.getElementById("event-name").value;
      var answerText = document.getElementById("event-answer");
      if (!name) { answerText.textContent = "no subscribed event"; return; }
      fetch("/devcore/v1/events/" + encodeURIComponent(name), {
        method: "POST", headers: { "content-type": "application/json" },
        body: document.getElementById("event-payload").value
      }).then(function (answer) { return answer.text(); })
        .then(function (text) { answerText.textContent = text; })
        .catch(function (error) { answerText.textContent = error.message; });
    });

    function applyTick(tick) {
      tick.plugins.forEach(function (plugin) { applyPlugin(plugin, false); });
      addExchanges(tick.exchanges);
      addLogs(tick.logs);
      addEvents(tick.events);
      addTelemetry(tick.telemetry);
    }

    // Everything from the JSON endpoints, then the stream's ticks on top.
    function loadAll() {
      return Promise.all([getJson("/devcore/v1/stats"), getJson("/devcore/v1/exchanges"),
                          getJson("/devcore/v1/telemetry")])
        .then(function (answers) {
          var stats = answers[0];
          stats.plugins.forEach(function (plugin) { applyPlugin(plugin, true); });
          addExchanges(answers[1].exchanges);
          addLogs(stats.logs);
          addEvents(stats.events);
          addTelemetry(answers[2].events.slice(-kTelemetry));
        });
    }

    var stream = null;
    function follow() {
      stream = new EventSource("/devcore/v1/stream");
      var opened = 0;
      stream.addEventListener("open", function () {
        // After a lost connection the ticks in between are gone: read
        // everything again.
        if (opened++ > 0) loadAll();
        connection.className = "live";
        connection.textContent = "live";
      });
      stream.addEventListener("tick", function (message) { applyTick(JSON.parse(message.data)); });
      stream.addEventListener("resync", function () { loadAll(); });
      stream.addEventListener("error", function () {
        connection.className = "down";
        connection.textContent = "reconnecting";
      });
    }
    loadAll().then(follow).catch(function (error) {
      connection.className = "down";
      connection.textContent = error.message;
      follow();
    });
  })();
  </script>
</body>
</html>
)html";

}  // namespace

// Returns true with body and contentType filled in for the page itself or for a file of the uplot
// package, and false for any other path. The page is one fixed text with its styles and script
// inline. Apart from the two uPlot files, it needs only devcore's JSON endpoints. It first reads
// /devcore/v1/stats, /devcore/v1/exchanges and /devcore/v1/telemetry. It then follows the event
// stream at /devcore/v1/stream, applying each "tick" on top of what it has and reading everything
// again on "resync" or after a reconnect.
bool DashboardAsset(std::string_view relativePath, std::string& body, std::string& contentType) {
  // An empty relativePath (the bare dashboard path) and "index.html" both give the page, so the
  // dashboard answers with or without the file name. No other name is served from kPage.
  if (relativePath.empty() || relativePath == "index.html") {
    body.assign(kPage, sizeof kPage - 1);
    // The charset matches the page's own meta charset declaration, so the browser takes the text
    // as UTF-8 from the header before it parses any markup.
    contentType = "text/html; charset=utf-8";
    return true;
  }
  // substr clamps its count to the string's length, so a path shorter than the prefix, such as
  // "assets", just compares unequal instead of throwing. Any path that does not start with
  // "assets/uplot/" returns false here and leaves body and contentType as the caller passed them.
  if (relativePath.substr(0, kUplotPrefix.size()) != kUplotPrefix) return false;
  // Strips the prefix and leaves the decision to the package lookup:
  // "assets/uplot/dist/uPlot.min.css" becomes "dist/uPlot.min.css" in the uplot package. That
  // lookup's true or false, together with whatever it wrote to body and contentType, is returned
  // unchanged. A path equal to the bare prefix passes an empty path to that lookup.
  return PackageAsset("uplot", relativePath.substr(kUplotPrefix.size()), body, contentType);
}

}  // namespace DevCore
