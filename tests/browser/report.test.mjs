// report.html in a real Chromium, opened from the file system as a reader opens it: nothing fetched,
// the failures listed first with the pane text around them, the tree in the node colours, the filter.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { launchBrowser, openPage, screenshot } from "./support/browser.mjs";
import { binary, fn, param, tempDir, writeSuite } from "./support/console.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Runs the suite with `ztsuite run` and returns its run folder.
function runSuite(dir, body) {
  const suite = writeSuite(dir, "Report page", {
    variables: `<Local name="channel" type="LONG" value="0"/>`,
    init: fn("Pass", "Connect", param("v", "1"), "Action"),
    body,
  });
  const logs = join(dir, "logs");
  const run = spawnSync(binary(), ["run", suite, "--logs", logs, "--color", "never", "--answer", "no"], {
    env: { ...process.env, ZTSUITE_LOCK_FILE: join(dir, "ztsuite.lock") },
    encoding: "utf8",
  });
  assert.equal(run.status, 1, "a suite with failures exits with 1:\n" + run.stdout + run.stderr);
  const [folder] = readdirSync(logs);
  return join(logs, folder);
}

// The tests the page shows, by name (their groups open).
const shownTests = (page) => page.evaluate(() => [...document.querySelectorAll("#tree .t")]
  .filter((row) => row.getClientRects().length > 0)
  .map((row) => row.firstChild.textContent));

test("report.html lists failures first, draws the tree in the node colours and filters its tests", async () => {
  const dir = tempDir();
  try {
    const runFolder = runSuite(dir, `
  <Group name="Voltage sweep" iterator="channel" from="0" to="3">${fn("Pass", "Measure the output")}</Group>
  <Group name="Outcomes">
    ${fn("Pass", "passes")}${fn("Fail", "fails")}${fn("Warn", "warns")}${fn("PassIf", "fails too", param("v", "0"))}
    ${fn("Pass", "caf\u00e9 &lt;b&gt;&amp;amp;")}
  </Group>`);
    const file = join(runFolder, "report.html");
    const html = readFileSync(file, "utf8");
    for (const external of ["<link", " src=", "http:", "https:", "@import"])
      assert.ok(!html.includes(external), `the page refers to something outside itself (${external})`);

    const page = await openPage(browser, pathToFileURL(file).href);
    const requests = [];
    page.on("request", (r) => { if (!r.url().startsWith("file:")) requests.push(r.url()); });
    await page.waitForSelector('body[data-ready="1"]');
    assert.equal(await page.textContent("#outcome"), "Failed");

    // The failures first, each with its group, its message and its messages (its output is folded: see
    // report-reading.test.mjs).
    const problems = await page.$$eval("#problems .problem", (all) => all.map((p) => ({
      head: p.querySelector(".g").textContent + " " + p.querySelector(".name").textContent,
      log: p.querySelector("pre.log")?.textContent ?? "",
    })));
    assert.deepEqual(problems.map((p) => p.head), ["Outcomes fails", "Outcomes fails too"]);
    assert.match(problems[0].log, /the reading is out of range/);
    assert.ok(await page.evaluate(() => !!(document.getElementById("problems")
      .compareDocumentPosition(document.getElementById("tree")) & Node.DOCUMENT_POSITION_FOLLOWING)));

    // Groups in the pale yellow of a checked group, a passed test green, a failed one red.
    const groupColour = await page.$eval("#tree .g", (g) => getComputedStyle(g).backgroundColor);
    assert.equal(groupColour, "rgb(255, 255, 191)");

    // A filter opens the groups of what it finds and shows only that; clearing it shows all again.
    await page.fill("#filter", "channel=1");
    await page.waitForFunction(() => document.getElementById("shown").textContent !== "");
    assert.deepEqual(await shownTests(page), ["Measure the output [channel=1]"]);
    const colours = await page.$eval("#tree .t", (t) => getComputedStyle(t).backgroundColor);
    assert.equal(colours, "rgb(0, 191, 0)");
    await screenshot(page, "report-filtered");
    await page.fill("#filter", "");
    await page.waitForFunction(() => document.getElementById("shown").textContent === "");
    assert.deepEqual(await shownTests(page), ["Measure the output [channel=0]", "Measure the output [channel=1]",
      "Measure the output [channel=2]"]);
    assert.equal(await page.$$eval("#tree details[hidden]", (d) => d.length), 0);

    // Markup in a name is text on the page.
    await page.fill("#filter", "caf\u00e9");
    await page.waitForFunction(() => document.getElementById("shown").textContent !== "");
    assert.deepEqual(await shownTests(page), ["caf\u00e9 <b>&amp;"]);
    const failed = await page.$$eval("#tree .t.k2", (t) => t.length);
    assert.equal(failed, 0, "the filter leaves the failures out");

    assert.deepEqual(requests, []);
    assert.deepEqual(page.scriptErrors, [], "the page's script failed");
    await page.context().close();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
