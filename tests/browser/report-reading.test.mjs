// report.html as people read it, in a real Chromium: a step's own output folded under it, the outcome
// filters with their counts over the failures and the tree, a row's messages and output at a click,
// warnings in a colour of their own, the tree by duration, and a page of 10,000 steps and 1,000
// failures whose tree is reached without scrolling past every failure.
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

// Runs the suite and returns its report.html.
function runSuite(dir, name, parts, extra = []) {
  const suite = writeSuite(dir, name, parts);
  const logs = join(dir, "logs");
  const run = spawnSync(binary(), ["run", suite, "--logs", logs, "--color", "never", ...extra], {
    env: { ...process.env, ZTSUITE_LOCK_FILE: join(dir, "ztsuite.lock") },
    encoding: "utf8",
    maxBuffer: 64 * 1024 * 1024,
  });
  assert.equal(run.status, 1, "a suite with failures exits with 1:\n" + run.stdout.slice(-2000) + run.stderr);
  const [folder] = readdirSync(logs);
  return join(logs, folder, "report.html");
}

async function open(file) {
  const page = await openPage(browser, pathToFileURL(file).href);
  await page.waitForSelector('body[data-ready="1"]');
  return page;
}

// What is on the screen (not hidden, not in a closed group) of a selector, by its first text node.
const visibleNames = (page, selector) => page.$$eval(selector, (rows) => rows
  .filter((row) => row.getClientRects().length > 0)
  .map((row) => row.firstChild.textContent));
const shownTests = (page) => visibleNames(page, "#tree .t");
const shownProblems = (page) => page.$$eval("#problems .problem:not(.run-error)", (rows) => rows
  .filter((row) => row.getClientRects().length > 0)
  .map((row) => row.querySelector(".name").textContent));
// Chromium may lay out what a group holds only at the frame after it opens: what shows is waited for.
async function eventually(read, expected) {
  let got;
  for (const end = Date.now() + 5000; Date.now() < end; await new Promise((r) => setTimeout(r, 20))) {
    got = await read();
    if (JSON.stringify(got) === JSON.stringify(expected)) return;
  }
  assert.deepEqual(got, expected);
}
const filter = (page, kind) => page.locator(`#outcomes button[data-kind="${kind}"]`);
const colour = (page, selector) => page.$eval(selector, (e) => getComputedStyle(e).backgroundColor);

