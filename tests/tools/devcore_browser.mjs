// What the browser tests of devcore's pages share: the skip rules, the
// browser driver, and starting and stopping `devcore --demo` on an ephemeral
// loopback port.
import { spawn } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

export const kSkip = 77;
export const kChromium = "/usr/bin/chromium";
export const kStartTimeout = 240_000;  // the 32-bit devcore starts under the emulator on some machines
export const kStepTimeout = 60_000;
export const kStopTimeout = 120_000;

// playwright-core's chromium from MODULES (tools/node/node_modules). Exits
// with kSkip when MODULES lacks playwright-core or one of packages, or when
// there is no browser.
export function loadChromium(name, modules, packages) {
  const missing = !modules || ["playwright-core", ...packages].some((p) => !fs.existsSync(path.join(modules, p)));
  if (missing) {
    console.log(`${name}: skipped, the Node.js tools are not installed in ${modules} (scripts/setup-node-tools)`);
    process.exit(kSkip);
  }
  if (!fs.existsSync(kChromium)) {
    console.log(`${name}: skipped, no ${kChromium}`);
    process.exit(kSkip);
  }
  return createRequire(path.join(modules, "..", "package.json"))("playwright-core").chromium;
}

// devcore, with its output passed on and its "serving" line awaited. Its
// standard error is passed on too, unless keepStderr: then it is collected
// in stderr, to be shown with a failure.
export function startDevcore(devcorePath, pluginPath, { keepStderr = false } = {}) {
  const child = spawn(devcorePath, ["--demo", "--listen", "127.0.0.1:0", pluginPath], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const serving = new Promise((resolve, reject) => {
    let pending = "";
    const timer = setTimeout(() => reject(new Error(`devcore did not serve within ${kStartTimeout} ms`)), kStartTimeout);
    child.stdout.on("data", (chunk) => {
      process.stdout.write(chunk);
      pending += chunk;
      const match = /devcore: serving (http:\/\/127\.0\.0\.1:\d+)\//.exec(pending);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`devcore ended before serving (code ${code}, signal ${signal})`));
    });
  });
  const stderr = [];
  child.stderr.on("data", (chunk) => (keepStderr ? stderr.push(chunk) : process.stderr.write(chunk)));
  return { child, exited, serving, stderr };
}

// SIGTERM, then the exit code; SIGKILL when it does not stop in time.
export async function stopDevcore(devcore) {
  if (devcore.child.exitCode !== null || devcore.child.signalCode !== null) return devcore.exited;
  devcore.child.kill("SIGTERM");
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve(null), kStopTimeout);
  });
  const result = await Promise.race([devcore.exited, timeout]);
  clearTimeout(timer);
  if (result === null) {
    devcore.child.kill("SIGKILL");
    throw new Error(`devcore did not stop within ${kStopTimeout} ms of SIGTERM`);
  }
  return result;
}

// Fetches each file of cases ([label, path, status, content type prefix,
// text the body holds]) from base and throws at the first that answers
// otherwise.
export async function checkFiles(base, cases) {
  for (const [label, file, status, type, text] of cases) {
    const answer = await fetch(`${base}${file}`, { signal: AbortSignal.timeout(kStepTimeout) });
    const body = await answer.text();
    const contentType = answer.headers.get("content-type") ?? "";
    if (answer.status !== status || !contentType.startsWith(type) || !body.includes(text)) {
      throw new Error(`${label}: GET ${file} answered ${answer.status} ${contentType} ${body.slice(0, 120)}`);
    }
  }
}

// Starts devcore, runs work(base) against it and stops it. The first
// failure (with the tail of devcore's standard error when kept) ends the
// program with 1; otherwise it logs "passed".
export async function runWithDevcore(name, devcorePath, pluginPath, work, { keepStderr = false } = {}) {
  const devcore = startDevcore(devcorePath, pluginPath, { keepStderr });
  let failure = null;
  try {
    const base = await devcore.serving;
    console.log(`${name}: devcore serves ${base}`);
    await work(base);
  } catch (error) {
    failure = error;
  }
  try {
    const { code, signal } = await stopDevcore(devcore);
    if (failure === null && code !== 0) failure = new Error(`devcore ended with code ${code} (signal ${signal}) after SIGTERM`);
  } catch (error) {
    failure ??= error;
  }
  if (failure !== null) {
    if (keepStderr) process.stderr.write(Buffer.concat(devcore.stderr).toString().split("\n").slice(-60).join("\n"));
    console.error(`${name}: ${failure.message}`);
    process.exit(1);
  }
  console.log(`${name}: passed`);
}
