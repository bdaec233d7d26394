// The site's own page, driven as a user drives it: the file picked, the
// options set, Connect, Load, the prompt's buttons; its port is the
// stand-in relayed to q7sim on its socket line. The same loads are run
// by native dumputil over a pseudo-terminal where a row compares them.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { check, openPage, startSim } from "./harness.mjs";

// The worker's output as the page received it, byte for byte: recorded
// before the page's own handler takes it (test code, never in the site).
const RECORD_OUTPUT = `(() => {
  window.__consoleBytes = [];
  window.__traceBytes = [];
  const PageWorker = window.Worker;
  window.Worker = class extends PageWorker {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (event) => {
        if (event.data && event.data.type === "output")
          window.__consoleBytes.push(...new Uint8Array(event.data.bytes));
        if (event.data && event.data.type === "trace")
          window.__traceBytes.push(...new Uint8Array(event.data.bytes));
      });
    }
  };
})();`;

const PROMPT = "Do you really want to load the file? 'y'=load.";

export function makeImage(ctx, dir, { kind = "PRESET", version = "1.05", size = 40000, name = `${kind}.BIN`, seed = 1 }) {
  const file = path.join(dir, name);
  execFileSync(path.join(ctx.build, "dumputil-file"), ["--make", kind, version, String(size), file, "--seed", String(seed)]);
  return file;
}

function simFiles(dir) {
  return { save: path.join(dir, "saved.bin"), report: path.join(dir, "report.json") };
}

function readReport(file) {
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")) : null;
}

// The part of a V8 CPU profile's time not spent idle.
function busyShare(profile) {
  const idle = new Set(profile.nodes.filter((n) => n.callFrame.functionName === "(idle)").map((n) => n.id));
  let busy = 0, all = 0;
  profile.samples.forEach((id, i) => {
    all += profile.timeDeltas[i];
    if (!idle.has(id)) busy += profile.timeDeltas[i];
  });
  return all > 0 ? busy / all : 0;
}

// Whether closing the tab asks first: a close that runs the page's
// beforeunload, its prompt declined (the tab stays) when it comes.
async function unloadPrompts(page) {
  let prompted = false;
  const onDialog = (dialog) => {
    if (dialog.type() === "beforeunload") prompted = true;
    dialog.dismiss().catch(() => {});
  };
  page.on("dialog", onDialog);
  try {
    if (page.isClosed()) return false;
    await page.close({ runBeforeUnload: true });
    for (let i = 0; i < 50 && !prompted && !page.isClosed(); ++i) await new Promise((r) => setTimeout(r, 20));
  } finally {
    page.off("dialog", onDialog);
  }
  return prompted;
}

