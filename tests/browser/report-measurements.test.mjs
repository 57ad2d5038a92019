// report.html's measurements in a real Chromium: a step's table of them, and the chart of a measurement
// taken in a loop, its value per pass drawn against its limits in the page itself.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { launchBrowser, openPage, screenshot } from "./support/browser.mjs";
import { binary, fn, param, tempDir, writeSuite } from "./support/console.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test("report.html charts a measurement of a loop per pass against its limits and marks the failing points", async () => {
  const dir = tempDir();
  try {
    const suite = writeSuite(dir, "Measured", {
      variables: `<Local name="channel" type="LONG" value="0"/>`,
      init: fn("Pass", "Connect", param("v", "1"), "Action"),
      body: `<Group name="Voltage sweep" iterator="channel" from="0" to="5">${fn("MeasureOutput", "Measure the output", param("channel", "channel"))}</Group>`,
    });
    const logs = join(dir, "logs");
    const run = spawnSync(binary(), ["run", suite, "--logs", logs, "--color", "never"], {
      env: { ...process.env, ZTSUITE_LOCK_FILE: join(dir, "ztsuite.lock") }, encoding: "utf8",
    });
    assert.equal(run.status, 1, "channels 3 and 4 are outside the limits:\n" + run.stdout + run.stderr);
    assert.match(run.stdout, /Measure the output \[channel=3\].*vout=3\.37 V \[3\.25, 3\.35\] \(outside\)/);
    const [folder] = readdirSync(logs);

    const page = await openPage(browser, pathToFileURL(join(logs, folder, "report.html")).href);
    const requests = [];
    page.on("request", (r) => { if (!r.url().startsWith("file:")) requests.push(r.url()); });
    await page.waitForSelector('body[data-ready="1"]');
    await page.click('#tree .t:has-text("Measure the output [channel=0]")');
    await page.waitForSelector(".detail table.meas");

    const rows = await page.$$eval(".detail table.meas tr", (all) => all.slice(1).map((r) =>
      [...r.cells].map((c) => c.textContent).concat(r.classList.contains("bad") ? ["bad"] : [])));
    assert.deepEqual(rows, [["vout", "3.25", "V", "[3.25, 3.35]", "passed"], ["range", "10 V", "", "", "-"]]);

    // One chart, of vout (a text is not charted): five passes, both limits, the two outside marked.
    const chart = await page.$eval(".detail svg.chart", (svg) => ({
      name: svg.dataset.measurement,
      limits: [...svg.querySelectorAll("line.lim")].map((l) => ({ value: +l.dataset.value, y: +l.getAttribute("y1") })),
      points: [...svg.querySelectorAll("circle.pt")].map((c) => ({
        value: +c.dataset.value, y: +c.getAttribute("cy"), bad: c.classList.contains("bad"),
        visible: c.getBoundingClientRect().width > 0,
      })),
    }));
    assert.equal(await page.$$eval(".detail svg.chart", (all) => all.length), 1);
    assert.equal(chart.name, "vout");
    assert.deepEqual(chart.limits.map((l) => l.value), [3.25, 3.35]);
    assert.deepEqual(chart.points.map((p) => p.value), [3.25, 3.29, 3.33, 3.37, 3.41]);
    assert.deepEqual(chart.points.map((p) => p.bad), [false, false, false, true, true]);
    const [low, high] = chart.limits;
    assert.ok(high.y < low.y, "the high limit is drawn above the low one");
    for (const p of chart.points) {
      assert.ok(p.visible, "every point is drawn");
      // A point inside its limits lies between their lines (the screen's y grows downwards).
      assert.equal(p.y < high.y - 0.01 || p.y > low.y + 0.01, p.bad, `point ${p.value} against its limits`);
    }
    await screenshot(page, "report-measurement-chart");
    assert.deepEqual(requests, []);
    assert.deepEqual(page.scriptErrors, [], "the page's script failed");
    await page.context().close();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("report.html shows a retried step's attempts: on which one it passed or failed, and each earlier one's messages and measurements", async () => {
  const dir = tempDir();
  try {
    const suite = writeSuite(dir, "Retried", {
      variables: `<Local name="calls" type="LONG" value="0"/>`,
      body: `<Group name="Settle">${fn("MeasureSettling", "Settled output", param("calls", "calls", "byRef"))}${fn("Fail", "Stuck reading")}</Group>`,
    });
    const logs = join(dir, "logs");
    const run = spawnSync(binary(), ["run", suite, "--logs", logs, "--color", "never", "--retries", "1"], {
      env: { ...process.env, ZTSUITE_LOCK_FILE: join(dir, "ztsuite.lock") }, encoding: "utf8",
    });
    assert.equal(run.status, 1, "the stuck reading fails on both attempts:\n" + run.stdout + run.stderr);
    const [folder] = readdirSync(logs);
    const page = await openPage(browser, pathToFileURL(join(logs, folder, "report.html")).href);
    await page.waitForSelector('body[data-ready="1"]');
    const settled = page.locator('#tree .t:has-text("Settled output")');
    assert.match(await settled.textContent(), /passed on attempt 2/);
    assert.match(await page.locator('#tree .t:has-text("Stuck reading")').textContent(), /failed on attempt 2/);
    assert.match(await page.locator("#failures .problem").textContent(), /Stuck reading.*failed on attempt 2/);

    await settled.click();
    await page.waitForSelector(".detail .attempt");
    const detail = await page.$eval(".detail", (d) => ({
      counted: [...d.querySelectorAll(":scope > table.meas tr")].slice(1).map((r) => [...r.cells].map((c) => c.textContent)),
      attempts: [...d.querySelectorAll(".attempt")].map((a) => ({
        said: a.querySelector(".n").textContent,
        rows: [...a.querySelectorAll("table.meas tr")].slice(1).map((r) =>
          [...r.cells].map((c) => c.textContent).concat(r.classList.contains("bad") ? ["bad"] : [])),
        log: a.querySelector("pre.log")?.textContent ?? "",
      })),
    }));
    assert.deepEqual(detail.counted, [["vout", "3.31", "V", "[3.25, 3.35]", "passed"]]);
    assert.equal(detail.attempts.length, 1);
    assert.equal(detail.attempts[0].said, "attempt 1 of 2, did not pass:");
    assert.deepEqual(detail.attempts[0].rows, [["vout", "3.41", "V", "[3.25, 3.35]", "failed", "bad"]]);
    assert.match(detail.attempts[0].log, /FAILURE: Measurement vout=3\.41 V \[3\.25, 3\.35\]: outside its limits/);
    await screenshot(page, "report-attempts");
    assert.deepEqual(page.scriptErrors, [], "the page's script failed");
    await page.context().close();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
