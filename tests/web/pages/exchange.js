// Opens the port at ?rate=, sets DTR and RTS, writes a version request and
// reads until ?expect= bytes came or a second passed with none; then shows
// what it read, how the read ended and whether the device went away.
// With ?bulk=N it first writes N bytes that make no message, in writes of
// 240, shows how long the writes took, closes the port and opens it again
// at 38 400 for the request: its reply comes once the N bytes are through.
const query = new URLSearchParams(location.search);
const rate = Number(query.get("rate") || 38400);
const expect = Number(query.get("expect") || 16);
const bulk = Number(query.get("bulk") || 0);
const VERSION_REQUEST = new Uint8Array([0xf0, 0x42, 0x23, 0x4c, 0x00, 0xf7]);

function hex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ");
}

async function exchange() {
  const result = { reply: "", error: null, disconnected: false, signals: null };
  navigator.serial.addEventListener("disconnect", () => { result.disconnected = true; });
  const port = await navigator.serial.requestPort();
  await port.open({ baudRate: rate, dataBits: 8, stopBits: 1, parity: "none", bufferSize: 4096 });
  try {
    await port.setSignals({ dataTerminalReady: true, requestToSend: true });
    result.signals = "set";
  } catch (e) {
    result.signals = e.name;
  }
  if (bulk) {
    const writer = port.writable.getWriter();
    const t0 = performance.now();
    for (let at = 0; at < bulk; at += 240) {
      const part = new Uint8Array(Math.min(240, bulk - at));
      for (let i = 0; i < part.length; ++i) part[i] = (at + i) & 0x7f;
      await writer.write(part);
    }
    result.writeMs = performance.now() - t0;
    writer.releaseLock();
    await port.close();
    await port.open({ baudRate: 38400, dataBits: 8, stopBits: 1, parity: "none", bufferSize: 4096 });
  }
  const request = port.writable.getWriter();
  await request.write(VERSION_REQUEST);
  request.releaseLock();
  const reader = port.readable.getReader();
  const got = [];
  try {
    while (got.length < expect) {
      let timer;
      const quiet = new Promise((resolve) => { timer = setTimeout(() => resolve(null), 1000); });
      const next = await Promise.race([reader.read(), quiet]);
      clearTimeout(timer);
      if (next === null || next.done) break;
      got.push(...next.value);
    }
  } catch (e) {
    result.error = e.name;
  }
  // A reader with a read still waiting is let go by cancelling it.
  await reader.cancel().catch(() => {});
  reader.releaseLock();
  if (!result.error) await port.close();
  result.reply = hex(got);
  return result;
}

document.querySelector("[data-test=connect]").addEventListener("click", async () => {
  let result;
  try {
    result = await exchange();
  } catch (e) {
    result = { failed: `${e.name}: ${e.message}` };
  }
  document.querySelector("[data-test=result]").textContent = JSON.stringify(result);
  document.body.dataset.testState = "done";
});
