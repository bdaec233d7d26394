#!/usr/bin/env node
// The browser tests: Debian's chromium, headless, driven by puppeteer-core,
// with a stand-in navigator.serial (serial_stand_in.js) whose one port is
// relayed to the real q7sim on its socket line (sim/README.md). The runner
// serves the pages itself from 127.0.0.1: the site (build-web/site) at /,
// and the test's own pages (pages/, never part of the site) at /__test__/.
//
// Usage: node tests/web/run-web-tests.mjs BUILD_DIR [--site DIR] [--only TEXT]
//        [--screenshot PNG]
// Each row prints "ok" or "FAIL" with its time; the exit code is 0 when
// every row passed. scripts/ensure-tools web-test installs what it needs.
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { check, DRIVER_BUFFER_BYTES, hex, here, openPage, root, startSim } from "./harness.mjs";
import { PAGE_ROWS } from "./page_rows.mjs";
import { REHEARSAL_ROWS } from "./rehearsal_rows.mjs";

function parseArgs(argv) {
  const args = { build: null, site: path.join(root, "build-web/site"), only: null, screenshot: null };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === "--site") args.site = path.resolve(argv[++i]);
    else if (argv[i] === "--only") args.only = argv[++i];
    else if (argv[i] === "--screenshot") args.screenshot = path.resolve(argv[++i]);
    else if (!args.build) args.build = path.resolve(argv[i]);
    else throw new Error(`unknown argument: ${argv[i]}`);
  }
  if (!args.build) throw new Error("usage: run-web-tests.mjs BUILD_DIR [--site DIR] [--only TEXT]");
  return args;
}

function findOnPath(names) {
  for (const dir of (process.env.PATH || "").split(":")) {
    for (const name of names) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {}
    }
  }
  return null;
}

// ---- the site, served from 127.0.0.1 ----

const TYPES = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8",
  ".json": "application/json", ".wasm": "application/wasm", ".png": "image/png",
  ".svg": "image/svg+xml", ".ico": "image/x-icon", ".txt": "text/plain; charset=utf-8",
};

function serve(mounts) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    let file = null;
    for (const [prefix, dir] of mounts) {
      if (!url.pathname.startsWith(prefix)) continue;
      let rel = decodeURIComponent(url.pathname.slice(prefix.length));
      if (rel === "" || rel.endsWith("/")) rel += "index.html";
      const p = path.resolve(dir, rel);
      if (p.startsWith(path.resolve(dir) + path.sep)) file = p;
      break;
    }
    if ((req.method !== "GET" && req.method !== "HEAD") || !file || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("not found\n");
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] || "application/octet-stream", "Cache-Control": "no-store" });
    if (req.method === "HEAD") res.end();
    else fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}
// ---- the browser ----

async function launch(puppeteer, userDataDir) {
  const executablePath = findOnPath(["chromium", "chromium-browser"]);
  if (!executablePath) throw new Error("no chromium on PATH: scripts/ensure-tools web-test installs it");
  const args = ["--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--no-first-run", "--disable-quic", `--user-data-dir=${userDataDir}`];
  // Chromium's sandbox cannot start as root; as anyone else it stays on.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return puppeteer.launch({ executablePath, headless: true, args, userDataDir });
}

// ---- the rows ----

const VERSIONS_REPLY = "F0 42 30 4C 40 01 02 00 01 00 00 00 00 05 01 F7";

// The test page's exchange: open at rate, ask for the versions, read the
// reply; each row with the q7sim it needs and what must come of it.
const EXCHANGE_ROWS = [
  { name: "a version request at 38400 is answered", rate: 38400, sim: [], reply: VERSIONS_REPLY, traceHas: "host>sim F0 @38400\n" },
  { name: "at 28800 with the instrument there, it is answered", rate: 28800, sim: ["--rate", "28800"], reply: VERSIONS_REPLY, traceHas: "host>sim F0 @28800\n" },
  { name: "at 115200 the instrument at 38400 does not hear it", rate: 115200, sim: [], reply: "", traceHas: "host>sim F0 @115200 unheard" },
  { name: "the line closed by the instrument is the device lost", rate: 38400, sim: ["--hangup-at-request", "version"], reply: "", lost: true, traceHas: "instrument closes the line" },
];