// One load from the page. load: { image, rate (1..4), options {wait, restart,
// ipl, noVersionCheck, factory}, sim: [q7sim arguments], answer: "yes" |
// "no" | "key" | null, stopWhen: text on the console at which Stop is
// pressed, standIn, hidden: the tab behind another one for the load,
// sample: an async function called as Load is pressed and as the verdict
// comes, its results kept as sampleBefore and sampleAfter; profileWorker:
// the worker's busy share of the load kept as workerShare }.
export async function pageLoad(ctx, load) {
  const dir = fs.mkdtempSync(path.join(ctx.tmp, "page-"));
  const files = simFiles(dir);
  const sim = startSim(ctx.build, ["--grace-ms", "300", "--save", files.save, "--report", files.report, ...(load.sim || [])], dir);
  const { page, relay, messages } = await openPage(ctx, sim, load.standIn || {});
  let other = null;
  const result = { dir };
  try {
    await page.evaluateOnNewDocument(RECORD_OUTPUT);
    await page.goto(`${ctx.origin}/`);
    await page.waitForSelector("#tool:not([hidden])", { timeout: 5000 });
    await (await page.$("#file")).uploadFile(load.image);
    await page.waitForFunction(() => document.querySelector("#file-report").textContent !== "", { timeout: 5000 });
    result.fileReport = await page.$eval("#file-report", (e) => e.textContent);
    await page.select("#rate", String(load.rate || 2));
    const o = load.options || {};
    if (o.wait) await page.select("#wait", String(o.wait));
    for (const [key, id] of [["restart", "restart"], ["ipl", "ipl"], ["noVersionCheck", "no-version-check"], ["factory", "factory"], ["trace", "trace"]])
      if (o[key]) await page.click(`#${id}`);
    result.commandLine = await page.$eval("#command-line", (e) => e.textContent);
    await page.click("#connect");
    await page.waitForFunction(() => document.querySelector("#port-name").textContent !== "No port chosen.", { timeout: 5000 });
    result.portName = await page.$eval("#port-name", (e) => e.textContent);
    if (load.hidden) {
      other = await ctx.browser.newPage();
      await other.goto("about:blank");
      await other.bringToFront();
      result.hiddenState = await page.evaluate(() => document.visibilityState);
    }
    // A benchmark's sample of the browser's processes, taken while the page lives.
    if (load.sample) result.sampleBefore = await load.sample();
    // The worker the run takes, made while the page was idle, profiled by
    // V8's sampler until the load's last packet goes (the page ends the
    // worker with the run).
    let workerProfile = null;
    if (load.profileWorker) {
      const worker = page.workers().find((w) => w.url().endsWith("/worker.js"));
      check(worker, "no idle worker to profile");
      workerProfile = worker.client;
      await workerProfile.send("Profiler.enable");
      await workerProfile.send("Profiler.setSamplingInterval", { interval: 1000 });
      await workerProfile.send("Profiler.start");
    }
    const t0 = performance.now();
    await page.$eval("#start", (e) => e.click());
    const consoleHas = (text, timeout) => page.waitForFunction((t) => document.querySelector("#console").textContent.includes(t) ||
      document.querySelector("#verdict").textContent !== "", { timeout, polling: 20 }, text);
    if (load.answer) {
      await consoleHas(PROMPT, 20000);
      if (await page.$eval("#verdict", (e) => e.textContent === "")) {
        if (load.answer === "key") {
          await page.focus("#console");
          await page.keyboard.press("y");
        } else {
          await page.$eval(load.answer === "yes" ? "#yes" : "#no", (e) => e.click());
        }
      }
    }
    if (load.checkUnload) {
      await consoleHas("Transmit packet=", 20000);
      result.unloadPrompted = await unloadPrompts(page);
    }
    if (load.stopWhen) {
      await consoleHas(load.stopWhen, 60000);
      await page.$eval("#stop", (e) => e.click());
    }
    if (workerProfile) {
      // The counter at 0: the last packet is on its way.
      await page.waitForFunction(() => /Transmit packet= *0\b[^\n]*$/.test(document.querySelector("#console").textContent) ||
        document.querySelector("#verdict").textContent !== "", { timeout: load.timeoutMs || 120000, polling: 20 });
      const { profile } = await workerProfile.send("Profiler.stop");
      result.workerShare = busyShare(profile);
    }
    await page.waitForFunction(() => document.querySelector("#verdict").textContent !== "", { timeout: load.timeoutMs || 120000, polling: 20 });
    result.ms = performance.now() - t0;
    if (load.sample) result.sampleAfter = await load.sample();
    result.console = await page.$eval("#console", (e) => e.textContent);
    result.consoleBytes = Buffer.from(await page.evaluate(() => window.__consoleBytes)).toString("latin1");
    result.traceText = Buffer.from(await page.evaluate(() => window.__traceBytes)).toString("latin1");
    result.saveTraceEnabled = await page.$eval("#save-trace", (e) => !e.disabled);
    result.verdict = await page.$eval("#verdict", (e) => e.textContent);
    result.verdictClass = await page.$eval("#verdict", (e) => e.className);
    result.portHelp = await page.$eval("#port-help", (e) => e.textContent);
    result.progress = await page.$eval("#progress-text", (e) => e.textContent);
    result.messages = messages;
    if (load.screenshot) await page.screenshot({ path: load.screenshot, fullPage: true });
    if (load.checkUnload) result.unloadPromptedAfter = await unloadPrompts(page);
  } finally {
    relay.end();
    if (other) await other.close();
    if (!page.isClosed()) await page.close();
    await sim.stop();
  }
  result.report = readReport(files.report);
  result.saved = fs.existsSync(files.save) ? fs.readFileSync(files.save) : null;
  result.trace = sim.trace();
  return result;
}