test("a step's own output, the outcome filters, a row's click, the warnings' colour and the order by duration", async () => {
  const dir = tempDir();
  try {
    const file = runSuite(dir, "Reading", {
      init: fn("Pass", "Connect", param("v", "1"), "Action"),
      body: `
  <Group name="Outcomes">
    ${fn("Pass", "passes")}${fn("Fail", "fails")}${fn("Warn", "warns")}${fn("PassIf", "fails too", param("v", "0"))}
    ${fn("Slow", "slow", param("ms", "150"))}${fn("Slow", "slower", param("ms", "400"))}
  </Group>
  <Group name="More">${fn("Fail", "fails again")}</Group>`,
    });
    const page = await open(file);

    // Each failure shows its own output, folded until its summary is clicked: from its own banner, with
    // nothing of the steps before it (the library line, the step that passed just before).
    await eventually(() => shownProblems(page), ["fails", "fails too", "fails again"]);
    const first = page.locator("#problems .problem:not(.run-error)").first();
    const output = first.locator("details.out pre");
    assert.equal(await output.isVisible(), false, "the output is folded");
    await first.locator("details.out summary").click();
    await output.waitFor({ state: "visible" });
    const own = await output.textContent();
    assert.match(own, /Function: +Fail \(fails\)/);
    assert.match(own, /the reading is out of range/);
    assert.doesNotMatch(own, /Test library|\(passes\)|Connect/);
    await screenshot(page, "report-own-output");

    // The outcome filters, with counts of the rows of each outcome (the init group's action is not a
    // row of the page).
    const counts = {};
    for (const kind of ["passed", "warnings", "failed", "aborted", "skipped"])
      counts[kind] = await filter(page, kind).locator(".c").textContent();
    assert.deepEqual(counts, { passed: "3", warnings: "1", failed: "3", aborted: "0", skipped: "0" });

    // Failures alone: the tree opens on them; warnings alone: no failure is listed.
    await filter(page, "passed").click();
    await filter(page, "warnings").click();
    await eventually(() => shownTests(page), ["fails", "fails too", "fails again"]);
    await eventually(() => shownProblems(page), ["fails", "fails too", "fails again"]);
    await filter(page, "failed").click();
    await filter(page, "warnings").click();
    await eventually(() => shownTests(page), ["warns"]);
    await eventually(() => shownProblems(page), []);
    // With the text filter, both lists keep what matches both.
    await filter(page, "failed").click();
    await page.fill("#filter", "again");
    await page.waitForFunction(() => document.getElementById("shown").textContent === "1 of 7 shown");
    await eventually(() => shownTests(page), ["fails again"]);
    await eventually(() => shownProblems(page), ["fails again"]);
    await page.fill("#filter", "");
    await filter(page, "passed").click();
    await page.waitForFunction(() => document.getElementById("shown").textContent === "");

    // Warnings in their own colour: neither a pass's green nor a failure's red.
    const warned = await colour(page, "#tree .t.k1");
    assert.notEqual(warned, await colour(page, "#tree .t.k0"));
    assert.notEqual(warned, await colour(page, "#tree .t.k2"));
    assert.equal(warned, "rgb(255, 191, 0)");

    // A click on a row opens its messages and its output under it; a second click folds them.
    const row = page.locator("#tree .t", { hasText: "fails again" });
    await row.click();
    const detail = page.locator("#tree .detail");
    await detail.waitFor({ state: "visible" });
    assert.match(await detail.locator("pre.log").textContent(), /FAILURE: the reading is out of range/);
    assert.match(await detail.locator("pre.out").textContent(), /Function: +Fail \(fails again\)/);
    await row.click();
    assert.equal(await page.locator("#tree .detail").count(), 0);

    // By duration: the slowest group first, and in it the slowest test first.
    await page.selectOption("#sort", "slowest");
    await eventually(async () => (await shownTests(page)).slice(0, 2), ["slower", "slow"]);
    assert.equal(await page.$eval("#tree > details > summary .g", (g) => g.textContent), "Outcomes");
    await page.selectOption("#sort", "order");
    await eventually(async () => (await shownTests(page)).slice(0, 2), ["passes", "fails"]);

    assert.deepEqual(page.scriptErrors, [], "the page's script failed");
    await page.context().close();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("a page of 10,000 steps and 1,000 failures: the tree within reach, the filters over all of them", async () => {
  const dir = tempDir();
  try {
    let body = "";
    for (let g = 0; g < 100; g++) {
      body += `<Group name="Block ${g}">`;
      for (let s = 0; s < 100; s++) body += s % 10 === 9 ? fn("Fail", `Check ${g}.${s}`) : fn("Pass", `Step ${g}.${s}`);
      body += "</Group>\n";
    }
    const file = runSuite(dir, "Large", { body }, ["-q", "--in-process"]);
    const page = await open(file);
    // Each failure is one folded box: the tree starts within the second screen, however many failed.
    const treeTop = await page.$eval("#tree", (t) => t.getBoundingClientRect().top + window.scrollY);
    const screen = await page.evaluate(() => window.innerHeight);
    assert.ok(treeTop < 2 * screen, `the tree starts ${treeTop} px down, more than two screens of ${screen} px`);
    assert.equal(await filter(page, "failed").locator(".c").textContent(), "1000");
    assert.equal(await page.locator("#problems .problem").count(), 1000);

    // Failures alone: every failed step in the tree, its groups opened.
    await filter(page, "passed").click();
    await page.waitForFunction(() => document.getElementById("shown").textContent !== "");
    assert.equal(await page.textContent("#shown"), "1000 of 10000 shown");
    await eventually(async () => (await shownTests(page)).length, 1000);
    const shown = await shownTests(page);
    assert.ok(shown.every((name) => name.startsWith("Check ")));
    // The last failure's own output, at a click.
    const last = page.locator("#problems .problem").last();
    await last.locator("details.out summary").click();
    assert.match(await last.locator("details.out pre").textContent(), /Function: +Fail \(Check 99\.99\)/);
    await screenshot(page, "report-large-failed");
    assert.deepEqual(page.scriptErrors, [], "the page's script failed");
    await page.context().close();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