async function exchangeRow(ctx, row) {
  const sim = startSim(ctx.build, [...row.sim, "--grace-ms", "200"], fs.mkdtempSync(path.join(ctx.tmp, "sim-")));
  const { page, relay, messages } = await openPage(ctx, sim);
  try {
    await page.goto(`${ctx.origin}/__test__/exchange.html?rate=${row.rate}&expect=16`);
    await page.click("[data-test=connect]");
    await page.waitForSelector("[data-test-state=done]", { timeout: 10000 });
    const result = JSON.parse(await page.$eval("[data-test=result]", (e) => e.textContent));
    check(result.reply === row.reply, `the page read "${result.reply}", not "${row.reply}" (${messages.join("; ")})`);
    check(hex(relay.received) === row.reply, `q7sim sent "${hex(relay.received)}"`);
    if (row.lost) {
      check(result.error === "NetworkError", `the read ended with ${result.error}, not NetworkError`);
      check(result.disconnected, "no disconnect event");
    } else {
      check(result.error === null, `the page saw ${result.error}`);
      check(result.signals === "set", `setSignals: ${result.signals}`);
    }
  } finally {
    relay.end();
    await page.close();
    await sim.stop();
  }
  check(sim.trace().includes(row.traceHas), `q7sim's trace lacks "${row.traceHas}":\n${sim.trace()}`);
  if (!row.lost) check(sim.trace().includes("# host set DTR on, RTS on"), "the trace lacks the lines set");
}

// A long write reaches q7sim whole and no faster than the line carries it,
// and the page's writes wait, as on a real port, for the driver's buffer;
// a request on the reopened port is answered after the last of its bytes.
async function bulkRow(ctx) {
  const count = 40000, rate = 115200;
  const sim = startSim(ctx.build, ["--grace-ms", "200"], fs.mkdtempSync(path.join(ctx.tmp, "sim-")));
  const { page, relay, messages } = await openPage(ctx, sim);
  let result;
  try {
    await page.goto(`${ctx.origin}/__test__/exchange.html?rate=${rate}&bulk=${count}&expect=16`);
    await page.click("[data-test=connect]");
    await page.waitForSelector("[data-test-state=done]", { timeout: 30000 });
    result = JSON.parse(await page.$eval("[data-test=result]", (e) => e.textContent));
    check(result.writeMs !== undefined && result.reply === VERSIONS_REPLY,
      `the page: ${JSON.stringify(result)} (${messages.join("; ")})`);
  } finally {
    relay.end();
    await page.close();
    await sim.stop();
  }
  const lines = sim.trace().split("\n").filter((l) => l.includes("host>sim") && l.includes("@115200"));
  check(lines.length === count, `q7sim heard ${lines.length} bytes, not ${count}`);
  const wire = (count - 1) * 10 * 1000 / rate;
  const span = parseFloat(lines[count - 1]) - parseFloat(lines[0]);
  check(span >= wire * 0.999, `the bytes came in ${span} ms, faster than the line's ${wire} ms`);
  const least = (count - DRIVER_BUFFER_BYTES - 240) * 10 * 1000 / rate;
  check(result.writeMs >= least, `the writes took ${result.writeMs} ms, less than ${least} ms`);
  ctx.note(`40000 bytes at 115200: on the wire in ${span.toFixed(0)} ms (line ${wire.toFixed(0)} ms), the page's writes ${result.writeMs.toFixed(0)} ms`);
}

// The stand-in's rules, each checked in the page against what the API does.
const RULES = {
  "no gesture": "SecurityError",
  "chooser": "port",
  "info": "1027:24577",
  "granted": "1",
  "open": "ok",
  "open again": "InvalidStateError",
  "close with a reader": "TypeError",
  "still open": "ok",
  "write": "ok",
  "close": "ok",
  "readable when closed": "null",
  "close again": "InvalidStateError",
  "bad baud rate": "TypeError",
  "bad flow control": "TypeError",
  "reopen": "ok",
  "lost: read": "NetworkError",
  "lost: write": "NetworkError",
  "lost: event": "disconnect",
  "lost: readable": "null",
  "lost: granted": "0",
};

