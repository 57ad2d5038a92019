// The addresses the console prints and the report links it serves before any run, as a client meets
// them on the console's port.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fn, startConsole, tempDir, writeSuite } from "./support/console.mjs";

const suiteIn = (dir) => writeSuite(dir, "addresses", { body: fn("Pass", "Step") });

test("before any run the report links say that no run has ended", async () => {
  const dir = tempDir();
  const c = await startConsole(suiteIn(dir), { dir });
  try {
    for (const name of ["report.xml", "summary.txt", "report.html"]) {
      const res = await fetch(`${c.origin}/report/${name}?token=${c.token}`);
      assert.equal(res.status, 404, name);
      assert.equal((await res.json()).message, `no run has ended yet: no ${name}`);
    }
  } finally {
    assert.equal((await c.stop()).code, 0);
  }
});

test("a console on another loopback address prints an address its own checks let in", async () => {
  const dir = tempDir();
  const c = await startConsole(suiteIn(dir), { dir, args: ["--listen", "127.0.0.2"] });
  try {
    assert.equal(new URL(c.url).hostname, "127.0.0.2");
    assert.equal((await fetch(c.url)).status, 200);
    assert.doesNotMatch(c.stderr(), /warning/);
  } finally {
    assert.equal((await c.stop()).code, 0);
  }
});

test("a console on every address warns that anyone who reaches it can drive the station", async () => {
  const dir = tempDir();
  const c = await startConsole(suiteIn(dir), { dir, args: ["--listen", "0.0.0.0"] });
  const url = new URL(c.url);
  const local = `http://127.0.0.1:${url.port}`;
  try {
    assert.notEqual(url.hostname, "0.0.0.0", "a browser cannot open " + c.url);
    // Standard error is read apart from the address on standard output: wait for it.
    for (let i = 0; i < 100 && !c.stderr().includes("warning"); i++) await new Promise((r) => setTimeout(r, 50));
    assert.match(c.stderr(), /warning: 0\.0\.0\.0 is not a loopback address: anyone who can reach port \d+ and read the address below can drive this station/);
    // The Host check is off: the page answers under the printed name, reached here over loopback so
    // that the test does not depend on how this machine resolves its own name.
    const { request } = await import("node:http");
    const status = await new Promise((resolve, reject) => {
      const req = request({ host: "127.0.0.1", port: url.port, path: url.pathname + url.search,
                            headers: { Host: url.host } }, (res) => { res.resume(); resolve(res.statusCode); });
      req.on("error", reject);
      req.end();
    });
    assert.equal(status, 200);
  } finally {
    await fetch(local + "/api/quit", { method: "POST", headers: { "X-ZTSuite-Token": c.token }, body: "{}" }).catch(() => {});
    assert.equal((await c.stop()).code, 0);
  }
});
