// The console in a real Chromium: the tree and its checks, a live run, the popups, cancel (and a second
// Cancel that ends a hanging call), the calls' isolation settings, a validation run, a suite that does
// not load, and the requests it refuses.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { request } from "node:http";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, openPage, screenshot } from "./support/browser.mjs";
import { binary, fn, param, startConsole, tempDir, writeSuite } from "./support/console.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A console and the pages opened on it, ended (and checked to end cleanly) by the test's end. Its
// command line's further arguments may depend on the folder the suite is written to.
async function withConsole(suiteOf, body, { args = [] } = {}) {
  const dir = tempDir();
  const suite = suiteOf(dir);
  const consoleProc = await startConsole(suite, { dir, args: typeof args === "function" ? args(dir) : args });
  const pages = [];
  const open = async () => {
    const page = await openPage(browser, consoleProc.url);
    pages.push(page);
    await page.locator("#connection", { hasText: "connected" }).waitFor();
    return page;
  };
  try {
    await body({ console: consoleProc, open, dir, suite });
    for (const page of pages) assert.deepEqual(page.scriptErrors, [], "the page's script failed");
  } finally {
    for (const page of pages) await page.context().close();
    const end = await consoleProc.stop();
    assert.equal(end.code, 0, "the console ended badly:\n" + consoleProc.stderr());
  }
}

const row = (page, text) => page.locator(".row", { hasText: text });
const checkState = (page, text) => row(page, text).getAttribute("aria-checked");
async function expectCheck(page, expected) {
  for (const [text, state] of Object.entries(expected))
    await assert.doesNotReject(
      page.waitForFunction(([t, s]) => [...document.querySelectorAll(".row")]
        .some((r) => r.textContent.includes(t) && r.getAttribute("aria-checked") === s), [text, state],
      { timeout: 5000 }), `${text} should be ${state}`);
}
const labelColours = (page, text) => row(page, text).locator(".label").evaluate((el) => {
  const s = getComputedStyle(el);
  return { color: s.color, back: s.backgroundColor };
});
// The measurements table's rows as texts, a failing row marked.
const measureRows = (page) => page.$$eval("#measures tr", (rows) => rows.map((r) =>
  [...r.cells].map((c) => c.textContent).concat(r.classList.contains("failed") ? ["marked"] : [])));
// The status bar says it as a sentence ("Failed in 0.01 s"): the pattern is matched in any letter case.
async function waitResult(page, pattern) {
  await page.locator("#result").filter({ hasText: new RegExp(pattern.source, "i") }).waitFor({ timeout: 30000 });
}
// Answers an OK dialog (the result dialog that ends a normal run, an information popup) and waits
// until the console has closed it.
async function okDialog(page, text) {
  const dialog = page.locator("dialog[open]").filter({ hasText: text });
  await dialog.waitFor({ timeout: 30000 });
  const id = await dialog.getAttribute("data-id");
  await dialog.getByRole("button", { name: "OK" }).click();
  await page.waitForFunction((shown) => { const d = document.querySelector("dialog"); return !d.open || d.dataset.id !== shown; }, id);
}
// Waits for the end of a run, answering OK to whatever dialog comes (there may be none).
async function finishRun(page) {
  for (;;) {
    if (await page.locator("#run").isEnabled()) return (await page.locator("#result").textContent()).trim();
    const ok = page.locator("dialog[open] button", { hasText: "OK" });
    if (await ok.count()) await ok.click().catch(() => {});
    await page.waitForTimeout(50);
  }
}

// Runs the suite and waits for its end, answering what dialogs come: done once the result says what
// the run came to (the Run button is still enabled just after the click).
async function runToEnd(page, result) {
  await page.locator("#run").click();
  await page.waitForFunction((source) => new RegExp(source).test(document.querySelector("#result").textContent) ||
                                         document.querySelector("dialog").open, result.source, { timeout: 30000 });
  const said = await finishRun(page);
  assert.match(said, result);
  return said;
}

const twoGroups = (dir) => writeSuite(dir, "Checks", {
  body: `<Group name="Alpha">${fn("Pass", "Alpha one")}${fn("Pass", "Alpha two")}</Group>
         <Group name="Beta">${fn("Pass", "Beta one")}</Group>`,
});

