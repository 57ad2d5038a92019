// How long report.html takes to load in headless Chromium: for each file named, the milliseconds from
// navigation start to the moment the page marks itself ready ("zt-report-ready"; before the page had
// the mark, the end of its load event), the median of --reps loads in a fresh context each. Prints one
// JSON object, file -> {medianMs, ms: [...]}.
//
//   node bench/page/report_load.mjs [--reps N] FILE.html...
import { pathToFileURL } from "node:url";
import { launchBrowser } from "../../tests/browser/support/browser.mjs";

const args = process.argv.slice(2);
let reps = 5;
if (args[0] === "--reps") {
  reps = Number(args[1]);
  args.splice(0, 2);
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const browser = await launchBrowser();
const figures = {};
try {
  for (const file of args) {
    const ms = [];
    for (let i = 0; i < reps; i++) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const page = await context.newPage();
      await page.goto(pathToFileURL(file).href);
      await page.waitForSelector('body[data-ready="1"]', { timeout: 120000 });
      ms.push(await page.evaluate(() => {
        const mark = performance.getEntriesByName("zt-report-ready")[0];
        return mark ? mark.startTime : performance.getEntriesByType("navigation")[0].loadEventEnd;
      }));
      await context.close();
    }
    figures[file] = { medianMs: median(ms), ms: ms.map((v) => Math.round(v * 10) / 10) };
  }
} finally {
  await browser.close();
}
console.log(JSON.stringify(figures));
