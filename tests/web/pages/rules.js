// Each step as a page would take it, and what came of it: "ok", a value,
// or the name of the error. ?only=chooser stops after the chooser.
const only = new URLSearchParams(location.search).get("only");
const got = {};

async function step(name, action) {
  try {
    const value = await action();
    got[name] = value === undefined ? "ok" : String(value);
  } catch (e) {
    got[name] = e.name;
  }
}

// Before any click: the chooser needs a user's gesture.
if (!("serial" in navigator)) {
  got["no gesture"] = "absent";
} else {
  await step("no gesture", () => navigator.serial.requestPort());
}

async function rules() {
  if (!("serial" in navigator)) {
    got.chooser = "absent";
    return;
  }
  let port = null;
  await step("chooser", async () => { port = await navigator.serial.requestPort(); return "port"; });
  if (only === "chooser" || !port) return;
  await step("info", () => { const i = port.getInfo(); return `${i.usbVendorId}:${i.usbProductId}`; });
  await step("granted", async () => (await navigator.serial.getPorts()).length);
  const options = { baudRate: 38400, dataBits: 8, stopBits: 1, parity: "none", bufferSize: 4096 };
  await step("open", () => port.open(options));
  await step("open again", () => port.open(options));
  const reader = port.readable.getReader();
  await step("close with a reader", () => port.close());
  await step("still open", async () => { const w = port.writable.getWriter(); await w.write(new Uint8Array([0xf8])); w.releaseLock(); });
  reader.releaseLock();
  await step("write", async () => { const w = port.writable.getWriter(); await w.write(new Uint8Array([0xf8])); w.releaseLock(); });
  await step("close", () => port.close());
  await step("readable when closed", () => String(port.readable));
  await step("close again", () => port.close());
  await step("bad baud rate", () => port.open({ baudRate: 0 }));
  await step("bad flow control", () => port.open({ ...options, flowControl: "xon" }));
  await step("reopen", () => port.open(options));
  // The device goes away while a read waits and a writer is held.
  const events = [];
  port.addEventListener("disconnect", (e) => events.push(e.type));
  const r = port.readable.getReader();
  const w = port.writable.getWriter();
  const pending = r.read();
  window.__serialStandIn.lose();
  await step("lost: read", () => pending);
  await step("lost: write", () => w.write(new Uint8Array([0xf8])));
  got["lost: event"] = events.join(",");
  await step("lost: readable", () => String(port.readable));
  await step("lost: granted", async () => (await navigator.serial.getPorts()).length);
}

document.querySelector("[data-test=connect]").addEventListener("click", async () => {
  try {
    await rules();
  } catch (e) {
    got.failed = `${e.name}: ${e.message}`;
  }
  document.querySelector("[data-test=result]").textContent = JSON.stringify(got);
  document.body.dataset.testState = "done";
});
