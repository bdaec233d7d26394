// What the browser rows share: q7sim on its socket line, the relay of a
// page's stand-in port to it, a new page with the stand-in in place, and
// the checks.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, "../..");

// ---- q7sim on its socket line ----

export function startSim(build, args, dir) {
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
export function frame(type, payload = Buffer.alloc(0)) {
  const head = Buffer.from([type.charCodeAt(0), payload.length >> 8, payload.length & 0xff]);
  return Buffer.concat([head, payload]);
}
export const FRAME_MAX_BYTES = 4096;
// A write to a real port returns once the system's buffer has taken it;
// a USB serial driver holds about this much ahead of the wire.
export const DRIVER_BUFFER_BYTES = 4096;

// One page's port, relayed: the stand-in's requests become frames on one
// connection to q7sim, q7sim's bytes go to the page in order, and the
// connection's end is the device lost.
export class Relay {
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

const standInSource = fs.readFileSync(path.join(here, "serial_stand_in.js"), "utf8");
export const STAND_IN_DEFAULTS = { present: true, usbVendorId: 0x0403, usbProductId: 0x6001, chooser: "one", openFails: false };

// A new page with the stand-in in place and its port relayed to sim.
export async function openPage(ctx, sim, standIn = {}) {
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

export function hex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ");
}

export function check(condition, what) {
  if (!condition) throw new Error(what);
}