describe("console", () => {
  test("the tree's check boxes follow the engine's propagation, with partial marks, on every page", async () => {
    await withConsole(twoGroups, async ({ open }) => {
      const page = await open();
      const other = await open();
      await expectCheck(page, { Checks: "true", Alpha: "true", "Alpha one": "true", Beta: "true" });

      await row(page, "Alpha one").locator(".box").click();
      await expectCheck(page, { "Alpha one": "false", "Alpha two": "true", '"Alpha"': "mixed", Checks: "mixed" });
      await expectCheck(other, { "Alpha one": "false", '"Alpha"': "mixed", Checks: "mixed" });

      await row(page, "Alpha one").locator(".box").click();
      await expectCheck(page, { '"Alpha"': "true", Checks: "true" });

      await row(page, '"Alpha"').locator(".box").click();
      await expectCheck(page, { '"Alpha"': "false", "Alpha one": "false", "Alpha two": "false", Checks: "mixed" });
      await row(page, '"Beta"').locator(".box").click();
      await expectCheck(page, { Checks: "false", "Beta one": "false" });
      await row(page, "Checks").locator(".box").click();
      await expectCheck(page, { Checks: "true", "Alpha two": "true", "Beta one": "true" });
      await screenshot(page, "console-tree");
    });
  });

  test("keys move the tree's selection as the engine's tree does; Space checks, Left and Right do nothing", async () => {
    await withConsole(twoGroups, async ({ open }) => {
      const page = await open();
      const selected = () => page.locator('.row[aria-selected="true"] .label').textContent();
      await page.locator("#tree").focus();
      const press = async (key, expected) => {
        await page.keyboard.press(key);
        await page.locator('.row[aria-selected="true"]', { hasText: expected }).waitFor({ timeout: 5000 });
      };
      await press("ArrowDown", "Checks");
      await press("ArrowDown", '"Alpha"');
      await press("ArrowDown", "Alpha one");
      await press("End", "Beta one");
      await press("Home", "Checks");
      await press("PageDown", "Beta one");
      await press("PageUp", "Checks");
      await press("ArrowDown", '"Alpha"');
      for (const key of ["ArrowLeft", "ArrowRight"]) {
        await page.keyboard.press(key);
        await page.waitForTimeout(150);
        assert.match(await selected(), /"Alpha"/);
        assert.equal(await page.locator(".row").count(), 6, "no branch collapses or expands");
      }
      await page.keyboard.press(" ");
      await expectCheck(page, { '"Alpha"': "false", "Alpha two": "false", Checks: "mixed" });
    });
  });

  test("a run colours the nodes and fills the pane live; picks cycle through a node's output", async () => {
    const suite = (dir) => writeSuite(dir, "Live", {
      variables: `<Local name="i" type="LONG" value="0"/>`,
      body: `<Group name="Readings">${fn("Pass", "Good reading")}${fn("Fail", "Bad reading")}${fn("Warn", "Close reading")}
               ${fn("Slow", "Long settle", param("ms", "1500"))}</Group>
             <Group name="Loop" iterator="i" from="0" to="3">${fn("Slow", "Each pass", param("ms", "120"))}</Group>`,
    });
    await withConsole(suite, async ({ console: c, open }) => {
      const page = await open();
      const before = await labelColours(page, "Good reading");
      await page.locator("#run").click();
      await waitResult(page, /running/);
      // The engine's colours for a checked pass/fail test that ran, drawn while the tree is disabled.
      await page.waitForFunction(() => [...document.querySelectorAll(".row")].some((r) =>
        r.textContent.includes("Bad reading") && getComputedStyle(r.children[1]).backgroundColor === "rgb(191, 0, 0)"));
      assert.equal(await page.locator("#result").textContent(), "Running", "colours arrive while the run goes");
      assert.deepEqual(await labelColours(page, "Good reading"), { color: "rgb(31, 31, 31)", back: "rgb(0, 191, 0)" });
      assert.notDeepEqual(before, await labelColours(page, "Good reading"));
      // The pane's formats: verbose lines in purple, the failure in bold red.
      const formats = await page.locator("#pane span").evaluateAll((spans) => spans.map((s) => {
        const st = getComputedStyle(s);
        return st.color + "/" + st.fontWeight + "/" + st.fontStyle;
      }));
      assert.ok(formats.some((f) => f.startsWith("rgb(127, 0, 127)")), "purple verbose lines: " + formats);
      await screenshot(page, "console-running");
      await okDialog(page, "Results");
      await waitResult(page, /failed/);
      // Sentence case, not a capital for every word ("Failed In 0.01 S").
      assert.match(await page.locator("#result").textContent(), /^Failed in \d+\.\d\d s$/);
      assert.match(await page.locator("#counts").textContent(), /1 failed/);
      const paneFormats = await page.locator("#pane span").evaluateAll((spans) =>
        spans.map((s) => [getComputedStyle(s).color, getComputedStyle(s).fontWeight, s.textContent]));
      assert.ok(paneFormats.some(([color, weight, text]) => color === "rgb(255, 0, 0)" && weight === "700" && text.trim()),
        "a bold red line: " + JSON.stringify(paneFormats.slice(0, 40)));

      // The report links serve the run's files.
      const href = await page.locator("#reports a", { hasText: "report.xml" }).getAttribute("href");
      const report = await fetch(c.origin + href);
      assert.equal(report.status, 200);
      assert.match(await report.text(), /Bad reading/);

      // Each pick of the looping node selects its next output location, then wraps around.
      const pick = async () => {
        await row(page, "Each pass").locator(".label").click();
        await page.waitForTimeout(200);
        return page.evaluate(() => {
          const sel = CSS.highlights.get("pane-sel");
          if (!sel) return null;
          const [range] = [...sel];
          const spans = [...document.querySelectorAll("#pane span")];
          const span = range.startContainer.parentElement;
          let offset = range.startOffset;
          for (const s of spans) { if (s === span) break; offset += s.textContent.length; }
          return { offset, text: range.toString() };
        });
      };
      const picks = [await pick(), await pick(), await pick(), await pick()];
      const starts = picks.map((p) => p && p.offset);
      assert.ok(starts[0] !== null && starts[0] < starts[1] && starts[1] < starts[2], JSON.stringify(starts));
      assert.equal(starts[3], starts[0], "the fourth pick wraps to the first location");
      // A location is where the text ended when the node began: the mark runs to its first line.
      for (const p of picks) assert.match(p.text, /\S/, "a mark is never blank: " + JSON.stringify(picks));
      assert.match(picks[1].text, /Each pass/);
      await screenshot(page, "console");
    });
  });

  test("the selected step's measurements as a table: value, unit, limits and verdict, a loop's passes, a retry's attempts", async () => {
    const suite = (dir) => writeSuite(dir, "Measured", {
      variables: `<Local name="channel" type="LONG" value="0"/><Local name="calls" type="LONG" value="0"/>`,
      body: `<Group name="Sweep" iterator="channel" from="0" to="4">${fn("MeasureOutput", "Measure the output", param("channel", "channel"))}</Group>
             <Group name="Settle">${fn("MeasureSettling", "Settled output", param("calls", "calls", "byRef"))}${fn("Pass", "Plain step")}${fn("Fail", "Stuck reading")}</Group>`,
    });
    await withConsole(suite, async ({ open }) => {
      const page = await open();
      await page.locator("#run").click();
      await okDialog(page, "Results");
      await waitResult(page, /failed/); // channel 3 is outside its limits
      await row(page, "Measure the output").locator(".label").click();
      await page.locator("#measures.shown", { hasText: /^Measurements of Function "Measure the output"/ }).waitFor();
      assert.deepEqual(await measureRows(page), [
        ["Pass", "Name", "Value", "Unit", "Limits", "Verdict"],
        ["channel=0", "vout", "3.25", "V", "[3.25, 3.35]", "passed"],
        ["channel=0", "range", "10 V", "", "", "no limits"],
        ["channel=1", "vout", "3.29", "V", "[3.25, 3.35]", "passed"],
        ["channel=1", "range", "10 V", "", "", "no limits"],
        ["channel=2", "vout", "3.33", "V", "[3.25, 3.35]", "passed"],
        ["channel=2", "range", "10 V", "", "", "no limits"],
        ["channel=3", "vout", "3.37", "V", "[3.25, 3.35]", "failed", "marked"],
        ["channel=3", "range", "10 V", "", "", "no limits"],
      ]);
      await screenshot(page, "console-measurements");

      // A step without measurements, and a group, hide the table.
      await row(page, "Plain step").locator(".label").click();
      await page.locator("#measures").waitFor({ state: "hidden" });
      await row(page, "Measure the output").locator(".label").click();
      await page.locator("#measures").waitFor();
      await row(page, "Sweep").locator(".label").click();
      await page.locator("#measures").waitFor({ state: "hidden" });
      // The keys move the table with the selection.
      await row(page, "Measure the output").locator(".label").click();
      await page.locator("#measures.shown").waitFor();
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      await page.locator("#measures.shown", { hasText: /^Measurements of Function "Settled output"/ }).waitFor();
      assert.deepEqual(await measureRows(page), [
        ["Name", "Value", "Unit", "Limits", "Verdict"],
        ["vout", "3.41", "V", "[3.25, 3.35]", "failed", "marked"],
      ], "without --retries the step is called once");
    });
    await withConsole(suite, async ({ open }) => {
      const page = await open();
      await page.locator("#run").click();
      await okDialog(page, "Results");
      await waitResult(page, /failed/);
      await row(page, "Settled output").locator(".label").click();
      await page.locator("#measures.shown", { hasText: /^Measurements of Function "Settled output"/ }).waitFor();
      assert.deepEqual(await measureRows(page), [
        ["Attempt", "Name", "Value", "Unit", "Limits", "Verdict"],
        ["1", "vout", "3.41", "V", "[3.25, 3.35]", "failed", "marked"],
        ["2", "vout", "3.31", "V", "[3.25, 3.35]", "passed"],
      ]);
      const attemptLines = () => page.$$eval("#measures .attempt", (all) => all.map((a) => a.textContent));
      assert.deepEqual(await attemptLines(), ["attempt 1 did not pass: Measurement vout=3.41 V [3.25, 3.35]: outside its limits"]);
      // A retried step that measured nothing shows its attempts alone.
      await row(page, "Stuck reading").locator(".label").click();
      await page.locator("#measures.shown", { hasText: /^Attempts of Function "Stuck reading"/ }).waitFor();
      assert.deepEqual(await measureRows(page), []);
      assert.deepEqual(await attemptLines(), ["attempt 1 did not pass: the reading is out of range"]);
      await screenshot(page, "console-attempts");
    }, { args: ["--retries", "1"] });
  });

  test("an aborted step is drawn with its result, and a pick marks the step's own output, in a worker and in process", async () => {
    for (const mode of [[], ["--in-process"]]) {
      const lost = mode.length ? "" : fn("Crash", "Lost step");
      const suite = (dir) => writeSuite(dir, "Marks", {
        body: `<Group name="Work">${fn("PassIf", "Zero reading", param("v", "0"))}${fn("Pass", "Next reading")}
                 ${fn("Throw", "Thrown step")}${lost}${fn("Pass", "Last reading")}</Group>`,
      });
      await withConsole(suite, async ({ open }) => {
        const page = await open();
        await page.locator("#run").click();
        await okDialog(page, "Results");
        await waitResult(page, /failed/);
        // Counted aborted and drawn so (red, as a failure), never pale yellow as a step that has not run.
        for (const label of ["Thrown step", ...(lost ? ["Lost step"] : [])])
          assert.deepEqual(await labelColours(page, label), { color: "rgb(223, 223, 223)", back: "rgb(191, 0, 0)" },
            label + " " + mode);
        // A step after one whose failure line the engine wrote last: its mark is its own banner.
        for (const label of ["Next reading", "Last reading"]) {
          await row(page, label).locator(".label").click();
          await page.waitForTimeout(200);
          await page.waitForFunction(() => CSS.highlights.get("pane-sel"));
          const marked = await page.evaluate(() => [...CSS.highlights.get("pane-sel")][0].toString());
          assert.match(marked, new RegExp(`Function: +Pass \\(${label}\\)`), label + " " + mode + ": " + JSON.stringify(marked));
        }
      }, { args: mode });
    }
  });

  test("a value text that names no variable is named in the pane, once, with its file and line", async () => {
    const suite = (dir) => writeSuite(dir, "Misspelt", {
      variables: `<Local name="runFailing" type="LONG" value="1"/><Local name="i" type="LONG" value="0"/>`,
      body: `<Group name="Passes" iterator="i" from="0" to="3">
  <Group name="Failing"><Condition><Comparison operator="eq"><Value value="runFaling"/><Value value="1"/></Comparison></Condition>${fn("Fail", "Never")}</Group>
  ${fn("Pass", "Steady")}</Group>`,
    });
    await withConsole(suite, async ({ open }) => {
      const page = await open();
      await page.locator("#run").click();
      await okDialog(page, "Results");
      await waitResult(page, /passed/);
      const pane = await page.locator("#pane").textContent();
      const notice = "Misspelt.xml:6: 'runFaling' names no variable and is read as 0";
      assert.equal(pane.split(notice).length - 1, 1, "named once in three passes: " + pane.slice(0, 2000));
    });
  });

  test("the status bar counts each test by what it came to, while the run goes and at its end", async () => {
    // Every outcome the counts know: a pass (in the init group too), a warning, a failure, a crash and a
    // function the library does not export (both aborts), and an action, which counts nothing.
    await withConsole((dir) => writeSuite(dir, "Outcomes", {
      init: fn("Pass", "Init check"),
      body: `<Group name="Work">${fn("Pass", "Good")}${fn("Warn", "Close")}${fn("Fail", "Bad")}
             ${fn("Crash", "Crashing")}${fn("NotInTheLibrary", "Missing")}${fn("Pass", "Setup", param("v", "1"), "Action")}
             ${fn("Slow", "Slow last", param("ms", "1500"))}</Group>`,
    }), async ({ open }) => {
      const page = await open();
      await page.locator("#run").click();
      await page.waitForFunction(() => /Slow last/.test(document.querySelector("#pane").textContent), null, { timeout: 30000 });
      await page.locator("#counts", { hasText: "2 passed, 1 with warnings, 1 failed, 2 aborted" }).waitFor({ timeout: 10000 });
      await finishRun(page);
      assert.equal((await page.locator("#counts").textContent()).trim(),
                   "7 tests: 3 passed, 1 with warnings, 1 failed, 2 aborted");
    });
  });

  test("the failures list names the failed tests, actions and run errors; the selected step shows its result; a test's control bytes show as escapes", async () => {
    await withConsole((dir) => writeSuite(dir, "Outside", {
      variables: `<Local name="counter" type="LONG" value="0"/>`,
      body: `<Group name="Work">${fn("Noisy", "Noisy reading")}${fn("Fail", "Power on", param("v", "1"), "Action")}${fn("Pass", "Fine")}
             <Set variable="counter"><Expression operator="div"><Value value="1"/><Value value="0"/></Expression></Set></Group>`,
    }), async ({ open }) => {
      const page = await open();
      await runToEnd(page, /^Failed in/);
      // Beside the tests' counts, what failed outside them, as the terminal's last line has it.
      assert.equal((await page.locator("#counts").textContent()).trim(),
                   "2 tests: 1 passed, 0 with warnings, 1 failed, 0 aborted, 1 failed action, 1 run error");
      const noisy = "bell\\x07 then \\x1b[2Jcleared \\xff\\xfe and \\xc2\\x9b end";
      const listed = await page.locator("#problems li").allTextContents();
      assert.equal(listed.length, 3, JSON.stringify(listed));
      assert.equal(listed[0], "failed Noisy reading: " + noisy);
      assert.equal(listed[1], "action failed Power on: the reading is out of range");
      assert.match(listed[2], /^error Unexpected Failure in Test Suite Execution \(at Set "counter", line \d+ of Outside\.xml\)/);
      assert.match(await page.locator("#problems h2").textContent(), /Failures and aborts \(3\)/);

      // The pane shows the message's control characters as escapes, never as themselves.
      const hidden = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]/;
      const pane = await page.locator("#pane").textContent();
      assert.ok(pane.includes(noisy), "the escapes in the pane: " + JSON.stringify(pane.slice(0, 3000)));
      assert.ok(!hidden.test(pane), "no raw control character in the pane");
      assert.deepEqual(await page.locator("#pane .ctl").allTextContents(), ["\\x07", "\\x1b", "\\xc2\\x9b"]);
      for (const id of ["#problems", "#status"]) assert.ok(!hidden.test(await page.locator(id).textContent()), id);

      // The selected step's latest result, and its output marked in the pane through the escapes.
      await row(page, "Noisy reading").locator(".label").click();
      await page.locator("#step[data-outcome='failed']").waitFor({ timeout: 5000 });
      assert.equal(await page.locator("#step").textContent(), "Noisy reading: failed \u2014 " + noisy);
      // Its measurement's name and value, as the test library wrote them, in the table as escapes.
      await page.locator("#measures.shown").waitFor({ timeout: 5000 });
      const measured = await page.locator("#measures").textContent();
      assert.ok(measured.includes("mode\\x1b[K") && measured.includes("dc\\x07"), measured);
      assert.ok(!hidden.test(measured), "no raw control character in the table");
      await page.waitForFunction(() => CSS.highlights.get("pane-sel"));
      assert.match(await page.evaluate(() => [...CSS.highlights.get("pane-sel")][0].toString()), /Noisy \(Noisy reading\)/);
      await row(page, "Fine").locator(".label").click();
      await page.locator("#step[data-outcome='passed']").waitFor({ timeout: 5000 });
      assert.equal(await page.locator("#step").textContent(), "Fine: passed");
      await screenshot(page, "console-failures");
    });
  });

  test("a validation run shows the steps it did not call in the counts and in the selected step's details", async () => {
    await withConsole((dir) => writeSuite(dir, "Dry", {
      variables: `<Local name="x" type="LONG" value="1"/>`,
      body: `<Group name="Work">${fn("Pass", "By value")}${fn("Pass", "By reference", param("v", "x", "byRef"))}</Group>`,
    }), async ({ open }) => {
      const page = await open();
      await page.locator("#validate").check();
      await runToEnd(page, /^Validation passed in/);
      assert.equal((await page.locator("#counts").textContent()).trim(),
                   "2 tests: 2 passed, 0 with warnings, 0 failed, 0 aborted, 1 not called");
      assert.equal(await page.locator("#problems").isVisible(), false, "nothing failed");
      await row(page, "By value").locator(".label").click();
      await page.locator("#step[data-outcome='not called in a validation run']").waitFor({ timeout: 5000 });
      assert.equal(await page.locator("#step").textContent(), "By value: not called in a validation run");
      await row(page, "By reference").locator(".label").click();
      await page.locator("#step[data-outcome='passed']").waitFor({ timeout: 5000 });
      // A new run forgets the last one's results.
      await page.locator("#validate").uncheck();
      await runToEnd(page, /^Passed in/);
      await row(page, "By value").locator(".label").click();
      await page.locator("#step[data-outcome='passed']").waitFor({ timeout: 5000 });
      assert.doesNotMatch(await page.locator("#counts").textContent(), /not called/);
    });
  });

  test("a long pane: the page holds its tail, and reads earlier text when scrolled up or when a pick is there", async () => {
    const suite = (dir) => writeSuite(dir, "LongPane", {
      variables: `<Local name="i" type="LONG" value="0"/>`,
      // Characters beyond the 16-bit range and ones JSON escapes: the page counts positions in
      // characters, a JavaScript string in UTF-16 units.
      body: `<Group name="Start">${fn("Pass", "First step")}</Group>
             <Group name="Bulk" iterator="i" from="0" to="399">${
               Array.from({ length: 10 }, (_, k) => fn("Step", `Bulk ${k} \u{1F527} &quot;\\&quot;`, param("v", "i"))).join("")}</Group>
             <Group name="End">${fn("Pass", "Last step")}</Group>`,
    });
    await withConsole(suite, async ({ console: c, open }) => {
      const page = await open();
      await page.locator("#run").click();
      await okDialog(page, "Results");
      await waitResult(page, /passed/);
      // The pane's whole text, read as the page reads it, a piece at a time.
      let whole = "";
      for (let at = 0, length = 1; at < length;) {
        const piece = await (await fetch(`${c.origin}/pane?token=${c.token}&from=${at}&to=${at + 100000}`)).json();
        assert.equal(piece.from, at);
        length = piece.length;
        for (const [start, end, t] of piece.segs) { assert.equal(start, at); whole += t; at = end; }
      }
      const paneText = () => page.locator("#pane").textContent();
      // What the page holds is always a piece of the pane's text, in one piece.
      const expectPiece = async (what) => {
        const text = await paneText();
        assert.ok(text.length > 0 && whole.includes(text), what + ": the page's text is a piece of the pane's");
        return text;
      };
      let text = await expectPiece("the tail");
      assert.ok(whole.length > 200000 && text.length < whole.length / 2, `the page holds a tail: ${text.length} of ${whole.length}`);
      assert.match(text, /Pass \(Last step\)/);
      assert.doesNotMatch(text, /First step/);
      assert.ok(await page.locator("#pane-earlier").isVisible(), "the page says there is earlier text");

      // A pick whose output is before the tail moves the window there and marks it.
      await row(page, "First step").locator(".label").click();
      await page.waitForFunction(() => {
        const sel = CSS.highlights.get("pane-sel");
        return sel && [...sel][0].toString().includes("First step");
      });
      text = await expectPiece("after the pick");
      assert.doesNotMatch(text, /Last step/);
      await page.locator("#pane-later").waitFor();

      // Following the run again brings the tail back; scrolling up from there reads what came before it.
      await page.locator("#pane-later").click();
      await page.waitForFunction(() => document.querySelector("#pane").textContent.includes("Last step"));
      const tail = await expectPiece("following again");
      await page.locator("#pane").evaluate((el) => { el.scrollTop = 0; });
      await page.waitForFunction((n) => document.querySelector("#pane").textContent.length > n, tail.length);
      text = await expectPiece("scrolled up");
      assert.ok(text.endsWith(tail), "the earlier text goes before what the page held");
      assert.deepEqual(page.scriptErrors, []);
    });
  });

  test("questions: Yes and No store 1 and 0, Escape answers nothing; the rows, titles and icons say which step asks; the run waits without a page", async () => {
    const suite = (dir) => writeSuite(dir, "Questions", {
      variables: `<Local name="lit" type="LONG" value="7"/>`,
      body: `<Group name="Lamp"><InfoPopup text="Place the lamp under the sensor.&#10;Then close the lid."/>
               <BooleanPopup variable="lit" text="Is the lamp lit?"/>${fn("PassIf", "Lamp lit", param("lit", "lit"))}</Group>`,
    });
    await withConsole(suite, async ({ console: c, open }) => {
      const page = await open();
      const other = await open();
      // An information popup's row shows its text's first line, a question's row its question.
      assert.equal(await row(page, "InfoPopup").locator(".label").textContent(), "Place the lamp under the sensor.");
      assert.equal(await row(page, "BooleanPopup").locator(".label").textContent(), "Is the lamp lit?");
      const answerRun = async (answer) => {
        await page.locator("#run").click();
        const info = page.locator("dialog[open]", { hasText: "Place the lamp" });
        await info.waitFor();
        assert.equal(await page.locator("#dialog-title").textContent(), "Information from Lamp/Place the lamp under the sensor.");
        await okDialog(page, "Place the lamp");
        const dialog = page.locator("dialog[open]", { hasText: "Is the lamp lit?" });
        await dialog.waitFor();
        await other.locator("dialog[open]", { hasText: "Is the lamp lit?" }).waitFor();
        // The title names the step that asks; the icon is drawn, not an emoji a font may lack.
        assert.equal(await page.locator("#dialog-title").textContent(), "Question from Lamp/lit");
        assert.equal(await page.locator("#dialog-icon svg").count(), 1);
        assert.equal(await page.locator("#dialog-icon").textContent(), "");
        // Escape closes nothing that answers a question: the answer is Yes or No, chosen.
        await page.keyboard.press("Escape");
        await page.waitForTimeout(300);
        assert.ok(await dialog.isVisible(), "Escape left the question open");
        await dialog.getByRole("button", { name: answer }).click();
        // The first answer closes the dialog on every page.
        await other.waitForFunction(() => !document.querySelector("dialog").open || !document.querySelector("dialog").textContent.includes("lit?"));
        await okDialog(page, "Results");
        await page.locator("#result").filter({ hasText: /passed|failed/i }).waitFor();
        return (await page.locator("#result").textContent()).trim();
      };
      assert.match(await answerRun("Yes"), /^Passed in /);
      assert.deepEqual(await labelColours(page, "\"Lamp lit\""), { color: "rgb(31, 31, 31)", back: "rgb(0, 191, 0)" });
      assert.match(await answerRun("No"), /^Failed in /);

      // With no page open, the run waits at the popup; a page opened later shows it and answers it.
      await page.context().close();
      await other.context().close();
      assert.equal((await c.post("/api/run", { validate: false, debug: false })).status, 202);
      await new Promise((r) => setTimeout(r, 700));
      const late = await open();
      await okDialog(late, "Place the lamp");
      await late.locator("dialog[open]", { hasText: "Is the lamp lit?" }).getByRole("button", { name: "Yes" }).click();
      await okDialog(late, "Results");
      await waitResult(late, /passed/);
    });
  });

  test("cancel stops the run between items and runs the exit group; a validation run shows no question", async () => {
    const suite = (dir) => writeSuite(dir, "Long", {
      variables: `<Local name="i" type="LONG" value="0"/><Local name="lit" type="LONG" value="7"/>`,
      body: `<Group name="Soak" iterator="i" from="0" to="49">${fn("Slow", "Soak step", param("ms", "100"))}</Group>
             <Group name="Ask"><BooleanPopup variable="lit" text="Is the lamp lit?"/></Group>`,
      exit: fn("Pass", "Power off"),
    });
    await withConsole(suite, async ({ console: c, open }) => {
      const page = await open();
      await page.locator("#run").click();
      await page.waitForFunction(() => /Soak step/.test(document.querySelector("#pane").textContent));
      assert.equal((await c.post("/api/run", {})).status, 409, "a second run is refused while one goes");
      assert.equal((await c.post("/api/reload", {})).status, 409, "reload is refused while a run goes");
      await page.locator("#cancel").click();
      await okDialog(page, "");
      await waitResult(page, /cancelled/);
      const pane = await page.locator("#pane").textContent();
      assert.match(pane, /Power off/, "the exit group ran");
      // The cancel is the run's own entry: a run error in the counts and in the list of failures.
      assert.match(await page.locator("#counts").textContent(), /, 1 run error$/);
      assert.match((await page.locator("#problems li").allTextContents()).join("\n"),
                   /^error Test Suite Aborted by User \(after .*\): The run was cancelled by the user\.$/m);
      const summary = await (await fetch(c.origin + "/report/summary.txt?token=" + c.token)).text();
      assert.ok(summary.length > 0);
      await screenshot(page, "console-cancelled");

      await page.locator("#validate").check();
      await row(page, '"Soak"').locator(".box").click();
      await expectCheck(page, { '"Soak"': "false" });
      const questions = [];
      await page.exposeFunction("__sawDialog", (text) => questions.push(text));
      await page.evaluate(() => new MutationObserver(() => {
        const d = document.querySelector("dialog");
        if (d.open) window.__sawDialog(d.textContent);
      }).observe(document.querySelector("dialog"), { attributes: true }));
      await page.locator("#run").click();
      await page.locator("#run").waitFor({ state: "visible" });
      await page.waitForFunction(() => document.querySelector("#run").disabled);
      assert.match(await finishRun(page), /^Validation /);
      assert.ok(!questions.some((t) => t.includes("lamp lit")), "no question in a validation run: " + questions);
    });
  });

  test("a suite that does not load shows its errors with file and line; Reload reads it again", async () => {
    let good;
    const broken = (dir) => {
      const file = writeSuite(dir, "Broken", { body: `<Group name="G">${fn("Pass", "First")}</Group>` });
      good = readFileSync(file, "utf8");
      writeFileSync(file, good.replace('<Group name="G">', '<Group name="G">\n<Bogus/>'));
      return file;
    };
    await withConsole(broken, async ({ open, suite }) => {
      const page = await open();
      const errors = page.locator("#errors");
      await errors.filter({ hasText: "did not load" }).waitFor();
      const text = await errors.textContent();
      assert.ok(text.includes(suite + ":"), "names the file: " + text);
      assert.match(text, /:\d+:/, "and the line: " + text);
      assert.ok(await page.locator("#run").isDisabled());
      await screenshot(page, "console-load-error");
      writeFileSync(suite, good);
      await page.locator("#reload").click();
      await row(page, "First").waitFor();
      assert.equal(await errors.isVisible(), false);
      assert.ok(await page.locator("#run").isEnabled());
    });
  });

  test("--serial and --operator are facts of the console's runs: the status bar, report.xml, summary.txt", async () => {
    await withConsole(twoGroups, async ({ console: c, open }) => {
      const page = await open();
      await page.locator("#station", { hasText: "Serial PSU-0042, operator Ann Lee, station " }).waitFor();
      await page.locator("#run").click();
      await page.waitForFunction(() => document.querySelector("#run").disabled);
      assert.match(await finishRun(page), /^Passed/);
      const report = await (await fetch(c.origin + "/report/report.xml?token=" + c.token)).text();
      for (const [name, value] of [["serial", "PSU-0042"], ["operator", "Ann Lee"], ["product", ""]])
        assert.match(report, new RegExp(`<property name="${name}" value="${value}"/>`), name + " in report.xml");
      assert.match(report, /<property name="station" value="[^"]+"\/>/);
      const summary = await (await fetch(c.origin + "/report/summary.txt?token=" + c.token)).text();
      assert.match(summary, /\nSerial: PSU-0042\nOperator: Ann Lee\nStation: \S/);
    }, { args: ["--serial", "PSU-0042", "--operator", "Ann Lee"] });
    // A serial from the INI file that cannot be one leaves the suite unloaded, named by file and line.
    const ini = (dir) => { const f = join(dir, "station.ini"); writeFileSync(f, "[Station]\nName = Bench 3\nSerial = ab/cd\n"); return f; };
    await withConsole(twoGroups, async ({ open }) => {
      const page = await open();
      const errors = page.locator("#errors");
      await errors.filter({ hasText: "did not load" }).waitFor();
      assert.match(await errors.textContent(), /station\.ini:3: serial 'ab\/cd' refused: .* not '\/'/);
      assert.ok(await page.locator("#run").isDisabled());
    }, { args: (dir) => ["--ini", ini(dir)] });
  });

  test("each console run goes to the results database as a run does, and one it cannot send is pending", async () => {
    await withConsole(twoGroups, async ({ console: c, open, dir }) => {
      const page = await open();
      for (let i = 0; i < 2; ++i) {
        await page.locator("#run").click();
        await page.waitForFunction(() => document.querySelector("#run").disabled);
        assert.match(await finishRun(page), /^Passed/);
      }
      // The console is still up: what the database holds is read by history as for runs of ztsuite run.
      const shown = spawnSync(binary(), ["history", "--logs", join(dir, "logs"), "--serial", "PSU-7"],
                              { encoding: "utf8" });
      assert.equal(shown.status, 0, shown.stderr);
      assert.match(shown.stdout, /: 2 runs, 6 steps, /);
      assert.match(shown.stdout, /Checks +2 +1 +1 \(100\.0 %\) +1 \(100\.0 %\)/);
      assert.doesNotMatch(c.stderr(), /upload pending/);
      // A serial typed in (as a scanner types it, Enter ending it) goes with the next run, and the unit's
      // latest runs show beside it; a serial that cannot be one is named.
      await page.locator("#serial-number").fill("PSU-9");
      await page.locator("#unit-runs", { hasText: "PSU-9: no earlier run" }).waitFor();
      await page.locator("#serial-number").press("Enter");
      await page.waitForFunction(() => document.querySelector("#run").disabled);
      assert.match(await finishRun(page), /^Passed/);
      await page.locator("#unit-runs", { hasText: /PSU-9: Passed \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(/ }).waitFor();
      await page.locator("#station", { hasText: "Serial PSU-9" }).waitFor();
      await page.locator("#serial-number").fill("PSU-7");
      await page.locator("#unit-runs", { hasText: /^PSU-7: Passed .*; Passed / }).waitFor();
      await page.locator("#serial-number").fill("ab/cd");
      await page.locator("#unit-runs", { hasText: "serial 'ab/cd' refused" }).waitFor();
      // The suite's history page, from the link.
      const href = await page.locator("#history").getAttribute("href");
      const history = await (await fetch(c.origin + href)).text();
      assert.match(history, /History of .*: 3 runs, 9 steps/);
      assert.match(history, /id="chart-yield"/);
      assert.match(history, /<td>Checks<\/td>/);
    }, { args: ["--serial", "PSU-7"] });
    await withConsole(twoGroups, async ({ open }) => {
      const page = await open();
      await page.locator("#run").click();
      await page.waitForFunction(() => document.querySelector("#run").disabled);
      assert.match(await finishRun(page), /^Passed/);
      await page.waitForFunction(() => /results upload pending: results database .*cannot open it/.test(
        document.querySelector("#pane").textContent));
    }, { args: (dir) => ["--results", join(dir, "no", "such", "results.sqlite")] });
  });

  test("a test library that does not load is an error dialog, and the run does not execute", async () => {
    const suite = (dir) => writeSuite(dir, "NoLibrary", {
      body: `<Group name="G">${fn("Pass", "First")}</Group>`, dll: "libzt_not_there.so" });
    await withConsole(suite, async ({ open }) => {
      const page = await open();
      await page.locator("#run").click();
      const dialog = page.locator("dialog[open]", { hasText: "libzt_not_there.so" });
      await dialog.waitFor({ timeout: 30000 });
      assert.equal(await dialog.getAttribute("data-icon"), "error");
      await screenshot(page, "console-library-error");
      assert.match(await finishRun(page), /^Did not execute/);
    });
  });

  test("a second Cancel ends a test function that hangs: its step aborts, the exit group runs, the reports are written", async () => {
    const suite = (dir) => writeSuite(dir, "Hang", {
      body: `<Group name="Work">${fn("Pass", "Before")}${fn("Hang", "Stuck step")}${fn("Pass", "After step")}</Group>`,
      exit: fn("Pass", "Power off"),
    });
    await withConsole(suite, async ({ console: c, open }) => {
      const page = await open();
      await page.locator("#run").click();
      // The pages hear of the step while its call holds up the run.
      await page.waitForFunction(() => /Stuck step/.test(document.querySelector("#pane").textContent));
      await page.locator("#cancel").click();
      await page.locator("#result", { hasText: "cancelling" }).waitFor();
      await page.waitForTimeout(300);
      assert.ok(await page.locator("#run").isDisabled(), "one Cancel waits for the call to return");
      assert.ok(await page.locator("#cancel").isEnabled(), "Cancel can be asked again");
      await page.locator("#cancel").click();
      assert.match(await finishRun(page), /^Cancelled/);
      const pane = await page.locator("#pane").textContent();
      assert.match(pane, /Test function Hang was ended by a second cancel request/);
      assert.match(pane, /Power off/, "the exit group ran");
      assert.doesNotMatch(pane, /After step/, "the run stopped after the ended step");
      const summary = await (await fetch(c.origin + "/report/summary.txt?token=" + c.token)).text();
      assert.match(summary, /Aborted: 1\n/);
      assert.match(summary, /Aborted by user: yes/);
      const report = await (await fetch(c.origin + "/report/report.xml?token=" + c.token)).text();
      assert.match(report, /Stuck step/);
    });
  });

  test("the INI file's step timeout and --on-crash end a call as `run` does", async () => {
    const cases = [
      { name: "Zentrak.StepTimeout", fn: "Hang", ini: "[Zentrak]\nStepTimeout=0.3\n", args: [],
        says: /Test function Hang timed out after 0\.3 s/, afterRuns: true },
      // The operator's --step-timeout wins over the INI file's.
      { name: "--step-timeout over the INI file", fn: "Hang", ini: "[Zentrak]\nStepTimeout=600\n",
        args: ["--step-timeout", "0.2"], says: /timed out after 0\.2 s/, afterRuns: true },
      // The signal is SIGSEGV, or the abort of an address sanitizer that caught it first.
      { name: "a crash, --on-crash continue", fn: "Crash", ini: "", args: [], says: /Test function Crash crashed: SIG/, afterRuns: true },
      { name: "a crash, --on-crash stop", fn: "Crash", ini: "", args: ["--on-crash", "stop"],
        says: /the rest of the main sequence is skipped/, afterRuns: false },
    ];
    for (const t of cases) {
      const suite = (dir) => {
        writeFileSync(dir + "/settings.ini", t.ini);
        return writeSuite(dir, "Isolated", {
          body: `<Group name="Work">${fn(t.fn, "Lost step")}${fn("Pass", "After step")}</Group>`,
          exit: fn("Pass", "Power off"),
        });
      };
      await withConsole(suite, async ({ open }) => {
        const page = await open();
        await page.locator("#run").click();
        await okDialog(page, "Results");
        await waitResult(page, /failed/);
        const pane = await page.locator("#pane").textContent();
        assert.match(pane, t.says, t.name);
        assert.equal(/Function: +Pass \(After step\)/.test(pane), t.afterRuns, t.name + ": the step after the lost one");
        assert.match(pane, /Function: +Pass \(Power off\)/, t.name + ": the exit group ran");
      }, { args: (dir) => ["--ini", dir + "/settings.ini", ...t.args] });
    }
  });

  test("a step timeout the console cannot use is a load error that names the setting", async () => {
    const cases = [
      { ini: "[Zentrak]\nStepTimeout=soon\n", args: [], says: "the setting Zentrak.StepTimeout needs a number of seconds" },
      { ini: "[Zentrak]\nStepTimeout=5\n", args: ["--in-process"], says: "Zentrak.StepTimeout needs the worker process" },
    ];
    for (const t of cases) {
      const suite = (dir) => {
        writeFileSync(dir + "/settings.ini", t.ini);
        return writeSuite(dir, "Settings", { body: `<Group name="G">${fn("Pass", "First")}</Group>` });
      };
      await withConsole(suite, async ({ open, dir }) => {
        const page = await open();
        const errors = page.locator("#errors");
        await errors.filter({ hasText: "did not load" }).waitFor();
        const text = await errors.textContent();
        assert.ok(text.includes(t.says), text);
        assert.ok(text.includes(dir + "/settings.ini"), "names the INI file: " + text);
        assert.ok(await page.locator("#run").isDisabled());
      }, { args: (dir) => ["--ini", dir + "/settings.ini", ...t.args] });
    }
  });

  test("a run's serial reaches the test library as Station.Serial for that run alone, over the one the load read", async () => {
    const suite = (dir) => writeSuite(dir, "Serial", {
      body: `<Group name="Unit">${fn("FailInSocket", "Which unit", param("socket", "0"))}</Group>`,
    });
    // The serial each run's test library read, in the order the runs came.
    const cases = [
      { args: [], serials: ["SN-9", "", "SN-10"], read: ["SN-9", "none", "SN-10"] },
      { args: ["--arg", "Station.Serial= LOADED-1 "], serials: ["", "SN-9", ""], read: ["LOADED-1", "SN-9", "LOADED-1"] },
    ];
    for (const { args, serials, read } of cases) {
      await withConsole(suite, async ({ console: c, open }) => {
        const page = await open();
        const refused = await c.post("/api/run", { serial: "no good" });
        assert.equal(refused.status, 400);
        assert.match((await refused.json()).message, /^serial 'no good' refused: /);
        for (const serial of serials) {
          assert.equal((await c.post("/api/run", serial ? { serial } : {})).status, 202);
          await okDialog(page, "Results");
          await waitResult(page, /^passed in /);
        }
        const pane = await page.locator("#pane").textContent();
        assert.deepEqual([...pane.matchAll(/unit (\S+) in socket none/g)].map((m) => m[1]), read);
        // The reports name the unit they are of, as run's do.
        const summary = await (await fetch(c.origin + "/report/summary.txt?token=" + c.token)).text();
        assert.match(summary, new RegExp("^Serial: " + read[read.length - 1] + "$", "m"));
      }, { args });
    }
  });

  test("requests without the token, from another origin or another host name are refused", async () => {
    await withConsole(twoGroups, async ({ console: c }) => {
      const get = (path) => fetch(c.origin + path).then((r) => r.status);
      assert.equal(await get("/"), 403);
      assert.equal(await get("/events"), 403);
      assert.equal(await get("/?token=wrong" + c.token.slice(5)), 403);
      assert.equal(await get("/report/report.xml"), 403);
      assert.equal(await get("/pane?from=0&to=10"), 403);
      assert.equal(await get("/pane?from=zero&to=10&token=" + c.token), 400);
      assert.equal(await get("/?token=" + c.token), 200);
      // Actions need the token in the header: in the address alone it is not enough.
      const bare = await fetch(c.origin + "/api/run?token=" + c.token, { method: "POST", body: "{}" });
      assert.equal(bare.status, 403);
      assert.equal((await c.post("/api/check", { row: 0, state: 0 }, { Origin: "http://evil.example" })).status, 403);
      assert.equal((await c.post("/api/check", { row: 0, state: 0 }, { Origin: c.origin })).status, 202);
      // A name that resolves to this machine but is not its own (DNS rebinding) is refused.
      const status = await new Promise((resolve, reject) => {
        const url = new URL(c.url);
        const req = request({ host: "127.0.0.1", port: url.port, path: "/?token=" + c.token,
                              headers: { Host: "attacker.example:" + url.port } }, (res) => resolve(res.statusCode));
        req.on("error", reject);
        req.end();
      });
      assert.equal(status, 403);
      // No request path reaches the file system.
      for (const path of ["/report/../../../etc/passwd", "/report/%2e%2e%2fx", "/etc/passwd", "/report/run.log"])
        assert.equal(await get(path + (path.includes("?") ? "&" : "?") + "token=" + c.token), 404, path);
    });
  });
});