// The same load by native dumputil, on a pseudo-terminal of its own
// (script(1)), against q7sim on its own pseudo-terminal: what a user's
// terminal shows, "y" typed at the prompt.
export async function nativeLoad(ctx, load) {
  const dir = fs.mkdtempSync(path.join(ctx.tmp, "native-"));
  const files = simFiles(dir);
  const linkFile = path.join(dir, "link");
  const sim = spawn(path.join(ctx.build, "q7sim"), ["--link-file", linkFile, ...(load.lineTime ? ["--line-time"] : []), "--grace-ms", "300", "--save", files.save,
    "--report", files.report, "--trace", path.join(dir, "trace"), ...(load.sim || [])], { stdio: ["ignore", "pipe", "pipe"] });
  const simEnded = new Promise((resolve) => sim.on("exit", resolve));
  for (let i = 0; i < 200 && !(fs.existsSync(linkFile) && fs.readFileSync(linkFile, "utf8").trim()); ++i)
    await new Promise((r) => setTimeout(r, 10));
  const port = fs.readFileSync(linkFile, "utf8").trim();
  const image = path.basename(load.image);
  fs.copyFileSync(load.image, path.join(dir, image));
  const args = [image, ...(load.args || [])].join(" ");
  const t0 = performance.now();
  const child = spawn("script", ["-qefc", `${path.join(ctx.build, "dumputil")} ${args}`, "/dev/null"],
    { cwd: dir, env: { ...process.env, DUMPUTIL_COM1: port, TERM: "dumb" }, stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  let answered = false;
  child.stdout.setEncoding("latin1");
  child.stdout.on("data", (d) => {
    out += d;
    if (!answered && out.includes(PROMPT)) {
      answered = true;
      child.stdin.write("y");
    }
  });
  const code = await new Promise((resolve) => child.on("exit", resolve));
  const ms = performance.now() - t0;
  child.stdin.destroy();
  await simEnded;
  return { code, ms, out, trace: fs.readFileSync(path.join(dir, "trace"), "utf8"), report: readReport(files.report), saved: fs.existsSync(files.save) ? fs.readFileSync(files.save) : null };
}

// What a terminal's log and the page's console have in common: the
// program's bytes from its banner on, line ends as the program wrote them.
export function programText(text) {
  const from = text.indexOf("ZELV ");
  return (from < 0 ? text : text.slice(from)).replace(/\r\n/g, "\n");
}

// ---- the rows ----

function sameImage(result, image, what) {
  check(result.report && result.report.intact === true, `${what}: q7sim's report: ${JSON.stringify(result.report)}\n${result.console}\n${result.messages.join("; ")}`);
  check(result.saved && Buffer.compare(result.saved, fs.readFileSync(image)) === 0, `${what}: the image q7sim saved is not the file`);
}

// At /B2 the prompt is answered by the key, elsewhere by the button.
async function wholeLoadRow(ctx, rate) {
  const dir = fs.mkdtempSync(path.join(ctx.tmp, "image-"));
  const size = 16000;
  const image = makeImage(ctx, dir, { size });
  const result = await pageLoad(ctx, { image, rate, answer: rate === 2 ? "key" : "yes" });
  sameImage(result, image, `/B${rate}`);
  check(result.console.includes("Success END"), `no Success END:\n${result.console}`);
  check(result.verdictClass === "succeeded", `the verdict: ${result.verdict}`);
  const road = { 1: [38400, 28800], 2: [38400], 3: [38400, 57600], 4: [38400, 115200] }[rate];
  check(JSON.stringify(result.report.rates_used) === JSON.stringify(road), `the rates used: ${JSON.stringify(result.report.rates_used)}`);
  ctx.note(`/B${rate}: ${size} bytes in ${result.ms.toFixed(0)} ms, rates ${JSON.stringify(result.report.rates_used)}`);
}

// The page's console holds the bytes native dumputil prints on a terminal
// for the same load, and both loads end the same.
async function sameAsNativeRow(ctx) {
  const dir = fs.mkdtempSync(path.join(ctx.tmp, "image-"));
  const image = makeImage(ctx, dir, { size: 40000 });
  const native = await nativeLoad(ctx, { image, args: ["/B4"], lineTime: true });
  const result = await pageLoad(ctx, { image, rate: 4, answer: "yes" });
  sameImage(result, image, "the page");
  check(native.code === 0 && native.report && native.report.intact, `native: exit ${native.code}\n${native.out}`);
  const want = programText(native.out), got = programText(result.consoleBytes);
  check(got === want, `the page's console differs from native's:\n--- native\n${JSON.stringify(want)}\n--- page\n${JSON.stringify(got)}`);
  ctx.note(`40000 bytes at /B4: the page ${result.ms.toFixed(0)} ms, native ${native.ms.toFixed(0)} ms on equal lines (${(result.ms / native.ms).toFixed(3)})`);
}

// How each run ends on the page: the console's last words (stdout and
// stderr as the program wrote them), the verdict, and what the instrument
// was given. image: what dumputil-file --make makes, or "bad header".
const END_ROWS = [
  { name: "a refused packet fails the load with the instrument's words", sim: ["--packet-status", "1=2"], answer: "yes",
    end: "\nWooooops!!! Checksum error occured!\n\nFailure END\n", failed: true, prepared: true,
    verdict: "Wooooops!!! Checksum error occured! Failure END: dumputil ended with exit code 1." },
  // Successes that are not this packet's answer, around and after its
  // request: none of them passes for the refusal that follows.
  { name: "a late copy of a success before the last packet's own refusal", size: 3000,
    sim: ["--packet-status", "0=2", "--late-copy-ms", "120", "--ack-ms", "30"], answer: "yes",
    end: "\nWooooops!!! Checksum error occured!\n\nFailure END\n", failed: true, prepared: true },
  { name: "successes sprayed around the last packet's end before its refusal", size: 3000,
    sim: ["--spray-status", "0", "--packet-status", "0=2"], answer: "yes",
    end: "\nWooooops!!! Checksum error occured!\n\nFailure END\n", failed: true, prepared: true },
  { name: "a refusal among the successes in the flush before the next packet", size: 3000,
    sim: ["--spray-status", "1", "--packet-status", "1=2", "--ack-ms", "6"], answer: "yes",
    end: "\nWooooops!!! Checksum error occured!\n\nFailure END\n", failed: true, prepared: true },
  { name: "a success while the last packet still comes in, then its refusal", size: 3000,
    sim: ["--early-status", "0", "--packet-status", "0=2"], answer: "yes",
    end: "\nWooooops!!! Checksum error occured!\n\nFailure END\n", failed: true, prepared: true },
  { name: "every reply twice: the refusal still fails the load", size: 3000,
    sim: ["--double-replies", "--packet-status", "0=2"], answer: "yes",
    end: "\nWooooops!!! Checksum error occured!\n\nFailure END\n", failed: true, prepared: true },
  { name: "other makers' messages before every reply: the refusal still fails the load", size: 3000,
    sim: ["--foreign-messages", "--packet-status", "0=2"], answer: "yes",
    end: "\nWooooops!!! Checksum error occured!\n\nFailure END\n", failed: true, prepared: true },
  { name: "the last packet's reply cut short", size: 3000, sim: ["--cut-status", "0"], answer: "yes",
    end: "\nWooooops!!! Undefined ID occured!\n\nFailure END\n", failed: true, prepared: true },
  { name: "Stop mid-load is Ctrl+C: aborted by user", answer: "yes", stopWhen: "Transmit packet=",
    end: "aborted by user.\ndumputil: the load did not finish, load the file again.\n", failed: true, prepared: true },
  { name: "No at the prompt quits and sends nothing more", answer: "no",
    end: "\nDo you really want to load the file? 'y'=load.\nQuit.\n", failed: false, prepared: false },
  { name: "a file refused by its header: nothing is sent", image: "bad header",
    end: "\nIllegal ID 1st Data=58H\n", failed: true, sentNothing: true },
  { name: "the device lost mid-load: the loss is told, with help", sim: ["--vanish-at", "2"], answer: "yes",
    end: "\nReceive Time OUT\n\nFailure END\n", failed: true, prepared: true, help: "unplugged" },
  { name: "no instrument answers: the page's own advice, not the variables'", sim: ["--silent"],
    has: "dumputil: no reply on COM1 (usb:0403:6001, chosen on the page). Is the instrument on, and its cable in the " +
      "adapter? Or press Connect and choose the instrument's port.\n", lacks: "DUMPUTIL_COM", failed: true, prepared: false },
  { name: "a port that another program holds: the open's error, with help", standIn: { openFails: true },
    end: "Port open error occured.\n", failed: true, help: "another program", sentNothing: true },
];

async function endRow(ctx, row) {
  const dir = fs.mkdtempSync(path.join(ctx.tmp, "image-"));
  const image = makeImage(ctx, dir, { size: row.size || 12000 });
  if (row.image === "bad header") {
    const fd = fs.openSync(image, "r+");
    fs.writeSync(fd, Buffer.from("XXXX"), 0, 4, 0);
    fs.closeSync(fd);
  }
  const result = await pageLoad(ctx, { image, rate: 4, sim: row.sim, answer: row.answer, stopWhen: row.stopWhen, standIn: row.standIn });
  const text = result.consoleBytes.replace(/\r/g, "\n");
  if (row.has) check(text.includes(row.has), `the console lacks ${JSON.stringify(row.has)}:\n${text}`);
  if (row.lacks) check(!text.includes(row.lacks), `the console holds ${JSON.stringify(row.lacks)}:\n${text}`);
  if (row.end) check(text.endsWith(row.end), `the console ends ${JSON.stringify(text.slice(-160))}, not ${JSON.stringify(row.end)}\n${result.messages.join("; ")}`);
  check((result.verdictClass === "failed") === row.failed, `the verdict: ${result.verdict} (${result.verdictClass})`);
  if (row.verdict) check(result.verdict.startsWith(row.verdict), `the verdict: ${result.verdict}`);
  check(!result.report || result.report.intact === false, "q7sim reports the image intact");
  if (row.prepared !== undefined)
    check(result.report && result.report.prepared === row.prepared, `q7sim's report: ${JSON.stringify(result.report)}`);
  if (row.sentNothing)
    check(!result.trace.includes("host>sim"), `bytes reached q7sim:\n${result.trace.slice(0, 400)}`);
  if (row.help)
    check(result.portHelp.includes(row.help), `the port's help: "${result.portHelp}"`);
}

// The values of the bytes each way, from a trace's "<ms> <dir> XX ..." lines.
function traceBytes(text, direction) {
  return text.split("\n").filter((l) => l.split(/\s+/)[2] === direction).map((l) => l.split(/\s+/)[3]).join(" ");
}

// The wire trace to save holds every byte that went each way, as the
// instrument's own trace saw them.
async function traceRow(ctx) {
  const dir = fs.mkdtempSync(path.join(ctx.tmp, "image-"));
  const image = makeImage(ctx, dir, { size: 6000 });
  const result = await pageLoad(ctx, { image, rate: 4, answer: "yes", options: { trace: true } });
  sameImage(result, image, "traced");
  check(result.commandLine.startsWith("DUMPUTIL_TRACE=dumputil-trace.txt dumputil "), `the command line: ${result.commandLine}`);
  check(result.saveTraceEnabled, "Save the wire trace is not offered");
  const sent = traceBytes(result.traceText, "host>inst"), heard = traceBytes(result.trace, "host>sim");
  const got = traceBytes(result.traceText, "inst>host"), replied = traceBytes(result.trace, "sim>host");
  check(sent.length > 1000 && sent === heard, `the page's trace sent ${sent.length / 3} bytes, q7sim heard ${heard.length / 3}`);
  check(got === replied, `the page's trace got "${got.slice(0, 200)}", q7sim sent "${replied.slice(0, 200)}"`);
}

// A hidden tab loads as fast as a visible one: the worker's timers are not
// a page's, which a hidden tab slows to one wake a second. The bound here
// only catches that slowing; the benchmark measures the difference.
async function hiddenRow(ctx) {
  const dir = fs.mkdtempSync(path.join(ctx.tmp, "image-"));
  const image = makeImage(ctx, dir, { size: 20000 });
  const visible = await pageLoad(ctx, { image, rate: 4, answer: "yes" });
  const hidden = await pageLoad(ctx, { image, rate: 4, answer: "yes", hidden: true });
  check(hidden.hiddenState === "hidden", `the tab was ${hidden.hiddenState}`);
  sameImage(hidden, image, "hidden");
  check(hidden.ms < visible.ms * 1.25, `hidden ${hidden.ms.toFixed(0)} ms against visible ${visible.ms.toFixed(0)} ms`);
  ctx.note(`20000 bytes at /B4: hidden ${hidden.ms.toFixed(0)} ms, visible ${visible.ms.toFixed(0)} ms (${(hidden.ms / visible.ms).toFixed(3)})`);
}

// Closing the tab while the load runs asks first (the prompt declined,
// the load goes on to its end); once it has ended the tab closes at once.
async function unloadRow(ctx) {
  const dir = fs.mkdtempSync(path.join(ctx.tmp, "image-"));
  const image = makeImage(ctx, dir, { size: 8000 });
  const result = await pageLoad(ctx, { image, rate: 4, answer: "yes", checkUnload: true });
  check(result.unloadPrompted === true, "closing the tab during the load did not ask");
  sameImage(result, image, "after the declined close");
  check(result.unloadPromptedAfter === false, "closing the tab after the load asked");
}

// Without Web Serial the page says which browsers work, and shows no tool.
async function browserCheckRow(ctx) {
  const { page, relay } = await openPage(ctx, null, { present: false });
  try {
    await page.goto(`${ctx.origin}/`);
    await page.waitForSelector("#unsupported:not([hidden])", { timeout: 5000 });
    const text = await page.$eval("#unsupported", (e) => e.textContent);
    for (const words of ["Web Serial", "Chrome or Edge", "137", "https", "localhost"])
      check(text.includes(words), `the message lacks "${words}": ${text}`);
    check(await page.$eval("#tool", (e) => e.hidden), "the tool is shown");
  } finally {
    relay.end();
    await page.close();
  }
}

// A chooser with no port in it: the help names the driver and the cable.
async function emptyChooserRow(ctx) {
  const { page, relay } = await openPage(ctx, null, { chooser: "none" });
  try {
    await page.goto(`${ctx.origin}/`);
    await page.waitForSelector("#tool:not([hidden])", { timeout: 5000 });
    await page.click("#connect");
    await page.waitForFunction(() => document.querySelector("#port-help").textContent !== "", { timeout: 5000 });
    const help = await page.$eval("#port-help", (e) => e.textContent);
    check(help.includes("driver") && help.includes("charge only"), `the help: ${help}`);
    check(await page.$eval("#start", (e) => e.disabled), "Load is offered without a port");
  } finally {
    relay.end();
    await page.close();
  }
}

export const PAGE_ROWS = [
  { name: "page: the console holds what native dumputil prints for the same load", run: sameAsNativeRow },
  ...[1, 2, 3, 4].map((rate) => ({ name: `page: a whole load at /B${rate}, the image byte for byte`, run: (ctx) => wholeLoadRow(ctx, rate) })),
  ...END_ROWS.map((row) => ({ name: `page: ${row.name}`, run: (ctx) => endRow(ctx, row) })),
  { name: "page: the wire trace to save holds every byte each way", run: traceRow },
  { name: "page: a hidden tab loads as fast as a visible one", run: hiddenRow },
  { name: "page: closing the tab during a load asks first", run: unloadRow },
  { name: "page: without Web Serial, the browsers that work are named", run: browserCheckRow },
  { name: "page: an empty chooser gets help about the driver and the cable", run: emptyChooserRow },
];
