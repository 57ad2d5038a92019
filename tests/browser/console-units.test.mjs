// The console of several units (ztsuite console --units) in a real Chromium: a card per socket, each
// socket its own console process; four sockets where one fails, each card's colour and counts, picking
// a card shows that unit's tree, pane and measurements; a card's serial field, its own Run, Cancel and questions;
// Ctrl-C, which every socket's console takes as its Quit.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, openPage, screenshot } from "./support/browser.mjs";
import { fn, param, startConsole, tempDir, writeSuite } from "./support/console.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function withUnits(suiteOf, units, body) {
  const dir = tempDir();
  const consoleProc = await startConsole(suiteOf(dir), { dir, args: ["--units", units] });
  let page;
  try {
    page = await openPage(browser, consoleProc.url);
    await page.locator("#connection", { hasText: "connected" }).waitFor();
    await body({ page, console: consoleProc, dir });
    assert.deepEqual(page.scriptErrors, [], "the page's script failed");
  } finally {
    await page?.context().close();
    const end = await consoleProc.stop();
    assert.equal(end.code, 0, "the console ended badly:\n" + consoleProc.stderr());
  }
}

const card = (page, socket) => page.locator(`.card[data-socket="${socket}"]`);
const waitCard = (page, socket, result) =>
  page.locator(`.card[data-socket="${socket}"][data-result="${result}"]`).waitFor({ timeout: 30000 });
// Answers OK on a card's dialog with this text and waits until its console has closed it.
async function okOnCard(page, socket, text) {
  const box = card(page, socket).locator(".card-dialog.shown", { hasText: text });
  await box.waitFor({ timeout: 30000 });
  await box.getByRole("button", { name: "OK" }).click();
  await page.waitForFunction((n) => !document.querySelector(`.card[data-socket="${n}"] .card-dialog`).classList.contains("shown"), socket);
}
// Waits until a card's run is over, answering OK to whatever result popup comes on it (there may be none).
async function finishCard(page, socket) {
  for (let i = 0; i < 600; i++) {
    if ((await card(page, socket).getAttribute("data-result")) !== "running" &&
        (await card(page, socket).locator(".card-dialog.shown").count()) === 0) return card(page, socket).getAttribute("data-result");
    const ok = card(page, socket).locator(".card-dialog.shown button", { hasText: "OK" });
    if (await ok.count()) await ok.click().catch(() => {});
    await page.waitForTimeout(50);
  }
  throw new Error("socket " + socket + "'s run did not end");
}
const borderColour = (page, socket) => card(page, socket).evaluate((el) => getComputedStyle(el).borderLeftColor);

