// The dashboard in a real browser: starts `devcore --demo` on an ephemeral
// loopback port, sends it a bounded mix of lookups (records, upstream 404s
// and 503s) while headless Chromium (Debian's /usr/bin/chromium, driven by
// playwright-core) opens /devcore/v1/dashboard/, and checks that
//   - the page follows the event stream and its memory chart gains points;
//   - the route table shows the counts that were sent, per route;
//   - an exchange row opens to the upstream's body and the plugin's answer;
//   - the event form delivers an event, which the events table then lists;
//   - the log filter hides the levels switched off;
//   - the page logs no console error.
// Before the browser, the page's files are fetched over HTTP. Saves
// dashboard_browser.png in the working folder, closes the browser, then
// stops devcore with SIGTERM and expects exit code 0.
//
//   node dashboard_browser.mjs MODULES DEVCORE PLUGIN
//
// MODULES is tools/node/node_modules; exit 77 (skipped) when it or the
// browser is missing. Every step has a timeout.
import path from "node:path";

import { checkFiles, kChromium, kStepTimeout, loadChromium, runWithDevcore } from "./devcore_browser.mjs";

const kPrefix = "/arx-vyk-toxicity/v1";
const kAccounts = `GET ${kPrefix}/accounts/{accountId}`;
const kSummoners = `GET ${kPrefix}/summoners/{summonerId}`;
// One round of lookups: [path, route]. Four rounds, a little apart, so that
// the charts have several seconds to show.
const kRound = [
  [`${kPrefix}/accounts/42`, kAccounts], [`${kPrefix}/accounts/1404`, kAccounts], [`${kPrefix}/summoners/7`, kSummoners],
  [`${kPrefix}/accounts/43`, kAccounts], [`${kPrefix}/summoners/503`, kSummoners], [`${kPrefix}/accounts/44`, kAccounts],
];
const kRounds = 4;
const kRoundPauseMs = 700;

const [modules, devcorePath, pluginPath] = process.argv.slice(2);
if (!devcorePath || !pluginPath) {
  console.error("usage: dashboard_browser.mjs MODULES DEVCORE PLUGIN");
  process.exit(2);
}
const chromium = loadChromium("dashboard_browser", modules, ["uplot"]);

const log = (message) => console.log(`dashboard_browser: ${message}`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The page's files over HTTP: [label, path, status, content type prefix, text the body holds].
async function checkDashboardFiles(base) {
  const cases = [
    ["page", "/devcore/v1/dashboard/", 200, "text/html", "/devcore/v1/dashboard/assets/uplot/dist/uPlot.iife.min.js"],
    ["page by name", "/devcore/v1/dashboard/index.html", 200, "text/html", "EventSource"],
    ["chart library", "/devcore/v1/dashboard/assets/uplot/dist/uPlot.iife.min.js", 200, "application/javascript", "uPlot"],
    ["chart styles", "/devcore/v1/dashboard/assets/uplot/dist/uPlot.min.css", 200, "text/css", ".uplot"],
    ["out of the package", "/devcore/v1/dashboard/assets/uplot/..%2F..%2Fpackage.json", 404, "application/json", '"status"'],
    ["another package", "/devcore/v1/dashboard/assets/swagger-ui-dist/swagger-ui.css", 404, "application/json", '"status"'],
  ];
  await checkFiles(base, cases);
  log(`${cases.length} dashboard files answer as expected`);
}

// The lookups, one after another; the count sent per route.
async function traffic(base) {
  const sent = { [kAccounts]: 0, [kSummoners]: 0 };
  for (let round = 0; round < kRounds; ++round) {
    for (const [lookup, route] of kRound) {
      const answer = await fetch(`${base}${lookup}`, { signal: AbortSignal.timeout(kStepTimeout) });
      await answer.arrayBuffer();
      ++sent[route];
    }
    await sleep(kRoundPauseMs);
  }
  return sent;
}

async function until(what, probe, timeout = kStepTimeout) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last.ok) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