async function rulesRow(ctx) {
  const sim = startSim(ctx.build, ["--grace-ms", "200"], fs.mkdtempSync(path.join(ctx.tmp, "sim-")));
  const { page, relay, messages } = await openPage(ctx, sim);
  try {
    await page.goto(`${ctx.origin}/__test__/rules.html`);
    await page.click("[data-test=connect]");
    await page.waitForSelector("[data-test-state=done]", { timeout: 10000 });
    const got = JSON.parse(await page.$eval("[data-test=result]", (e) => e.textContent));
    const wrong = Object.keys(RULES).filter((k) => got[k] !== RULES[k]).map((k) => `${k}: ${got[k]}, not ${RULES[k]}`);
    check(wrong.length === 0, `${wrong.join("; ")} (${messages.join("; ")})`);
  } finally {
    relay.end();
    await page.close();
    await sim.stop();
  }
}

// A chooser with no port in it, and a browser without the API.
async function absentRow(ctx) {
  for (const [standIn, want] of [[{ chooser: "none" }, "NotFoundError"], [{ present: false }, "absent"]]) {
    const { page, messages } = await openPage(ctx, null, standIn);
    try {
      await page.goto(`${ctx.origin}/__test__/rules.html?only=chooser`);
      await page.click("[data-test=connect]");
      await page.waitForSelector("[data-test-state=done]", { timeout: 10000 });
      const got = JSON.parse(await page.$eval("[data-test=result]", (e) => e.textContent));
      check(got.chooser === want, `${JSON.stringify(standIn)}: ${got.chooser}, not ${want} (${messages.join("; ")})`);
    } finally {
      await page.close();
    }
  }
}

const ROWS = [
  ...EXCHANGE_ROWS.map((row) => ({ name: `exchange: ${row.name}`, run: (ctx) => exchangeRow(ctx, row) })),
  { name: "relay: 40000 bytes at 115200 reach q7sim whole, at the line's pace", run: bulkRow },
  { name: "stand-in: the port keeps the Web Serial API's rules", run: rulesRow },
  { name: "stand-in: an empty chooser, and no Web Serial at all", run: absentRow },
  ...PAGE_ROWS,
  ...REHEARSAL_ROWS,
];

// ---- main ----

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const tools = path.join(root, "build-tools/npm/");
  let puppeteer;
  try {
    puppeteer = createRequire(tools)("puppeteer-core");
  } catch {
    throw new Error(`no puppeteer-core in ${tools}: scripts/ensure-tools web-test installs it`);
  }
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "dumputil-web."));
  const mounts = [["/__test__/", path.join(here, "pages")], ["/", args.site]];
  const server = await serve(mounts);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const started = Date.now();
  const browser = await launch(puppeteer, path.join(tmp, "profile"));
  console.log(`chromium ${await browser.version()} started in ${Date.now() - started} ms`);
  const notes = [];
  // screenshot: where the rehearsal's load also leaves its picture of the page.
  const ctx = { build: args.build, tmp, origin, browser, screenshot: args.screenshot, note: (text) => notes.push(text) };
  let failed = 0;
  try {
    for (const row of ROWS) {
      if (args.only && !row.name.includes(args.only)) continue;
      const t0 = Date.now();
      try {
        await row.run(ctx);
        console.log(`ok    ${row.name} (${Date.now() - t0} ms)`);
        for (const text of notes.splice(0)) console.log(`      ${text}`);
      } catch (e) {
        ++failed;
        console.log(`FAIL  ${row.name} (${Date.now() - t0} ms)\n      ${String(e.message).split("\n").join("\n      ")}`);
      }
    }
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  console.log(failed ? `${failed} row(s) failed` : `all rows passed in ${Date.now() - started} ms`);
  return failed ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => { console.error(`run-web-tests: ${e.message}`); process.exit(1); });