describe("console --units", () => {
  test("four sockets, one failing: each card's colour and counts, and picking a card shows that unit's tree, pane and measurements", async () => {
    // FailInSocket fails only where Station.Socket is 3: each unit's console knows its own socket.
    const suite = (dir) => writeSuite(dir, "Board", {
      body: `<Group name="Board">${fn("Slow", "Warm up", param("ms", "150"))}${fn("FailInSocket", "Check the unit", param("socket", "3"))}</Group>`,
    });
    await withUnits(suite, "SN-1,SN-2,SN-3,SN-4", async ({ page }) => {
      await page.locator(".card").nth(3).waitFor();
      assert.equal(await page.locator(".card").count(), 4);
      for (const n of [1, 2, 3, 4]) {
        assert.equal(await card(page, n).locator(".serial").inputValue(), "SN-" + n);
        await card(page, n).locator(".card-state", { hasText: "Ready" }).waitFor();
      }
      // The first card is picked at the start: its tree is there before any run.
      assert.equal(await card(page, 1).getAttribute("aria-pressed"), "true");
      await page.locator(".row", { hasText: "Check the unit" }).waitFor();

      await page.locator("#run").click();
      // Each unit ends with its own result popup, on its own card.
      for (const n of [1, 2, 3, 4]) await okOnCard(page, n, n === 3 ? "Failed" : "Passed");
      for (const n of [1, 2, 4]) await waitCard(page, n, "passed");
      await waitCard(page, 3, "failed");
      await screenshot(page, "console-units");
      for (const n of [1, 2, 4]) {
        assert.match(await card(page, n).locator(".card-state").textContent(), /^Passed in /);
        assert.equal(await card(page, n).locator(".card-counts").textContent(), "2 passed, 0 with warnings, 0 failed, 0 aborted");
        assert.equal(await borderColour(page, n), "rgb(46, 125, 50)");
      }
      assert.match(await card(page, 3).locator(".card-state").textContent(), /^Failed in /);
      assert.equal(await card(page, 3).locator(".card-counts").textContent(), "1 passed, 0 with warnings, 1 failed, 0 aborted");
      assert.equal(await borderColour(page, 3), "rgb(198, 40, 40)");
      assert.equal(await card(page, 3).locator(".card-step").textContent(), "Unit SN-3");

      // Picking a card shows that unit's own tree (its colours), pane and reports.
      const failedRow = () => page.locator(".row", { hasText: "Check the unit" }).locator(".label");
      const rowBack = () => failedRow().evaluate((el) => getComputedStyle(el).backgroundColor);
      await card(page, 3).locator(".socket").click();
      assert.equal(await card(page, 3).getAttribute("aria-pressed"), "true");
      assert.equal(await card(page, 1).getAttribute("aria-pressed"), "false");
      await page.locator("#pane", { hasText: "unit SN-3 in socket 3" }).waitFor();
      await page.waitForFunction(() => {
        const label = [...document.querySelectorAll(".row")].find((r) => r.textContent.includes("Check the unit"))?.children[1];
        return label && getComputedStyle(label).backgroundColor === "rgb(191, 0, 0)";
      });
      // Its step's measurements are that unit's: 10 mV a socket number.
      const measureRow = page.locator("#measures tbody tr");
      await failedRow().click();
      await page.locator("#measures h2", { hasText: "Check the unit" }).waitFor();
      assert.deepEqual(await measureRow.locator("td").allTextContents(), ["ripple", "30", "mV", "", "no limits"]);
      assert.match(await page.locator("#file").textContent(), /^Socket 3 \(SN-3\): .*Board\.xml$/);
      assert.match(await page.locator("#result").textContent(), /^Failed in /);
      const summary = await page.evaluate(async () => {
        const a = [...document.querySelectorAll("#reports a")].find((link) => link.textContent === "summary.txt");
        return (await fetch(a.href)).text();
      });
      assert.match(summary, /Failed/);
      await card(page, 2).locator(".socket").click();
      await page.locator("#pane", { hasText: "unit SN-2 in socket 2" }).waitFor();
      assert.doesNotMatch(await page.locator("#pane").textContent(), /socket 3/);
      await page.waitForFunction(() => {
        const label = [...document.querySelectorAll(".row")].find((r) => r.textContent.includes("Check the unit"))?.children[1];
        return label && getComputedStyle(label).backgroundColor === "rgb(0, 191, 0)";
      });
      assert.equal(await rowBack(), "rgb(0, 191, 0)");
      await failedRow().click();
      await page.locator("#measures td.num", { hasText: "20" }).waitFor();
      assert.equal(await measureRow.count(), 1);
    });
  });

  test("a card's serial, its own Run and Cancel, and its own questions; the header's Run takes the sockets with a serial", async () => {
    const suite = (dir) => writeSuite(dir, "Ask", {
      variables: `<Local name="lit" type="LONG" value="7"/><Local name="i" type="LONG" value="0"/>`,
      body: `<Group name="Lamp"><BooleanPopup variable="lit" text="Is the lamp lit?"/>${fn("PassIf", "Lamp lit", param("lit", "lit"))}</Group>
             <Group name="Soak" iterator="i" from="0" to="199">${fn("Slow", "Soak step", param("ms", "50"))}</Group>`,
    });
    await withUnits(suite, "2", async ({ page, console: c }) => {
      await page.locator(".card").nth(1).waitFor();
      await card(page, 2).locator(".card-state", { hasText: "Ready" }).waitFor();
      assert.ok(await page.locator("#run").isDisabled(), "no socket has a serial: the header's Run has nothing to start");
      const refused = async (r, status, message) => {
        assert.equal(r.status, status);
        assert.equal((await r.json()).message, message);
      };
      await refused(await c.post("/api/run", {}), 409, "no socket has a serial: type one into a card, or run one socket from its card");
      await refused(await c.post("/u/9/api/select", { row: 0 }), 404, "no socket 9: this console has sockets 1 to 2");
      await refused(await c.post("/api/cancel", { socket: 3 }), 404, "no socket 3: this console has sockets 1 to 2");
      // A socket's own stream and pane need the units console's token as everything else does.
      assert.equal((await fetch(c.origin + "/u/1/events")).status, 403);
      assert.equal((await fetch(c.origin + "/u/1/pane?from=0&to=10")).status, 403);

      // A serial that cannot be one is refused with why, and the field goes back to what it was.
      const serial2 = card(page, 2).locator(".serial");
      await serial2.fill("bad serial");
      await serial2.press("Enter");
      await page.locator("#notice", { hasText: "serial 'bad serial' refused" }).waitFor();
      await page.waitForFunction(() => document.querySelector('.card[data-socket="2"] .serial').value === "");
      await serial2.fill("LAMP-7");
      await serial2.press("Enter");
      await page.waitForFunction(() => !document.querySelector("#run").disabled);
      // One unit is in one socket at a time.
      const serial1 = card(page, 1).locator(".serial");
      await serial1.fill("LAMP-7");
      await serial1.press("Enter");
      await page.locator("#notice", { hasText: "serial 'LAMP-7' is socket 2's already" }).waitFor();

      // The header's Run starts socket 2 alone: socket 1 has no serial.
      await page.locator("#run").click();
      const question = card(page, 2).locator(".card-dialog.shown", { hasText: "Is the lamp lit?" });
      await question.waitFor({ timeout: 30000 });
      assert.match(await question.locator(".title").textContent(), /^Question from Lamp\/lit$/);
      assert.equal(await card(page, 1).locator(".card-dialog.shown").count(), 0);
      assert.equal(await card(page, 1).getAttribute("data-result"), "");
      assert.equal(await page.locator("dialog[open]").count(), 0, "a unit's question opens no modal dialog over the others");

      // Socket 1's own Run starts it without a serial while socket 2 still waits for its answer.
      await card(page, 1).getByRole("button", { name: "Run" }).click();
      const question1 = card(page, 1).locator(".card-dialog.shown", { hasText: "Is the lamp lit?" });
      await question1.waitFor({ timeout: 30000 });
      await screenshot(page, "console-units-questions");
      await question.getByRole("button", { name: "Yes" }).click();
      await card(page, 2).locator(".card-step", { hasText: "Soak/Soak step" }).waitFor({ timeout: 30000 });
      assert.ok(await question1.isVisible(), "socket 1's question waits for its own answer");
      await question1.getByRole("button", { name: "No" }).click();
      await card(page, 1).locator(".card-step", { hasText: "Soak/Soak step" }).waitFor({ timeout: 30000 });

      // Cancel on a card cancels that socket alone; the header's Cancel the rest.
      await card(page, 2).getByRole("button", { name: "Cancel" }).click();
      assert.equal(await finishCard(page, 2), "cancelled");
      assert.equal(await card(page, 1).getAttribute("data-result"), "running");
      await page.locator("#cancel").click();
      assert.equal(await finishCard(page, 1), "cancelled");
      // Socket 1 answered No: its lamp step failed before the cancel.
      assert.match(await card(page, 1).locator(".card-counts").textContent(), / 1 failed, /);
      assert.match(await card(page, 2).locator(".card-counts").textContent(), /^[1-9]\d* passed, 0 with warnings, 0 failed, /);
    });
  });

  test("Ctrl-C ends the units console: every socket's console cancels its run, runs its exit group and writes its reports", async () => {
    const dir = tempDir();
    const suite = writeSuite(dir, "Soak", {
      variables: `<Local name="i" type="LONG" value="0"/>`,
      body: `<Group name="Soak" iterator="i" from="0" to="400">${fn("Slow", "Soak step", param("ms", "50"))}</Group>`,
      exit: fn("Pass", "Power off", param("v", "1"), "Action"),
    });
    const c = await startConsole(suite, { dir, args: ["--units", "A-1,A-2"] });
    const page = await openPage(browser, c.url);
    try {
      await card(page, 2).locator(".card-state", { hasText: "Ready" }).waitFor();
      await page.locator("#run").click();
      for (const n of [1, 2]) await card(page, n).locator(".card-step", { hasText: "Soak/Soak step" }).waitFor({ timeout: 30000 });
      c.proc.kill("SIGINT");
      const killer = setTimeout(() => c.proc.kill("SIGKILL"), 30000);
      const end = await c.exited;
      clearTimeout(killer);
      assert.equal(end.code, 0, "the units console ended badly:\n" + c.stderr());
      const logs = join(dir, "logs");
      const folders = readdirSync(logs).filter((f) => existsSync(join(logs, f, "summary.txt")));
      assert.equal(folders.length, 2, "a run folder per unit: " + readdirSync(logs));
      const serials = [];
      for (const folder of folders) {
        const summary = readFileSync(join(logs, folder, "summary.txt"), "utf8");
        assert.match(summary, /^Aborted by user: yes$/m);
        serials.push(/^Serial: (.*)$/m.exec(summary)?.[1]);
        assert.match(readFileSync(join(logs, folder, "run.log"), "utf8"), /Power off/, "the exit group ran");
      }
      assert.deepEqual(serials.sort(), ["A-1", "A-2"]);
    } finally {
      await page.context().close();
      await c.stop();
    }
  });

  test("a socket's console that dies costs that socket alone: its card says how it ended, the others run on", async () => {
    const suite = (dir) => writeSuite(dir, "Board", {
      body: `<Group name="Board">${fn("Slow", "Warm up", param("ms", "100"))}${fn("FailInSocket", "Check the unit", param("socket", "9"))}</Group>`,
    });
    await withUnits(suite, "K-1,K-2", async ({ page, console: c }) => {
      await card(page, 2).locator(".card-state", { hasText: "Ready" }).waitFor();
      // The units console's children, each found by its --socket.
      const children = readFileSync(`/proc/${c.proc.pid}/task/${c.proc.pid}/children`, "utf8").trim().split(/\s+/).map(Number);
      const socketOf = (pid) => { const a = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0"); return a[a.indexOf("--socket") + 1]; };
      assert.deepEqual(children.map(socketOf).sort(), ["1", "2"]);
      process.kill(children.find((pid) => socketOf(pid) === "1"), "SIGKILL");
      await waitCard(page, 1, "ended");
      assert.equal(await card(page, 1).locator(".card-state").textContent(), "Its console ended: SIGKILL (Killed)");
      assert.ok(await card(page, 1).getByRole("button", { name: "Run" }).isDisabled());
      await page.locator("#run").click();
      await okOnCard(page, 2, "Passed");
      await waitCard(page, 2, "passed");
      assert.equal(await card(page, 2).locator(".card-counts").textContent(), "2 passed, 0 with warnings, 0 failed, 0 aborted");
      // A page's requests for the socket that is gone are answered, not left hanging.
      const r = await c.post("/u/1/api/select", { row: 0 });
      assert.equal(r.status, 502);
      assert.equal((await r.json()).message, "socket 1's console does not answer");
    });
  });

  test("each socket's console ends when the units console is killed", async () => {
    const dir = tempDir();
    const c = await startConsole(writeSuite(dir, "Board", { body: `<Group name="Board">${fn("Pass", "One")}</Group>` }),
                                 { dir, args: ["--units", "2"] });
    const children = readFileSync(`/proc/${c.proc.pid}/task/${c.proc.pid}/children`, "utf8").trim().split(/\s+/).map(Number);
    assert.equal(children.length, 2);
    c.proc.kill("SIGKILL");
    await c.exited;
    const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };
    for (let i = 0; i < 300 && children.some(alive); i++) await new Promise((r) => setTimeout(r, 50));
    const survivors = children.filter(alive);
    for (const pid of survivors) process.kill(pid, "SIGKILL"); // a fault found is not left running
    await c.stop();
    assert.deepEqual(survivors, [], "a socket's console outlived the units console");
  });
});
