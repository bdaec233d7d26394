// A serial port with the surface of Web Serial's SerialPort that the page
// uses, whose far end is q7sim.wasm in a worker of its own
// (instrument_worker.js): the rehearsal port, "Emulated Q7/Q9". What the
// page does to it goes to the instrument as the socket line's frames
// (sim/README.md), which the instrument hears at the line's pace; its
// replies come back on the readable at the rate the port was opened at. It
// keeps the API's rules where the page meets them, and a line the
// instrument closes is a device unplugged.

// A write returns, as on a USB serial adapter, once what it leaves unsent
// fits the driver's buffer.
export const DRIVER_BUFFER_BYTES = 4096;
const FRAME_MAX_BYTES = 4096;
const PARITIES = { none: 'N', even: 'E', odd: 'O' };

// One frame: its type letter, the payload's length (high byte first), the payload.
export function frame(type, payload = new Uint8Array(0)) {
  const bytes = new Uint8Array(3 + payload.length);
  bytes.set([type.charCodeAt(0), payload.length >> 8, payload.length & 0xff]);
  bytes.set(payload, 3);
  return bytes;
}

function joined(parts) {
  const bytes = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

const lostError = () => new DOMException('The device has been lost.', 'NetworkError');

export class EmulatedPort extends EventTarget {
  #state = 'closed'; // closed, opened, closing
  #lost = false;
  #readable = null;
  #writable = null;
  #readController = null;
  #writeController = null;
  #bufferSize = 255;
  #byteMs = 0; // a byte's time on the line at the open's rate and frame
  #wireFreeAt = 0; // ms: when the page's bytes written so far are all on the line
  #replies = []; // the instrument's bytes, each { bytes, dueAt }, oldest first
  #replyFreeAt = 0;
  #delivering = false;
  #worker;
  #timer;
  #timers = new Map(); // id -> resolve of a delay the worker times
  #nextTimer = 1;
  ondisconnect = null;
  // What the instrument printed: its summary after each load.
  report = '';

  // options: { args: q7sim's words, worker, timer: { now(), delay(ms) } };
  // a test gives a worker and a clock of its own. The delays are the
  // worker's: a browser may slow a hidden tab's own timers to about one a
  // second, but not a worker's.
  constructor({ args = [], worker = null, timer = null } = {}) {
    super();
    this.#timer = timer || { now: () => performance.now(), delay: (ms) => this.#workerDelay(ms) };
    this.#worker = worker || new Worker('instrument_worker.js', { type: 'module' });
    this.#worker.onmessage = (event) => this.#fromInstrument(event.data);
    this.#worker.postMessage({ type: 'start', args });
  }

  get connected() {
    return !this.#lost;
  }

  // No USB device: the page names it itself.
  getInfo() {
    return {};
  }

  async open(options) {
    if (this.#state !== 'closed') throw new DOMException('The port is already open.', 'InvalidStateError');
    const { baudRate, dataBits = 8, stopBits = 1, parity = 'none', bufferSize = 255 } = options || {};
    if (!(baudRate > 0)) throw new TypeError('Requested baud rate must be greater than zero.');
    if (dataBits !== 7 && dataBits !== 8) throw new TypeError('Requested number of data bits must be 7 or 8.');
    if (stopBits !== 1 && stopBits !== 2) throw new TypeError('Requested number of stop bits must be 1 or 2.');
    if (!(parity in PARITIES)) throw new TypeError(`'${parity}' is not a valid enum value of type ParityType.`);
    if (!(bufferSize > 0)) throw new TypeError('Requested buffer size is out of range.');
    if (this.#lost) throw new DOMException('Failed to open serial port.', 'NetworkError');
    this.#state = 'opened';
    this.#bufferSize = bufferSize;
    this.#byteMs = (1 + dataBits + (parity === 'none' ? 0 : 1) + stopBits) * 1000 / baudRate;
    const settings = new Uint8Array([baudRate >>> 24, baudRate >> 16 & 0xff, baudRate >> 8 & 0xff, baudRate & 0xff,
      dataBits, stopBits, PARITIES[parity].charCodeAt(0)]);
    this.#send([frame('O', settings)]);
  }

  get readable() {
    if (this.#readable || this.#state !== 'opened' || this.#lost) return this.#readable;
    this.#readable = new ReadableStream({
      type: 'bytes',
      start: (controller) => { this.#readController = controller; },
      cancel: () => {
        this.#readable = null;
        this.#readController = null;
      },
    }, { highWaterMark: this.#bufferSize });
    return this.#readable;
  }

  get writable() {
    if (this.#writable || this.#state !== 'opened' || this.#lost) return this.#writable;
    this.#writable = new WritableStream({
      start: (controller) => { this.#writeController = controller; },
      write: (chunk) => this.#write(ArrayBuffer.isView(chunk) ?
        new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength).slice() : new Uint8Array(chunk).slice()),
      close: () => { this.#writable = null; },
      abort: () => { this.#writable = null; },
    }, new ByteLengthQueuingStrategy({ highWaterMark: this.#bufferSize }));
    return this.#writable;
  }

  async setSignals({ dataTerminalReady, requestToSend, break: brk } = {}) {
    if (this.#state !== 'opened') throw new DOMException('The port is closed.', 'InvalidStateError');
    this.#send([frame('S', new Uint8Array([(dataTerminalReady ? 1 : 0) | (requestToSend ? 2 : 0) | (brk ? 4 : 0)]))]);
  }

  // As the API: the streams are cancelled and aborted (which fails while a
  // reader or a writer holds them), then the port closes; what the
  // instrument sent and the port has not yet taken is lost with it.
  async close() {
    if (this.#state !== 'opened') throw new DOMException('The port is already closed.', 'InvalidStateError');
    const cancelled = this.#readable ? this.#readable.cancel() : Promise.resolve();
    const aborted = this.#writable ? this.#writable.abort() : Promise.resolve();
    this.#state = 'closing';
    try {
      await Promise.all([cancelled, aborted]);
    } catch (error) {
      this.#state = 'opened';
      throw error;
    }
    this.#readable = null;
    this.#writable = null;
    this.#replies = [];
    this.#state = 'closed';
    if (!this.#lost) this.#send([frame('C')]);
  }

  // The instrument is switched off: its worker ends.
  async forget() {
    this.#worker.terminate();
    // Nothing waits for a worker that has gone.
    for (const resolve of this.#timers.values()) resolve();
    this.#timers.clear();
    this.#lose();
  }

  #workerDelay(ms) {
    const id = this.#nextTimer++;
    return new Promise((resolve) => {
      this.#timers.set(id, resolve);
      this.#worker.postMessage({ type: 'timer', id, ms });
    });
  }

  #send(frames) {
    const bytes = joined(frames);
    this.#worker.postMessage({ type: 'frames', bytes: bytes.buffer }, [bytes.buffer]);
  }

  async #write(bytes) {
    if (this.#lost) throw lostError();
    const frames = [];
    for (let at = 0; at < bytes.length; at += FRAME_MAX_BYTES)
      frames.push(frame('B', bytes.subarray(at, at + FRAME_MAX_BYTES)));
    this.#send(frames);
    const now = this.#timer.now();
    this.#wireFreeAt = Math.max(now, this.#wireFreeAt) + bytes.length * this.#byteMs;
    const wait = this.#wireFreeAt - DRIVER_BUFFER_BYTES * this.#byteMs - now;
    if (wait > 0) await this.#timer.delay(wait);
  }

  #fromInstrument(message) {
    switch (message.type) {
      case 'timer':
        this.#timers.get(message.id)();
        this.#timers.delete(message.id);
        break;
      case 'bytes':
        this.#reply(new Uint8Array(message.bytes));
        break;
      case 'output':
        this.report += new TextDecoder().decode(message.bytes);
        this.dispatchEvent(new Event('report'));
        break;
      case 'crash':
        this.report += `q7sim failed: ${message.message}\n`;
        this.dispatchEvent(new Event('report'));
        this.#lose();
        break;
      case 'lost':
        this.#lose();
        break;
    }
  }

  // Each reply reaches the readable once its last byte has had its time on
  // the line, in order.
  #reply(bytes) {
    if (this.#state !== 'opened') return;
    const now = this.#timer.now();
    this.#replyFreeAt = Math.max(now, this.#replyFreeAt) + bytes.length * this.#byteMs;
    this.#replies.push({ bytes, dueAt: this.#replyFreeAt });
    if (!this.#delivering) this.#deliver();
  }

  async #deliver() {
    this.#delivering = true;
    while (this.#replies.length > 0) {
      const head = this.#replies[0];
      const wait = head.dueAt - this.#timer.now();
      if (wait > 0) await this.#timer.delay(wait);
      // A close meanwhile dropped it, and a reopen may have queued others.
      if (this.#replies[0] !== head) continue;
      this.#replies.shift();
      if (this.#readController) this.#readController.enqueue(head.bytes);
    }
    this.#delivering = false;
  }

  #lose() {
    if (this.#lost) return;
    this.#lost = true;
    this.#replies = [];
    if (this.#readController) this.#readController.error(lostError());
    if (this.#writable && this.#writeController) this.#writeController.error(lostError());
    this.#readable = null;
    this.#writable = null;
    this.#readController = null;
    this.#writeController = null;
    const event = new Event('disconnect', { bubbles: true });
    this.dispatchEvent(event);
    if (typeof this.ondisconnect === 'function') this.ondisconnect(event);
  }
}
