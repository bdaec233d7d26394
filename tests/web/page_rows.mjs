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
  const PageWorker = window.Worker;
  window.Worker = class extends PageWorker {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (event) => {
        if (event.data && event.data.type === "output")
          window.__consoleBytes.push(...new Uint8Array(event.data.bytes));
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

// One load from the page. load: { image, rate (1..4), options {wait, restart,
// ipl, noVersionCheck, factory}, sim: [q7sim arguments], answer: "yes" |
// "no" | "key" | null, stopWhen: text on the console at which Stop is
// pressed, standIn, hidden: the tab behind another one for the load }.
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
    for (const [key, id] of [["restart", "restart"], ["ipl", "ipl"], ["noVersionCheck", "no-version-check"], ["factory", "factory"]])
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
    if (load.stopWhen) {
      await consoleHas(load.stopWhen, 60000);
      await page.$eval("#stop", (e) => e.click());
    }
    await page.waitForFunction(() => document.querySelector("#verdict").textContent !== "", { timeout: load.timeoutMs || 120000, polling: 20 });
    result.ms = performance.now() - t0;
    result.console = await page.$eval("#console", (e) => e.textContent);
    result.consoleBytes = Buffer.from(await page.evaluate(() => window.__consoleBytes)).toString("latin1");
    result.verdict = await page.$eval("#verdict", (e) => e.textContent);
    result.verdictClass = await page.$eval("#verdict", (e) => e.className);
    result.portHelp = await page.$eval("#port-help", (e) => e.textContent);
    result.progress = await page.$eval("#progress-text", (e) => e.textContent);
    result.messages = messages;
    if (load.screenshot) await page.screenshot({ path: load.screenshot, fullPage: true });
  } finally {
    relay.end();
    if (other) await other.close();
    await page.close();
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

async function wholeLoadRow(ctx, rate) {
  const dir = fs.mkdtempSync(path.join(ctx.tmp, "image-"));
  const image = makeImage(ctx, dir, { size: 40000 });
  const result = await pageLoad(ctx, { image, rate, answer: "yes" });
  sameImage(result, image, `/B${rate}`);
  check(result.console.includes("Success END"), `no Success END:\n${result.console}`);
  check(result.verdictClass === "succeeded", `the verdict: ${result.verdict}`);
  ctx.note(`/B${rate}: 40000 bytes in ${result.ms.toFixed(0)} ms, rates ${JSON.stringify(result.report.rates_used)}`);
}

// The page's console holds the bytes native dumputil prints on a terminal
// for the same load, and both loads end the same.
async function sameAsNativeRow(ctx) {
  const dir = fs.mkdtempSync(path.join(ctx.tmp, "image-"));
  const image = makeImage(ctx, dir, { size: 40000 });
  const native = await nativeLoad(ctx, { image, args: ["/B4"] });
  const result = await pageLoad(ctx, { image, rate: 4, answer: "yes" });
  sameImage(result, image, "the page");
  check(native.code === 0 && native.report && native.report.intact, `native: exit ${native.code}\n${native.out}`);
  const want = programText(native.out), got = programText(result.consoleBytes);
  check(got === want, `the page's console differs from native's:\n--- native\n${JSON.stringify(want)}\n--- page\n${JSON.stringify(got)}`);
  ctx.note(`40000 bytes at /B4: the page ${result.ms.toFixed(0)} ms, native ${native.ms.toFixed(0)} ms (${(result.ms / native.ms).toFixed(3)})`);
}

export const PAGE_ROWS = [
  { name: "page: the console holds what native dumputil prints for the same load", run: sameAsNativeRow },
  ...[1, 2, 3, 4].map((rate) => ({ name: `page: a whole load at /B${rate}, the image byte for byte`, run: (ctx) => wholeLoadRow(ctx, rate) })),
];
