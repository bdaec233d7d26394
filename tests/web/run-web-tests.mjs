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
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { REHEARSAL_ROWS } from "./rehearsal_rows.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");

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

// ---- q7sim on its socket line ----

function startSim(build, args, dir) {
  const linkFile = path.join(dir, "link");
  const child = spawn(path.join(build, "q7sim"),
    ["--listen", "127.0.0.1:0", "--link-file", linkFile, "--trace", path.join(dir, "trace"), ...args],
    { stdio: ["ignore", "pipe", "pipe"] });
  let out = "", err = "";
  child.stdout.on("data", (d) => { out += d; });
  child.stderr.on("data", (d) => { err += d; });
  const ended = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal, err })));
  const address = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`q7sim printed no address: ${err}`)), 5000);
    const look = () => {
      const nl = out.indexOf("\n");
      if (nl < 0) return;
      clearTimeout(timer);
      child.stdout.off("data", look);
      resolve(out.slice(0, nl));
    };
    child.stdout.on("data", look);
    child.on("exit", () => reject(new Error(`q7sim ended: ${err}`)));
  });
  return {
    child, address, ended, dir,
    trace: () => fs.readFileSync(path.join(dir, "trace"), "utf8"),
    stop: () => { if (child.exitCode === null) child.kill("SIGTERM"); return ended; },
  };
}

// The frames of sim/socket_frames.h.
function frame(type, payload = Buffer.alloc(0)) {
  const head = Buffer.from([type.charCodeAt(0), payload.length >> 8, payload.length & 0xff]);
  return Buffer.concat([head, payload]);
}
const FRAME_MAX_BYTES = 4096;
// A write to a real port returns once the system's buffer has taken it;
// a USB serial driver holds about this much ahead of the wire.
const DRIVER_BUFFER_BYTES = 4096;

// One page's port, relayed: the stand-in's requests become frames on one
// connection to q7sim, q7sim's bytes go to the page in order, and the
// connection's end is the device lost.
class Relay {
  constructor(page, address) {
    this.page = page;
    this.address = address;
    this.socket = null;
    this.toPage = Promise.resolve();
    this.pending = Buffer.alloc(0);
    this.received = [];
    this.lost = false;
    this.wireFreeAt = 0; // ms: when the bytes written so far are all on the wire
    this.byteMs = 0;
  }

  // How long the page's write waits: until what it leaves in the driver's
  // buffer fits there, at the port's rate.
  writeWaitMs(count) {
    const now = performance.now();
    this.wireFreeAt = Math.max(now, this.wireFreeAt) + count * this.byteMs;
    return Math.max(0, this.wireFreeAt - DRIVER_BUFFER_BYTES * this.byteMs - now);
  }

  connect() {
    if (this.socket) return Promise.resolve(true);
    const [host, port] = [this.address.slice(0, this.address.lastIndexOf(":")), Number(this.address.slice(this.address.lastIndexOf(":") + 1))];
    return new Promise((resolve) => {
      const s = net.connect({ host, port }, () => { s.setNoDelay(true); this.socket = s; resolve(true); });
      s.on("data", (d) => this.fromSim(d));
      s.on("error", () => resolve(false));
      s.on("close", () => {
        if (this.socket === s && !this.closing) this.loseDevice();
        this.socket = null;
      });
    });
  }

  fromSim(data) {
    this.pending = Buffer.concat([this.pending, data]);
    while (this.pending.length >= 3) {
      const length = this.pending[1] << 8 | this.pending[2];
      if (this.pending.length < 3 + length) break;
      const type = String.fromCharCode(this.pending[0]);
      const payload = this.pending.subarray(3, 3 + length);
      this.pending = this.pending.subarray(3 + length);
      if (type !== "B") throw new Error(`q7sim sent a frame of type ${type}`);
      this.received.push(...payload);
      const b64 = Buffer.from(payload).toString("base64");
      this.toPage = this.toPage.then(() => this.page.evaluate((b) => window.__serialStandIn.deliver(b), b64)).catch(() => {});
    }
  }

  loseDevice() {
    if (this.lost) return;
    this.lost = true;
    this.toPage = this.toPage.then(() => this.page.evaluate(() => window.__serialStandIn.lose())).catch(() => {});
  }

  // What the stand-in asks (window.__standInHost).
  async request(r) {
    switch (r.op) {
      case "open": {
        if (this.lost || !(await this.connect())) return { ok: false };
        const p = Buffer.alloc(7);
        p.writeUInt32BE(r.baudRate, 0);
        p[4] = r.dataBits; p[5] = r.stopBits; p[6] = r.parity.charCodeAt(0);
        this.socket.write(frame("O", p));
        this.byteMs = (1 + r.dataBits + (r.parity === "N" ? 0 : 1) + r.stopBits) * 1000 / r.baudRate;
        return { ok: true };
      }
      case "write": {
        const bytes = Buffer.from(r.base64, "base64");
        for (let at = 0; at < bytes.length; at += FRAME_MAX_BYTES)
          this.socket?.write(frame("B", bytes.subarray(at, at + FRAME_MAX_BYTES)));
        const wait = this.writeWaitMs(bytes.length);
        if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
        return { ok: true };
      }
      case "close":
        this.socket?.write(frame("C"));
        return { ok: true };
      case "signals":
        this.socket?.write(frame("S", Buffer.from([(r.dtr ? 1 : 0) | (r.rts ? 2 : 0) | (r.brk ? 4 : 0)])));
        return { ok: true };
      default:
        throw new Error(`the stand-in asked for ${r.op}`);
    }
  }

  end() {
    this.closing = true;
    this.socket?.destroy();
  }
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

const standInSource = fs.readFileSync(path.join(here, "serial_stand_in.js"), "utf8");
const STAND_IN_DEFAULTS = { present: true, usbVendorId: 0x0403, usbProductId: 0x6001, chooser: "one", openFails: false };

// A new page with the stand-in in place and its port relayed to sim.
async function openPage(ctx, sim, standIn = {}) {
  const page = await ctx.browser.newPage();
  const messages = [];
  page.on("console", (m) => messages.push(m.text()));
  page.on("pageerror", (e) => messages.push(`page error: ${e.message}`));
  const relay = new Relay(page, sim ? await sim.address : "127.0.0.1:0");
  await page.exposeFunction("__standInHost", (r) => relay.request(r));
  const config = { ...STAND_IN_DEFAULTS, ...standIn };
  await page.evaluateOnNewDocument(`${standInSource}\ninstallSerialStandIn(${JSON.stringify(config)});`);
  return { page, relay, messages };
}

function hex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ");
}

function check(condition, what) {
  if (!condition) throw new Error(what);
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
