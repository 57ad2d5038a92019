// The shared set-up of the browser tests: Debian's chromium, headless, driven by playwright-core.
// Pages under test are opened with openPage; screenshots go to the artefacts folder.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { findChromium } from "./chromium.mjs";

export { findChromium };

// Quiet and reproducible: nothing in the background talks to the network or updates itself.
const CHROMIUM_ARGS = [
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-dev-shm-usage",
];

export async function launchBrowser() {
  const executablePath = findChromium();
  if (!executablePath) throw new Error("chromium is not installed (apt-get install chromium)");
  const args = [...CHROMIUM_ARGS];
  // The sandbox needs an unprivileged user; as root (CI) chromium refuses to start with it.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath, headless: true, args });
}

// Where screenshots and figures of a test run are kept ($ZTSUITE_ARTEFACTS, else build/browser-artefacts).
export function artefactsDir() {
  const dir = process.env.ZTSUITE_ARTEFACTS || join(process.cwd(), "browser-artefacts");
  mkdirSync(dir, { recursive: true });
  return dir;
}

export async function screenshot(page, name) {
  const path = join(artefactsDir(), name + ".png");
  await page.screenshot({ path });
  return path;
}

// A page that fails the test on any error in its own script.
export async function openPage(browser, url, viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  page.scriptErrors = errors;
  await page.goto(url);
  return page;
}
