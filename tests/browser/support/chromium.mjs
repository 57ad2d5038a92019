// Finding Debian's chromium, without loading anything else (the runner checks for it first).
import { existsSync } from "node:fs";
import { delimiter, join } from "node:path";

// The browser: $CHROMIUM, else chromium (or chromium-browser) found on PATH.
export function findChromium() {
  if (process.env.CHROMIUM) return existsSync(process.env.CHROMIUM) ? process.env.CHROMIUM : null;
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = join(dir, name);
      if (dir && existsSync(candidate)) return candidate;
    }
  }
  return null;
}
