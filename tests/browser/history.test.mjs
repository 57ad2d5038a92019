// The history page in a real Chromium: runs of a measuring suite sent to the results database, then
// `ztsuite history --html`: the yield chart, the failures' bars (the failing step's among them), and a
// measurement's values over time and histogram with both limits drawn, all without a request outside.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { launchBrowser, openPage, screenshot } from "./support/browser.mjs";
import { binary, fn, param, tempDir, writeSuite } from "./support/console.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test("the history page draws the yield, the failures by step and each measurement against its limits", async () => {
  const dir = tempDir();
  try {
    const logs = join(dir, "logs");
    const env = { ...process.env, ZTSUITE_LOCK_FILE: join(dir, "ztsuite.lock") };
    // Eight units; the output of channel 3 (3.37 V) is outside 3.25 V to 3.35 V, so units 3 and 7 fail.
    const channels = [0, 1, 2, 3, 1, 2, 0, 3];
    channels.forEach((channel, unit) => {
      const suite = writeSuite(dir, "Bench", {
        body: `<Group name="Power">${fn("Pass", "Switch on")}${fn("MeasureOutput", "Output", param("channel", String(channel)))}</Group>`,
      });
      const run = spawnSync(binary(), ["run", suite, "--logs", logs, "--serial", "PSU-" + unit, "--color", "never"],
                            { env, encoding: "utf8" });
      assert.equal(run.status, channel === 3 ? 1 : 0, run.stdout + run.stderr);
    });
    const page = join(dir, "history.html");
    const history = spawnSync(binary(), ["history", "--logs", logs, "--html", page], { env, encoding: "utf8" });
    assert.equal(history.status, 0, history.stdout + history.stderr);
    assert.match(history.stdout, /Power\/Output +8 +6 \(75\.0 %\) +6 \(75\.0 %\) +2/);

    const tab = await openPage(browser, pathToFileURL(page).href, { width: 1000, height: 1400 });
    const requests = [];
    tab.on("request", (r) => { if (!r.url().startsWith("file:")) requests.push(r.url()); });
    const drawn = (selector) => tab.$$eval(selector, (all) => all.filter((e) => {
      const box = e.getBoundingClientRect();
      return box.width > 0 || box.height > 0; // a line across has no height, one upright no width
    }).length);
    // Every chart is there and drawn.
    for (const id of ["chart-yield", "chart-pareto", "chart-values-0", "chart-histogram-0"])
      assert.equal(await drawn("#" + id), 1, id + " is drawn");
    assert.ok(await drawn("#chart-yield circle.point") >= 1, "a point per day");
    // One bar, the failing step's, as tall as its two failures make it.
    const bars = await tab.$$eval("#chart-pareto rect.bar", (all) => all.map((b) => ({
      step: b.dataset.step, failures: +b.dataset.failures, height: b.getBoundingClientRect().height })));
    assert.equal(bars.length, 1);
    assert.equal(bars[0].step, "Power/Output");
    assert.equal(bars[0].failures, 2);
    assert.ok(bars[0].height > 50, "the bar is drawn to its height");
    // vout over time: a point per run in the order they ran, and both limits, the high one above.
    const values = await tab.$$eval("#chart-values-0 circle.point", (all) => all.map((c) => +c.dataset.value));
    assert.deepEqual(values, channels.map((c) => Math.round((3.25 + 0.04 * c) * 1000) / 1000));
    const limits = await tab.$$eval("#chart-values-0 line.limit", (all) => all.map((l) => ({
      value: +l.dataset.value, y: l.getBoundingClientRect().y })));
    assert.deepEqual(limits.map((l) => l.value), [3.25, 3.35]);
    assert.ok(limits[1].y < limits[0].y, "the high limit is drawn above the low one");
    // The histogram: its bins hold every value, and both limits stand across it.
    const bins = await tab.$$eval("#chart-histogram-0 rect.bin", (all) => all.map((b) => +b.dataset.count));
    assert.equal(bins.reduce((a, b) => a + b, 0), channels.length);
    assert.equal(await drawn("#chart-histogram-0 line.limit"), 2);
    assert.match(await tab.locator("#measurements").textContent(), /Cpk -?\d/);
    assert.deepEqual(requests, [], "the page asks for nothing outside itself");
    assert.deepEqual(tab.scriptErrors, []);
    await screenshot(tab, "history-page");
    await tab.context().close();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
