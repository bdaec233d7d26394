// The rehearsal port's rows of the browser tests (run-web-tests.mjs): the
// real page loads a file into q7sim.wasm behind its port "Emulated Q7/Q9",
// a whole load and one fault, with no q7sim process and no relay. The
// stand-in navigator.serial is in place as in every row, and must not be
// in the way.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { check, openPage, root } from "./harness.mjs";

// Five packets: packet 1 comes before the last.
const IMAGE_BYTES = 5000;

const textOf = (page, selector) => page.$eval(selector, (e) => e.textContent);

// The page, given the image, with the rehearsal port chosen at fault and
// the load at /B4 (the link-rate handshake first, then the port reopened
// at 115 200), Yes at the prompt; returns what the page showed at the end.
async function rehearse(ctx, fault) {
  const image = path.join(ctx.tmp, "PRESET.BIN");
  if (!fs.existsSync(image))
    execFileSync(path.join(ctx.build, "dumputil-file"), ["--make", "PRESET", "1.05", String(IMAGE_BYTES), image]);
  // The stand-in's port is never opened here: its relay has no q7sim.
  const { page, messages } = await openPage(ctx, null);
  await page.setViewport({ width: 1000, height: 800 });
  const seen = async (what, test, timeout = 30000) => {
    try {
      await page.waitForFunction(test, { timeout, polling: 50 });
    } catch {
      throw new Error(`${what} did not come; the console: ${JSON.stringify(await textOf(page, "#console"))}; ` +
        `the report: ${JSON.stringify(await textOf(page, "#rehearsal-report"))} (${messages.join("; ")})`);
    }
  };
  try {
    await page.goto(`${ctx.origin}/`);
    await (await page.$("#file")).uploadFile(image);
    await seen("the file's report", () => document.getElementById("file-report").textContent !== "");
    await page.select("#rate", "4");
    await page.select("#rehearse-fault", fault);
    await page.click("#rehearse");
    check(await textOf(page, "#port-name") === "Emulated Q7/Q9", `the port is shown as "${await textOf(page, "#port-name")}"`);
    await seen("the Load button", () => !document.getElementById("start").disabled);
    await page.click("#start");
    await seen("the prompt", () => document.getElementById("console").textContent.includes("'y'=load."));
    await page.click("#yes");
    await seen("the verdict", () => document.getElementById("verdict").textContent !== "", 60000);
    await seen("the instrument's report", () => document.getElementById("rehearsal-report").textContent.includes("q7sim: "));
    return {
      page,
      console: await textOf(page, "#console"),
      verdict: await page.$eval("#verdict", (e) => ({ text: e.textContent, className: e.className })),
      report: await textOf(page, "#rehearsal-report"),
      messages,
    };
  } catch (error) {
    await page.close();
    throw error;
  }
}

async function wholeLoadRow(ctx) {
  const t0 = Date.now();
  const got = await rehearse(ctx, "none");
  try {
    const ms = Date.now() - t0;
    check(got.console.includes("Success END"), `no "Success END" in the console:\n${got.console}`);
    check(got.verdict.className === "succeeded", `the verdict: ${JSON.stringify(got.verdict)}`);
    check(got.report.includes("q7sim: image received intact\n") &&
      got.report.includes(`bytes ${IMAGE_BYTES}, packets 5, total checksum valid`),
    `the instrument's report: ${JSON.stringify(got.report)}`);
    ctx.note(`${IMAGE_BYTES} bytes at /B4 through the handshake in ${ms} ms; ${got.report.trim().split("\n").join(" ")}`);
    // The build's own picture is left out where the build is another
    // user's (a run as an ordinary user); one asked for must be written.
    const shot = path.join(root, "build-web", "web-page.png");
    try {
      await got.page.screenshot({ path: shot, fullPage: true });
      ctx.note(`the page after it: ${shot}`);
    } catch (error) {
      ctx.note(`the page after it: not written (${error.message})`);
    }
    if (ctx.screenshot) {
      fs.mkdirSync(path.dirname(ctx.screenshot), { recursive: true });
      await got.page.screenshot({ path: ctx.screenshot, fullPage: true });
      ctx.note(`the page after it: ${ctx.screenshot}`);
    }
  } finally {
    await got.page.close();
  }
}

async function refusedPacketRow(ctx) {
  const got = await rehearse(ctx, "refuse");
  try {
    check(got.console.includes("Wooooops!!! Checksum error occured!\n") && got.console.includes("Failure END"),
      `the console lacks the refusal's words and "Failure END":\n${got.console}`);
    check(!got.console.includes("Success END"), "the console says Success END");
    check(got.verdict.className === "failed", `the verdict: ${JSON.stringify(got.verdict)}`);
    check(got.report.includes("q7sim: image NOT received intact\n") &&
      got.report.includes("packet 1 answered with status 02"), `the instrument's report: ${JSON.stringify(got.report)}`);
    // A real port chosen after the rehearsal: the instrument's worker ends.
    const instrumentWorkers = () => got.page.workers().filter((w) => w.url().endsWith("/instrument_worker.js")).length;
    check(instrumentWorkers() === 1, `${instrumentWorkers()} instrument workers during the rehearsal`);
    await got.page.click("#connect");
    await got.page.waitForFunction(() => document.getElementById("port-name").textContent === "usb:0403:6001", { timeout: 5000 });
    for (let i = 0; i < 100 && instrumentWorkers() > 0; ++i) await new Promise((r) => setTimeout(r, 20));
    check(instrumentWorkers() === 0, "the instrument's worker still runs with a real port chosen");
    check(await got.page.$eval("#rehearsal-report", (e) => e.hidden), "the instrument's report is still shown");
  } finally {
    await got.page.close();
  }
}

export const REHEARSAL_ROWS = [
  { name: "rehearsal port: a whole load through the page into the emulated Q7/Q9, received intact", run: wholeLoadRow },
  { name: "rehearsal port: the emulated Q7/Q9 refuses packet 1, and the load fails with its words", run: refusedPacketRow },
];
