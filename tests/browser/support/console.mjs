// Starts `ztsuite console` on a suite written to a temporary folder, and talks to it as a page would.
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const NS = "http://schemas.ztsuite.org/2026/ZTTestSuiteSchema.xsd";

export function binary() {
  const bin = process.env.ZTSUITE_BIN;
  if (!bin) throw new Error("ZTSUITE_BIN names the ztsuite program (ctest sets it)");
  return bin;
}

// The fixture library the suites call (tests/browser/lib), by its absolute path.
export function fixtureLibrary() {
  const dir = process.env.ZTSUITE_TEST_LIB_DIR;
  if (!dir) throw new Error("ZTSUITE_TEST_LIB_DIR names the folder of the test libraries (ctest sets it)");
  return join(dir, "libzt_console_fixture.so");
}

export function tempDir() {
  return mkdtempSync(join(tmpdir(), "zt-console-"));
}

// A suite document around body (the elements after Variables), calling the fixture library.
export function writeSuite(dir, name, { variables = "", init = "", body = "", exit = "", dll } = {}) {
  const file = join(dir, name + ".xml");
  writeFileSync(file, `<?xml version="1.0" encoding="UTF-8"?>
<TestSuite xmlns="${NS}" name="${name}" dll="${dll ?? fixtureLibrary()}">
  <Variables>${variables}</Variables>
  <InitGroup>${init}</InitGroup>
${body}
  <ExitGroup>${exit}</ExitGroup>
</TestSuite>
`);
  return file;
}

export const param = (name, value, passed = "byVal", type = "LONG") =>
  `<Parameter name="${name}" type="${type}" passed="${passed}" value="${value}"/>`;
// A function step; without params it gets the one value the fixture library's functions take.
export const fn = (name, label, params = param("v", "1"), type = "PassFailTest") =>
  `<Function name="${name}" type="${type}" label="${label}">${params}</Function>`;


// Starts the console; resolves once it has printed its address. Every console gets its own lock file
// and logs folder, so runs elsewhere on the machine never refuse it.
export function startConsole(suite, { args = [], dir = tempDir() } = {}) {
  const proc = spawn(binary(), ["console", suite, "--no-browser", "--logs", join(dir, "logs"), ...args], {
    env: { ...process.env, ZTSUITE_LOCK_FILE: join(dir, "ztsuite.lock") },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stdout = "", stderr = "";
  proc.stderr.on("data", (d) => { stderr += d; });
  const exited = new Promise((resolve) => proc.on("exit", (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the console printed no address:\n" + stdout + stderr)), 15000);
    proc.stdout.on("data", (d) => {
      stdout += d;
      const m = /ztsuite console: (http:\/\/\S+)/.exec(stdout);
      if (m && !proc.started) {
        proc.started = true;
        clearTimeout(timer);
        const url = new URL(m[1]);
        resolve({
          url: m[1], origin: url.origin, token: url.searchParams.get("token"), dir, proc, exited,
          stderr: () => stderr,
          // Ends it as the Quit button does and checks that it ended cleanly (a sanitizer report
          // would make the status non-zero).
          async stop() {
            if (proc.exitCode === null) {
              try { await this.post("/api/quit", {}); } catch { /* already going */ }
            }
            const killer = setTimeout(() => proc.kill("SIGKILL"), 10000);
            const end = await exited;
            clearTimeout(killer);
            rmSync(dir, { recursive: true, force: true });
            return end;
          },
          post(path, body, headers = {}) {
            return fetch(this.origin + path, {
              method: "POST",
              headers: { "Content-Type": "application/json", "X-ZTSuite-Token": this.token, ...headers },
              body: JSON.stringify(body),
            });
          },
        });
      }
    });
    proc.on("exit", () => {
      if (!proc.started) reject(new Error("the console ended before it printed its address:\n" + stdout + stderr));
    });
  });
}
