// Runs every *.test.mjs here with node's test runner, once the browser and playwright-core are there.
// Without them the tests are skipped (status 77), unless ZTSUITE_REQUIRE_BROWSER=1 (CI), where a
// missing browser is a failure rather than a silent skip.
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { findChromium } from "./support/chromium.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const missing = [];
if (!findChromium()) missing.push("chromium (apt-get install chromium)");
try {
  createRequire(join(here, "package.json")).resolve("playwright-core");
} catch {
  missing.push("playwright-core (npm ci in tests/browser)");
}
if (missing.length) {
  console.log("browser tests: missing " + missing.join(" and "));
  process.exit(process.env.ZTSUITE_REQUIRE_BROWSER === "1" ? 1 : 77);
}
const only = process.argv.slice(2);
const files = readdirSync(here)
  .filter((f) => f.endsWith(".test.mjs") && (only.length === 0 || only.some((o) => f.includes(o))))
  .map((f) => join(here, f));
const result = spawnSync(process.execPath, ["--test", "--test-concurrency=1", ...files], { stdio: "inherit" });
process.exit(result.status ?? 1);
