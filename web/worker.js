// The worker that runs dumputil.wasm, started by the page for one run. The
// program's waits suspend here (JavaScript Promise Integration) while the
// page's messages come in: the bytes of the port, which the page owns, the
// keys of its buttons, and the answers to the program's opens and closes.
// Its timers are the scheduler's, which a hidden tab does not slow down as
// it does the page's own.
import { delay, runToEnd, Wasi } from './wasi.js';

const received = []; // chunks (Uint8Array) from the port, oldest first
let receivedAt = 0; // how much of the oldest chunk was taken
const keys = [];
let file = null; // { name, bytes: Uint8Array }
let portName = '';
let traceWanted = false;
let portLost = '';
let portFailure = '';
let memory = null;
let wakeWait = null; // ends the program's wait in progress
const answers = new Map(); // request id -> resolve of the page's answer
let nextRequest = 1;

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}

function wake() {
  if (wakeWait) {
    const resolve = wakeWait;
    wakeWait = null;
    resolve();
  }
}


// A request to the page that the program waits for: the page answers with
// the same id.
function ask(message) {
  const id = nextRequest++;
  return new Promise((resolve) => {
    answers.set(id, resolve);
    post({ ...message, id });
  });
}

function bytesAt(address, size) {
  return new Uint8Array(memory.buffer, address, size);
}

function textOf(address, length) {
  return new TextDecoder().decode(bytesAt(address, length));
}

// Copies text, cut to size and ended by a zero byte.
function storeText(text, address, size) {
  if (size === 0) return;
  const encoded = new TextEncoder().encode(text).subarray(0, size - 1);
  const target = bytesAt(address, size);
  target.set(encoded);
  target[encoded.length] = 0;
}

const page = {
  port_chosen: () => (portName !== '' ? 1 : 0),
  port_open: new WebAssembly.Suspending(async (baudRate, dataBits, stopBits, parity) => {
    const answer = await ask({
      type: 'open',
      options: { baudRate, dataBits, stopBits, parity: ['none', 'odd', 'even'][parity] || 'none' },
    });
    if (answer.error) {
      portFailure = answer.error;
      return -1;
    }
    portLost = '';
    return 0;
  }),
  port_close: new WebAssembly.Suspending(async () => {
    await ask({ type: 'close' });
  }),
  port_write: (address, size) => {
    if (portLost !== '') {
      portFailure = portLost;
      return -1;
    }
    const bytes = bytesAt(address, size).slice();
    post({ type: 'write', bytes }, [bytes.buffer]);
    return 0;
  },
  port_held: () => received.reduce((sum, chunk) => sum + chunk.length, 0) - receivedAt,
  port_read: (address, size) => {
    let taken = 0;
    const target = bytesAt(address, size);
    while (taken < size && received.length > 0) {
      const chunk = received[0];
      const count = Math.min(size - taken, chunk.length - receivedAt);
      target.set(chunk.subarray(receivedAt, receivedAt + count), taken);
      taken += count;
      receivedAt += count;
      if (receivedAt === chunk.length) {
        received.shift();
        receivedAt = 0;
      }
    }
    if (taken === 0 && portLost !== '') {
      portFailure = portLost;
      return -1;
    }
    return taken;
  },
  port_signals: (dtr, rts) => post({ type: 'signals', dtr: dtr !== 0, rts: rts !== 0 }),
  port_failure: (address, size) => storeText(portFailure, address, size),
  port_name: (address, size) => storeText(portName, address, size),
  // Ends early only for what comes during the wait: the worker's events
  // are taken in only while the program waits, and the program looks at
  // what came before it waits. Bytes it leaves unread (its queue full)
  // must not turn the wait into a spin.
  wait: new WebAssembly.Suspending(async (ms) => {
    // The timer ends this wait alone: one that was woken early is over.
    await new Promise((resolve) => {
      wakeWait = resolve;
      delay(Math.max(0, ms)).then(() => {
        if (wakeWait === resolve) wakeWait = null;
        resolve();
      });
    });
  }),
  key: () => (keys.length > 0 ? keys.shift() : -1),
  trace_wanted: () => (traceWanted ? 1 : 0),
  trace_write: (address, size) => {
    const bytes = bytesAt(address, size).slice();
    post({ type: 'trace', bytes }, [bytes.buffer]);
  },
  file_size: (address, length) => {
    const name = textOf(address, length);
    if (!file || name.toUpperCase() !== file.name.toUpperCase()) return -1;
    return file.bytes.length;
  },
  file_read: (offset, address, size) => {
    const part = file.bytes.subarray(offset, Math.min(file.bytes.length, offset + size));
    bytesAt(address, part.length).set(part);
    return part.length;
  },
};

async function run(start) {
  file = start.file ? { name: start.file.name, bytes: new Uint8Array(start.file.bytes) } : null;
  portName = start.portName || '';
  traceWanted = !!start.trace;
  const wasi = new Wasi({
    args: ['dumputil', ...start.args],
    write: (fd, bytes) => post({ type: 'output', fd, bytes }, [bytes.buffer]),
    monotonicMs: () => performance.now(),
    realtimeMs: () => performance.timeOrigin + performance.now(),
    random: (bytes) => crypto.getRandomValues(bytes),
  });
  // The page compiles the module once, before the first run; read whole
  // rather than streamed otherwise: a static host may not name the type.
  const module = start.module || await WebAssembly.compile(await (await fetch('dumputil.wasm')).arrayBuffer());
  const instance = await WebAssembly.instantiate(module, {
    wasi_snapshot_preview1: wasi.imports,
    env: page,
  });
  memory = instance.exports.memory;
  wasi.memory = memory;
  post(await runToEnd(instance));
}

self.onmessage = (event) => {
  const message = event.data;
  switch (message.type) {
    case 'start':
      run(message);
      break;
    case 'answer': {
      const resolve = answers.get(message.id);
      answers.delete(message.id);
      if (resolve) resolve(message);
      break;
    }
    case 'bytes':
      received.push(new Uint8Array(message.bytes));
      wake();
      break;
    case 'key':
      keys.push(message.code);
      wake();
      break;
    case 'lost':
      portLost = message.reason;
      wake();
      break;
  }
};
