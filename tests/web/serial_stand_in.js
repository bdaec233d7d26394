// A stand-in for the Web Serial API, put in place before a page's own
// scripts run (page.evaluateOnNewDocument), so that the page's real code
// path drives one port whose far end is the test process: it relays the
// port's opens, bytes, closes and output lines to q7sim's socket line.
// It keeps the API's rules where a page can trip over them: a chooser
// that needs a user's gesture, one open at a time, locked streams that
// stop a close, streams that error when the device is lost, the events.
//
// The test process provides window.__standInHost(request) (through
// page.exposeFunction): request is {op: "open", baudRate, dataBits,
// stopBits, parity}, {op: "write", base64}, {op: "close"} or
// {op: "signals", dtr, rts, brk}; an open answers {ok} or {ok: false}.
// It calls window.__serialStandIn.deliver(base64) with the bytes that
// came back and window.__serialStandIn.lose() when the device goes away.
//
// config: {present, usbVendorId, usbProductId, chooser: "one" | "none",
// openFails}: present false leaves no navigator.serial at all; chooser
// "none" is a chooser with no port in it (the user can only cancel);
// openFails is a port that another program holds.
function installSerialStandIn(config) {
  "use strict";
  if (config.present === false) {
    // A browser without the API: the property is not there at all.
    delete Navigator.prototype.serial;
    return;
  }
  const host = (request) => window.__standInHost(request);

  function toBase64(bytes) {
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }
  function fromBase64(text) {
    const s = atob(text);
    const bytes = new Uint8Array(s.length);
    for (let i = 0; i < s.length; ++i)
      bytes[i] = s.charCodeAt(i);
    return bytes;
  }
  function bufferBytes(chunk) {
    if (ArrayBuffer.isView(chunk))
      return new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength).slice();
    if (chunk instanceof ArrayBuffer)
      return new Uint8Array(chunk.slice(0));
    throw new TypeError("Failed to execute 'write' on 'WritableStreamDefaultWriter': Can only write an ArrayBuffer or ArrayBufferView.");
  }

  const PARITIES = { none: "N", even: "E", odd: "O" };
  const MAX_BUFFER_SIZE = 16 * 1024 * 1024;

  class StandInPort extends EventTarget {
    #state = "closed"; // closed, opening, opened, closing
    #lost = false;
    #readable = null;
    #writable = null;
    #readController = null;
    #writeController = null;
    #readFatal = false;
    #writeFatal = false;
    #bufferSize = 255;
    #signals = { dtr: false, rts: false, brk: false };
    onconnect = null;
    ondisconnect = null;

    get connected() {
      return !this.#lost;
    }

    getInfo() {
      return { usbVendorId: config.usbVendorId, usbProductId: config.usbProductId };
    }

    async open(options) {
      if (this.#state !== "closed")
        throw new DOMException("The port is already open.", "InvalidStateError");
      if (!options || options.baudRate === undefined)
        throw new TypeError("Failed to execute 'open' on 'SerialPort': required member baudRate is undefined.");
      const baudRate = Number(options.baudRate);
      const dataBits = options.dataBits === undefined ? 8 : Number(options.dataBits);
      const stopBits = options.stopBits === undefined ? 1 : Number(options.stopBits);
      const parity = options.parity === undefined ? "none" : options.parity;
      const bufferSize = options.bufferSize === undefined ? 255 : Number(options.bufferSize);
      if (!(baudRate > 0))
        throw new TypeError("Failed to execute 'open' on 'SerialPort': Requested baud rate must be greater than zero.");
      if (dataBits !== 7 && dataBits !== 8)
        throw new TypeError("Failed to execute 'open' on 'SerialPort': Requested number of data bits must be 7 or 8.");
      if (stopBits !== 1 && stopBits !== 2)
        throw new TypeError("Failed to execute 'open' on 'SerialPort': Requested number of stop bits must be 1 or 2.");
      if (!(parity in PARITIES))
        throw new TypeError(`Failed to execute 'open' on 'SerialPort': The provided value '${parity}' is not a valid enum value of type ParityType.`);
      const flowControl = options.flowControl === undefined ? "none" : options.flowControl;
      if (flowControl !== "none" && flowControl !== "hardware")
        throw new TypeError(`Failed to execute 'open' on 'SerialPort': The provided value '${flowControl}' is not a valid enum value of type FlowControlType.`);
      if (!(bufferSize > 0) || bufferSize > MAX_BUFFER_SIZE)
        throw new TypeError("Failed to execute 'open' on 'SerialPort': Requested buffer size is out of range.");
      this.#state = "opening";
      let answer = { ok: false };
      if (!this.#lost && !config.openFails)
        answer = await host({ op: "open", baudRate, dataBits, stopBits, parity: PARITIES[parity] });
      if (!answer || !answer.ok) {
        this.#state = "closed";
        throw new DOMException("Failed to open serial port.", "NetworkError");
      }
      this.#state = "opened";
      this.#bufferSize = bufferSize;
      this.#readFatal = false;
      this.#writeFatal = false;
      this.#signals = { dtr: true, rts: true, brk: false }; // as an open leaves them
    }

    get readable() {
      if (this.#readable)
        return this.#readable;
      if (this.#state !== "opened" || this.#readFatal)
        return null;
      this.#readable = new ReadableStream({
        type: "bytes",
        start: (controller) => { this.#readController = controller; },
        cancel: () => { this.#dropReadable(); },
      }, { highWaterMark: this.#bufferSize });
      return this.#readable;
    }

    get writable() {
      if (this.#writable)
        return this.#writable;
      if (this.#state !== "opened" || this.#writeFatal)
        return null;
      this.#writable = new WritableStream({
        start: (controller) => { this.#writeController = controller; },
        write: async (chunk) => {
          const bytes = bufferBytes(chunk);
          if (this.#lost)
            throw new DOMException("The device has been lost.", "NetworkError");
          await host({ op: "write", base64: toBase64(bytes) });
        },
        close: () => { this.#writable = null; },
        abort: () => { this.#writable = null; },
      }, new ByteLengthQueuingStrategy({ highWaterMark: this.#bufferSize }));
      return this.#writable;
    }

    async setSignals(signals = {}) {
      if (this.#state !== "opened")
        throw new DOMException("The port is closed.", "InvalidStateError");
      const { dataTerminalReady, requestToSend } = signals;
      const brk = signals.break;
      if (dataTerminalReady === undefined && requestToSend === undefined && brk === undefined)
        throw new TypeError("Failed to execute 'setSignals' on 'SerialPort': Signals dictionary is empty.");
      if (dataTerminalReady !== undefined) this.#signals.dtr = !!dataTerminalReady;
      if (requestToSend !== undefined) this.#signals.rts = !!requestToSend;
      if (brk !== undefined) this.#signals.brk = !!brk;
      await host({ op: "signals", ...this.#signals });
    }

    async getSignals() {
      if (this.#state !== "opened")
        throw new DOMException("The port is closed.", "InvalidStateError");
      return { dataCarrierDetect: false, clearToSend: false, ringIndicator: false, dataSetReady: false };
    }

    // As the API: the streams are cancelled and aborted (which fails while
    // a reader or a writer holds them), then the port closes.
    async close() {
      if (this.#state !== "opened")
        throw new DOMException("The port is already closed.", "InvalidStateError");
      const cancelled = this.#readable ? this.#readable.cancel() : Promise.resolve();
      const aborted = this.#writable ? this.#writable.abort() : Promise.resolve();
      this.#state = "closing";
      try {
        await Promise.all([cancelled, aborted]);
      } catch (e) {
        this.#state = "opened";
        throw e;
      }
      this.#readable = null;
      this.#writable = null;
      this.#state = "closed";
      if (!this.#lost)
        await host({ op: "close" });
    }

    async forget() {
      granted = null;
      if (this.#state === "opened") {
        this.#readable = null;
        this.#writable = null;
        this.#state = "closed";
        await host({ op: "close" });
      }
    }

    #dropReadable() {
      this.#readable = null;
      this.#readController = null;
    }

    // Bytes from the far end: to the readable, or lost while the port is
    // closed or nobody has asked for its readable. What the page does not
    // read waits for it (a real port's buffers would hold bufferSize, and
    // then the system's own; what happens past them differs by system).
    deliver(bytes) {
      if (this.#state !== "opened" || !this.#readable || !this.#readController)
        return;
      this.#readController.enqueue(bytes);
    }

    lose() {
      if (this.#lost)
        return;
      this.#lost = true;
      const error = () => new DOMException("The device has been lost.", "NetworkError");
      if (this.#readController)
        this.#readController.error(error());
      // Through the streams' own controllers: a reader or a writer that
      // holds them has its pending and next calls rejected.
      if (this.#writable && this.#writeController)
        this.#writeController.error(error());
      this.#writable = null;
      this.#writeController = null;
      this.#readable = null;
      this.#readController = null;
      this.#readFatal = true;
      this.#writeFatal = true;
      if (granted === this)
        granted = null;
      const event = new Event("disconnect", { bubbles: true });
      this.dispatchEvent(event);
      if (typeof this.ondisconnect === "function")
        this.ondisconnect(event);
      serial.dispatchEvent(new Event("disconnect"));
      if (typeof serial.ondisconnect === "function")
        serial.ondisconnect(new Event("disconnect"));
    }
  }

  const port = new StandInPort();
  let granted = null;

  class StandInSerial extends EventTarget {
    onconnect = null;
    ondisconnect = null;

    async requestPort(options = {}) {
      if (!navigator.userActivation || !navigator.userActivation.isActive)
        throw new DOMException("Failed to execute 'requestPort' on 'Serial': Must be handling a user gesture to show a permission request.", "SecurityError");
      const filters = options.filters || [];
      const fits = filters.length === 0 || filters.some((f) =>
        (f.usbVendorId === undefined || f.usbVendorId === config.usbVendorId) &&
        (f.usbProductId === undefined || f.usbProductId === config.usbProductId));
      if (config.chooser === "none" || !fits || !port.connected)
        throw new DOMException("Failed to execute 'requestPort' on 'Serial': No port selected by the user.", "NotFoundError");
      granted = port;
      return port;
    }

    async getPorts() {
      return granted ? [granted] : [];
    }
  }

  const serial = new StandInSerial();
  Object.defineProperty(Navigator.prototype, "serial", { get: () => serial, configurable: true, enumerable: true });
  Object.defineProperty(window, "__serialStandIn", {
    value: Object.freeze({
      deliver: (base64) => port.deliver(fromBase64(base64)),
      lose: () => port.lose(),
    }),
  });
}
