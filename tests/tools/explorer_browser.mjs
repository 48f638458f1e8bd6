// The API explorer in a real browser: starts `devcore --demo` on an
// ephemeral loopback port, opens its docs page in headless Chromium (Debian's
// /usr/bin/chromium, driven by playwright-core), checks that both toxicity
// routes are listed, expands the accounts route, presses "Try it out",
// fills 42, executes, and checks that the demo's answer shows: status 200
// and a non-empty JSON body; then opens the page for a document named in
// its ?url= query. Before the browser, the explorer's files and the
// document are fetched over HTTP, paths out of the viewer's package
// included. Saves explorer_browser.png in the working folder, then stops
// devcore with SIGTERM and expects exit code 0.
//
//   node explorer_browser.mjs MODULES DEVCORE PLUGIN
//
// MODULES is tools/node/node_modules; exit 77 (skipped) when it or the
// browser is missing. Every step has a timeout.
import path from "node:path";

import { checkFiles, kChromium, kStepTimeout, loadChromium, runWithDevcore } from "./devcore_browser.mjs";

const kAccounts = "/arx-vyk-toxicity/v1/accounts/{accountId}";
const kSummoners = "/arx-vyk-toxicity/v1/summoners/{summonerId}";

const [modules, devcorePath, pluginPath] = process.argv.slice(2);
if (!devcorePath || !pluginPath) {
  console.error("usage: explorer_browser.mjs MODULES DEVCORE PLUGIN");
  process.exit(2);
}
const chromium = loadChromium("explorer_browser", modules, ["swagger-ui-dist"]);

const log = (message) => console.log(`explorer_browser: ${message}`);

// The explorer's files and the document over HTTP, before the browser:
// [label, path, status, content type prefix, text the body holds].
async function checkExplorerFiles(base) {
  const list = await (await fetch(`${base}/devcore/v1/plugins`, { signal: AbortSignal.timeout(kStepTimeout) })).json();
  const name = list?.plugins?.[0]?.name;
  if (!name) throw new Error(`GET /devcore/v1/plugins lists no plugin: ${JSON.stringify(list)}`);
  const documentPath = `/devcore/v1/plugins/${encodeURIComponent(name)}/openapi.json`;
  const cases = [
    ["page", "/devcore/v1/docs/", 200, "text/html", "/devcore/v1/docs/assets/swagger-ui-bundle.js"],
    ["page by name", "/devcore/v1/docs/index.html", 200, "text/html", "SwaggerUIBundle("],
    ["viewer bundle", "/devcore/v1/docs/assets/swagger-ui-bundle.js", 200, "application/javascript", "SwaggerUIBundle"],
    ["viewer styles", "/devcore/v1/docs/assets/swagger-ui.css", 200, "text/css", ".swagger-ui"],
    ["document", documentPath, 200, "application/json", '"openapi": "3.1.0"'],
    ["out of the package", "/devcore/v1/docs/assets/..%2F..%2Fpackage.json", 404, "application/json", '"status"'],
    ["absolute path", "/devcore/v1/docs/assets/%2Fetc%2Fpasswd", 404, "application/json", '"status"'],
    ["missing file", "/devcore/v1/docs/assets/nothing.js", 404, "application/json", '"status"'],
    ["no such page", "/devcore/v1/docs/other.html", 404, "application/json", '"status"'],
  ];
  await checkFiles(base, cases);
  log(`${cases.length} explorer files answer as expected`);
  return documentPath;
}

async function explore(base, documentPath) {
  const browser = await chromium.launch({
    executablePath: kChromium,
    args: ["--no-sandbox"],
    headless: true,
    timeout: kStepTimeout,
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 1600 } });
    page.setDefaultTimeout(kStepTimeout);
    page.on("pageerror", (error) => log(`page error: ${error.message}`));
    await page.goto(`${base}/devcore/v1/docs`, { timeout: kStepTimeout });

    // Both routes listed (each appears once per tag of its operation).
    const accountsPath = page.locator(`.opblock-summary-path[data-path="${kAccounts}"]`).first();
    await accountsPath.waitFor({ state: "visible" });
    await page.locator(`.opblock-summary-path[data-path="${kSummoners}"]`).first().waitFor({ state: "visible" });

    // The accounts route's block: expand it, try it out, fill, execute.
    const block = page.locator(".opblock.opblock-get").filter({ has: page.locator(`[data-path="${kAccounts}"]`) }).first();
    await block.locator(".opblock-summary").first().click();
    await block.locator("button.try-out__btn").click();
    const input = block.locator('tr[data-param-name="accountId"] input');
    await input.fill("42");
    await block.locator("button.execute").click();

    const status = block.locator(".live-responses-table .response .response-col_status").first();
    await status.waitFor({ state: "visible" });
    const statusText = (await status.innerText()).trim();
    const bodyText = (await block.locator(".live-responses-table .response-col_description pre").first().innerText()).trim();
    const requestUrl = (await block.locator(".request-url pre").first().innerText()).trim();
    await page.screenshot({ path: path.resolve("explorer_browser.png"), fullPage: true });
    log(`screenshot ${path.resolve("explorer_browser.png")}`);

    if (statusText !== "200") throw new Error(`the page shows status ${JSON.stringify(statusText)}, not 200`);
    if (requestUrl !== `${base}/arx-vyk-toxicity/v1/accounts/42`) {
      throw new Error(`the request went to ${requestUrl}, not to the same origin's accounts route`);
    }
    let body;
    try {
      body = JSON.parse(bodyText);
    } catch (error) {
      throw new Error(`the shown body is not JSON: ${bodyText.slice(0, 200)}`);
    }
    if (body === null || typeof body !== "object" || Object.keys(body).length === 0) {
      throw new Error(`the shown body is empty: ${bodyText.slice(0, 200)}`);
    }
    log(`GET ${requestUrl} answered ${statusText} with ${bodyText.replace(/\s+/g, " ").slice(0, 160)}`);

    // The page for a document named in its query: both routes, and the
    // events list under them.
    await page.goto(`${base}/devcore/v1/docs/?url=${encodeURIComponent(documentPath)}`, { timeout: kStepTimeout });
    await page.locator(`.opblock-summary-path[data-path="${kSummoners}"]`).first().waitFor({ state: "visible" });
    await page.locator(`.opblock-summary-path[data-path="${kAccounts}"]`).first().waitFor({ state: "visible" });
    await page.locator("#devcore-events td code", { hasText: "OnServiceProxyUuidEvent" }).waitFor({ state: "visible" });
    log("the page shows the document of its ?url= query and its events");
  } finally {
    await browser.close();
  }
}

await runWithDevcore("explorer_browser", devcorePath, pluginPath, async (base) => {
  await explore(base, await checkExplorerFiles(base));
});
