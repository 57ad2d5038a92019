// The console under slow and idle clients: while one client address holds many connections open, slow
// or idle, a page request from another is still answered at once. Attacks come from 127.0.0.2, the page
// request from 127.0.0.1 (both loopback, so the console's own address checks let both in).
import { test } from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import { fn, startConsole, tempDir, writeSuite } from "./support/console.mjs";

const ATTACKER = "127.0.0.2";

function connectFrom(localAddress, port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port, localAddress });
    socket.closedByServer = false;
    socket.on("error", () => {});
    socket.on("close", () => { socket.closedByServer = true; });
    socket.on("connect", () => resolve(socket));
    socket.on("error", () => resolve(null));
  });
}

// The page, as a browser asks for it, within the client's own 10 s.
async function askPage(consoleProc) {
  const started = performance.now();
  const res = await fetch(consoleProc.url, { signal: AbortSignal.timeout(10000) });
  await res.text();
  return { status: res.status, ms: performance.now() - started };
}

async function withConsole(body) {
  const dir = tempDir();
  const suite = writeSuite(dir, "clients", { body: fn("Pass", "Step") });
  const consoleProc = await startConsole(suite, { dir });
  try {
    await body(consoleProc, Number(new URL(consoleProc.origin).port));
  } finally {
    const end = await consoleProc.stop();
    assert.equal(end.code, 0, "the console ended badly:\n" + consoleProc.stderr());
  }
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

test("a page is served while 100 connections send their headers a byte a second", async () => {
  await withConsole(async (consoleProc, port) => {
    assert.equal((await askPage(consoleProc)).status, 200);
    const sockets = (await Promise.all(Array.from({ length: 100 }, () => connectFrom(ATTACKER, port)))).filter(Boolean);
    const request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + "a".repeat(64);
    let at = 0;
    const drip = setInterval(() => {
      for (const s of sockets) if (!s.destroyed) s.write(request[at % request.length]);
      at++;
    }, 1000);
    try {
      await pause(2500);
      const answer = await askPage(consoleProc);
      assert.equal(answer.status, 200);
    } finally {
      clearInterval(drip);
      for (const s of sockets) s.destroy();
    }
  });
});

test("a page is served while 2,000 idle connections are open from one address, most closed at once", async () => {
  await withConsole(async (consoleProc, port) => {
    const sockets = [];
    try {
      for (let batch = 0; batch < 20; batch++)
        sockets.push(...(await Promise.all(Array.from({ length: 100 }, () => connectFrom(ATTACKER, port)))));
      const open = sockets.filter(Boolean);
      await pause(500);
      const answer = await askPage(consoleProc);
      assert.equal(answer.status, 200);
      // One address holds a bounded number of connections; the others were closed as they came.
      const kept = open.filter((s) => !s.closedByServer).length;
      assert.ok(kept <= 64, `${kept} of ${open.length} idle connections from one address were kept`);
      assert.ok(open.length - kept >= Math.min(open.length, 2000) - 64);
    } finally {
      for (const s of sockets) s?.destroy();
    }
  });
});