async function watch(base) {
  const browser = await chromium.launch({
    executablePath: kChromium,
    args: ["--no-sandbox"],
    headless: true,
    timeout: kStepTimeout,
  });
  const consoleErrors = [];
  try {
    const page = await browser.newPage({ viewport: { width: 1360, height: 1000 } });
    page.setDefaultTimeout(kStepTimeout);
    page.on("console", (message) => {
      if (message.type() === "error") consoleErrors.push(message.text());
    });
    page.on("pageerror", (error) => consoleErrors.push(`page error: ${error.message}`));

    const sending = traffic(base);
    await page.goto(`${base}/devcore/v1/dashboard`, { timeout: kStepTimeout });
    await page.locator("#connection.live").waitFor({ state: "visible" });
    const plugin = page.locator('section[data-plugin="arx-vyk-toxicity"]');
    const memory = plugin.locator('.chart[data-chart="memory"]');
    const points = async () => Number(await memory.getAttribute("data-points"));
    const first = await points();
    await until("two more memory samples", async () => ({ ok: (await points()) >= first + 2, points: await points() }));
    log(`the memory chart went from ${first} to ${await points()} points`);

    const sent = await sending;
    for (const route of [kAccounts, kSummoners]) {
      const cell = plugin.locator(`tr[data-route="${route}"] td[data-count]`);
      await until(`the count of ${route}`, async () => {
        const shown = Number(await cell.getAttribute("data-count"));
        return { ok: shown === sent[route], shown, sent: sent[route] };
      });
    }
    log(`the route table shows the counts sent: ${JSON.stringify(sent)}`);
    const rates = Number(await plugin.locator('.chart[data-chart="rates"]').getAttribute("data-points"));
    if (rates < 2) throw new Error(`the rate chart has ${rates} points`);

    // An exchange of account 42: its answer and the upstream's body.
    const row = page.locator("#exchanges tr[data-id]", { hasText: `${kPrefix}/accounts/42` }).first();
    await row.click();
    const detail = page.locator("#exchange-detail");
    await detail.locator(".upstream-body").first().waitFor({ state: "visible" });
    const upstream = await detail.locator(".upstream-body").first().innerText();
    const answer = await detail.locator(".response-body").innerText();
    if (JSON.parse(upstream).accountId !== 42 || !upstream.includes('\n  "accountId": 42')) {
      throw new Error(`the upstream body is not the pretty-printed record of account 42: ${upstream.slice(0, 200)}`);
    }
    if (JSON.parse(answer).accountId !== 42) throw new Error(`the shown answer is not account 42's: ${answer.slice(0, 200)}`);
    log("the exchange of account 42 opens to the upstream's record");

    // The event form: delivered to the plugin's subscription, then listed.
    await page.selectOption("#event-name", "OnServiceProxyAsyncEvent");
    await page.fill("#event-payload", '{"uuid": "u-7", "serviceName": "demo", "methodName": "ping"}');
    await page.click('#event-form button[type="submit"]');
    await until("the event's answer", async () => {
      const text = await page.locator("#event-answer").innerText();
      return { ok: text.includes('"delivered":1'), text };
    });
    await page.locator("#events tbody tr", { hasText: "u-7" }).waitFor({ state: "visible" });
    await plugin.locator('.subscriptions tr[data-event="OnServiceProxyAsyncEvent"] td.num', { hasText: "1" })
      .waitFor({ state: "visible" });
    log("the event form delivered the event and the page lists it");

    // The log filter: only ALWAYS lines left.
    for (const level of ["OKAY", "WARN", "ERROR"]) await page.uncheck(`#levels input[data-level="${level}"]`);
    const classes = await page.locator("#logs tbody tr").evaluateAll((rows) => rows.map((r) => r.className));
    if (classes.length === 0 || classes.some((name) => name !== "ALWAYS")) {
      throw new Error(`the filtered log shows ${JSON.stringify(classes.slice(0, 10))}`);
    }
    for (const level of ["OKAY", "WARN", "ERROR"]) await page.check(`#levels input[data-level="${level}"]`);

    await page.screenshot({ path: path.resolve("dashboard_browser.png"), fullPage: true });
    log(`screenshot ${path.resolve("dashboard_browser.png")}`);
    await page.close();
  } finally {
    await browser.close();
  }
  if (consoleErrors.length > 0) throw new Error(`the page logged errors: ${consoleErrors.join(" | ")}`);
}

await runWithDevcore("dashboard_browser", devcorePath, pluginPath, async (base) => {
  await checkDashboardFiles(base);
  await watch(base);
}, { keepStderr: true });
