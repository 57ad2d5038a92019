// The console's two figures, measured in headless Chromium and written to the artefacts folder
// (console-performance.json): how long a tree of 10,000 nodes takes to render, from navigation start
// until its last row is in the page, and what a run of 100,000 steps costs with a page open beside the
// same run in `ztsuite run` at the same verbosity. Measured in the plain build only; nothing here fails
// on a time (a shared machine drifts), the figures are for the README and the note. Nothing is pinned:
// the console, its worker, `ztsuite run` and Chromium share the machine's processors with whatever else runs.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { artefactsDir, launchBrowser, openPage } from "./support/browser.mjs";
import { binary, fn, param, startConsole, tempDir, writeSuite } from "./support/console.mjs";

const plain = process.env.ZTSUITE_BUILD_KIND === "plain";
const figures = {};
let browser;
before(async () => { if (plain) browser = await launchBrowser(); });
after(async () => {
  await browser?.close();
  if (plain) writeFileSync(join(artefactsDir(), "console-performance.json"), JSON.stringify(figures, null, 2) + "\n");
});

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

describe("console performance", { skip: !plain && "measured in the plain build only" }, () => {
  test("a tree of 10,000 nodes renders from navigation start to its last row", async () => {
    const dir = tempDir();
    let body = "";
    for (let g = 0; g < 100; g++) {
      body += `<Group name="Group ${g}">`;
      for (let f = 0; f < 99; f++) body += fn("Pass", `Step ${g}.${f}`);
      body += "</Group>\n";
    }
    const suite = writeSuite(dir, "Wide", { body });
    const c = await startConsole(suite, { dir });
    try {
      const times = [];
      for (let i = 0; i < 3; i++) {
        const page = await openPage(browser, c.url);
        await page.waitForFunction(() => document.querySelectorAll(".row").length === 10001, null, { timeout: 30000 });
        // The page marks the moment its last row went in; navigation start is the time origin.
        times.push(await page.evaluate(() => performance.getEntriesByName("zt-tree-rendered")[0].startTime));
        assert.equal(await page.locator(".row").last().locator(".label").textContent(), 'Function "Step 99.98" (Pass)');
        await page.context().close();
      }
      figures.tree10000 = { rows: 10001, renderMs: times.map(Math.round), medianMs: Math.round(median(times)) };
      console.log(`tree of 10,001 rows rendered in ${figures.tree10000.medianMs} ms (median of ${times.length})`);
    } finally {
      assert.equal((await c.stop()).code, 0);
    }
  });

  test("a run of 100,000 steps with a page open beside the same run in `ztsuite run`", async () => {
    const dir = tempDir();
    const suite = writeSuite(dir, "Soak", {
      variables: `<Local name="i" type="LONG" value="0"/>`,
      body: `<Group name="Soak" iterator="i" from="0" to="10000">${
        Array.from({ length: 10 }, (_, k) => fn("Step", `Step ${k}`, param("v", "i"))).join("")}</Group>`,
    });
    // `ztsuite run` at the same verbosity, in both of its views: the compact lines (its default) and the
    // whole pane (--pane), which is what the console shows.
    const runOnce = (view) => new Promise((resolve, reject) => {
      const t0 = performance.now();
      const p = spawn(binary(), ["run", suite, "--logs", join(dir, "run-logs"), ...view], {
        env: { ...process.env, ZTSUITE_LOCK_FILE: join(dir, "run.lock") }, stdio: ["ignore", "ignore", "ignore"],
      });
      p.on("exit", (code) => (code === 0 ? resolve(performance.now() - t0) : reject(new Error("ztsuite run: " + code))));
    });
    const c = await startConsole(suite, { dir });
    const page = await openPage(browser, c.url);
    // The console's own figure is the run's time from its start to its result, without the time the
    // result dialog waits for its OK; the page's is how long after the click the page, drawing the
    // pane's tail as it goes, opened the result dialog (timed in the page: what Playwright adds to
    // notice it is not the page's).
    const consoleOnce = async () => {
      await page.waitForFunction(() => !document.querySelector("#run").disabled);
      await page.evaluate(() => {
        const dialog = document.querySelector("dialog");
        window.__opened = null;
        new MutationObserver((_, observer) => {
          if (dialog.open && /Results/.test(dialog.textContent)) { window.__opened = performance.now(); observer.disconnect(); }
        }).observe(dialog, { attributes: true, subtree: true, childList: true });
        document.querySelector("#run").addEventListener("click", () => { window.__clicked = performance.now(); }, { once: true });
      });
      await page.locator("#run").click();
      const dialog = page.locator("dialog[open]", { hasText: "Results" });
      await dialog.waitFor({ timeout: 120000 });
      await page.waitForFunction(() => window.__opened !== null);
      const shown = await page.evaluate(() => window.__opened - window.__clicked);
      await dialog.getByRole("button", { name: "OK" }).click();
      await page.locator("#result", { hasText: "passed" }).waitFor();
      const state = await (await fetch(c.origin + "/report/summary.txt?token=" + c.token)).text();
      assert.match(state, /100000/);
      const run = await page.evaluate(() => Number(/in ([0-9.]+) s/.exec(document.querySelector("#result").textContent)[1]) * 1000);
      return { run, shown };
    };
    try {
      const compact = [], pane = [], consoles = [], shown = [];
      for (let i = 0; i < 3; i++) {
        compact.push(await runOnce([]));
        pane.push(await runOnce(["--pane"]));
        const r = await consoleOnce();
        consoles.push(r.run);
        shown.push(r.shown);
      }
      const paneChars = await page.evaluate(() => Number(document.querySelector("#pane").dataset.length));
      const pageChars = await page.evaluate(() => document.querySelector("#pane").textContent.length);
      figures.run100000 = {
        steps: 100000, runCompactMs: compact.map(Math.round), runPaneMs: pane.map(Math.round),
        consoleRunMs: consoles.map(Math.round), pageShowsResultMs: shown.map(Math.round),
        ratioToPane: Number((median(consoles) / median(pane)).toFixed(2)),
        ratioToCompact: Number((median(consoles) / median(compact)).toFixed(2)), paneChars, pageChars,
      };
      console.log(`100,000 steps: ztsuite run ${Math.round(median(compact))} ms (--pane ${Math.round(median(pane))} ms), ` +
                  `console with a page ${Math.round(median(consoles))} ms (${figures.run100000.ratioToPane}x, ` +
                  `${figures.run100000.ratioToCompact}x); the page showed the result after ${Math.round(median(shown))} ms; ` +
                  `pane ${paneChars} characters after three runs, ${pageChars} of them in the page`);
    } finally {
      await page.context().close();
      assert.equal((await c.stop()).code, 0);
    }
  });
});
