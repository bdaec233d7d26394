// The worker that runs q7sim.wasm, the instrument behind the page's
// rehearsal port (emulated_port.js). The port sends what the page does to
// it as the socket line's frames (sim/README.md); the instrument's waits
// suspend here (JavaScript Promise Integration) until frames come. Its
// timers are the scheduler's, which a hidden tab does not slow down: the
// port's delays are timed here too.
import { delay, runToEnd, Wasi } from './wasi.js';

const frames = []; // Uint8Array chunks of frames, oldest first
let framesAt = 0; // how much of the oldest chunk was taken
let memory = null;
let wakeWait = null;

const post = (message, transfer) => self.postMessage(message, transfer || []);
const bytesAt = (address, size) => new Uint8Array(memory.buffer, address, size);


const line = {
  line_wait: new WebAssembly.Suspending(async (ms) => {
    await new Promise((resolve) => {
      wakeWait = resolve;
      delay(Math.max(0, ms)).then(() => {
        if (wakeWait === resolve) wakeWait = null;
        resolve();
      });
    });
  }),
  line_take: (address, size) => {
    const target = bytesAt(address, size);
    let taken = 0;
    while (taken < size && frames.length > 0) {
      const chunk = frames[0];
      const count = Math.min(size - taken, chunk.length - framesAt);
      target.set(chunk.subarray(framesAt, framesAt + count), taken);
      taken += count;
      framesAt += count;
      if (framesAt === chunk.length) {
        frames.shift();
        framesAt = 0;
      }
    }
    return taken;
  },
  line_send: (address, size) => {
    const bytes = bytesAt(address, size).slice();
    post({ type: 'bytes', bytes }, [bytes.buffer]);
  },
  line_hang_up: () => post({ type: 'lost' }),
};

async function run(args) {
  const wasi = new Wasi({
    args: ['q7sim', ...args],
    write: (fd, bytes) => post({ type: 'output', fd, bytes }, [bytes.buffer]),
    monotonicMs: () => performance.now(),
    realtimeMs: () => performance.timeOrigin + performance.now(),
    random: (bytes) => crypto.getRandomValues(bytes),
  });
  const module = await (await fetch('q7sim.wasm')).arrayBuffer();
  const { instance } = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: wasi.imports, env: line });
  memory = instance.exports.memory;
  wasi.memory = memory;
  post(await runToEnd(instance));
}

self.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'start') {
    run(message.args);
  } else if (message.type === 'timer') {
    delay(message.ms).then(() => post({ type: 'timer', id: message.id }));
  } else if (message.type === 'frames') {
    frames.push(new Uint8Array(message.bytes));
    if (wakeWait) {
      const resolve = wakeWait;
      wakeWait = null;
      resolve();
    }
  }
};
