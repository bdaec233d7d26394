#!/usr/bin/env node
// The page's load against native dumputil's, in the same run, on equal
// lines: the largest image (524 287 bytes) at /B4, the page through the
// stand-in port relayed to q7sim on its socket line, native dumputil on a
// pseudo-terminal whose q7sim holds each byte to a wire's pace
// (--line-time), as the socket line does. Prints both times and their
// ratio, the site's size, the worker's busy share of the load as V8's
// sampling profiler sees it (Profiler domain on the worker's target: the
// samples not idle), and the CPU time Chromium reports for its processes
// during the page's load (SystemInfo.getProcessInfo).
//
// Usage: node bench/web_load.mjs BUILD_DIR [--size BYTES] [--runs N]
// (make bench-web; scripts/ensure-tools web-test installs the browser).
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { root } from "../tests/web/harness.mjs";
import { makeImage, nativeLoad, pageLoad } from "../tests/web/page_rows.mjs";

const argv = process.argv.slice(2);
const build = path.resolve(argv[0] || "build");
const option = (name, fallback) => (argv.includes(name) ? Number(argv[argv.indexOf(name) + 1]) : fallback);
const size = option("--size", 524287);
const runs = option("--runs", 1);
const site = path.join(root, "build-web/site");

function serveSite() {
  const server = http.createServer((req, res) => {
    let rel = new URL(req.url, "http://127.0.0.1").pathname;
    if (rel.endsWith("/")) rel += "index.html";
    const file = path.resolve(site, "." + rel);
    if (!file.startsWith(site + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    const type = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" }[path.extname(file)];
    res.writeHead(200, { "Content-Type": type || "application/octet-stream" });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function siteBytes() {
  return fs.readdirSync(site).reduce((sum, name) => sum + fs.statSync(path.join(site, name)).size, 0);
}

async function cpuSeconds(cdp) {
  const { processInfo } = await cdp.send("SystemInfo.getProcessInfo");
  const byType = {};
  for (const p of processInfo) byType[p.type] = (byType[p.type] || 0) + p.cpuTime;
  return byType;
}

const puppeteer = createRequire(path.join(root, "build-tools/npm/"))("puppeteer-core");
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "dumputil-bench-web."));
const server = await serveSite();
const args = ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args, userDataDir: path.join(tmp, "profile") });
const cdp = await browser.target().createCDPSession();
const ctx = { build, tmp, origin: `http://127.0.0.1:${server.address().port}`, browser, note: () => {} };
const image = makeImage(ctx, tmp, { kind: "PRESET", size });
console.log(`chromium ${await browser.version()}; image ${size} bytes at /B4; site ${siteBytes()} bytes in all`);
let failed = false;
try {
  for (let run = 1; run <= runs; ++run) {
    const native = await nativeLoad(ctx, { image, args: ["/B4"], lineTime: true });
    const page = await pageLoad(ctx, { image, rate: 4, answer: "yes", timeoutMs: 600000, sample: () => cpuSeconds(cdp), profileWorker: true });
    const [before, after] = [page.sampleBefore, page.sampleAfter];
    const intact = page.report?.intact && native.report?.intact;
    failed ||= !intact;
    const share = Object.keys(after).map((type) => `${type} ${(100 * (after[type] - (before[type] || 0)) / (page.ms / 1000)).toFixed(1)} %`);
    console.log(`run ${run}: page ${(page.ms / 1000).toFixed(2)} s, native ${(native.ms / 1000).toFixed(2)} s, ratio ${(page.ms / native.ms).toFixed(3)}` +
      `${intact ? "" : " (NOT intact)"}; the worker busy ${(100 * page.workerShare).toFixed(1)} % of the load (V8's profiler); ` +
      `CPU of Chromium's processes during it: ${share.join(", ")}`);
  }
} finally {
  await browser.close();
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
