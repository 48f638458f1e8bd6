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
