// The rehearsal port (web/emulated_port.js) against a fake instrument
// worker, on a virtual clock: what reaches the instrument as frames, the
// line's pace in both directions, the API's rules, and the device lost.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EmulatedPort } from '../../web/emulated_port.js';

class FakeWorker {
  constructor() {
    this.sent = [];
    this.onmessage = null;
  }
  postMessage(message) {
    this.sent.push(message);
  }
  terminate() {}
  // What the instrument's worker posts to the port.
  says(message) {
    this.onmessage({ data: message });
  }
  // The frames the port sent so far, as [type, [payload bytes]].
  frames() {
    const out = [];
    for (const m of this.sent.filter((s) => s.type === 'frames')) {
      const bytes = new Uint8Array(m.bytes);
      for (let at = 0; at < bytes.length;) {
        const length = bytes[at + 1] << 8 | bytes[at + 2];
        out.push([String.fromCharCode(bytes[at]), [...bytes.subarray(at + 3, at + 3 + length)]]);
        at += 3 + length;
      }
    }
    return out;
  }
}

// A delay is over at once and moves the clock on by its length; the
// delays asked for are kept.
function virtualTimer() {
  const timer = { ms: 1000, waits: [], now: () => timer.ms, delay: async (ms) => { timer.waits.push(ms); timer.ms += ms; } };
  return timer;
}

function rehearsalPort() {
  const worker = new FakeWorker();
  const timer = virtualTimer();
  return { worker, timer, port: new EmulatedPort({ args: ['--repeat'], worker, timer }) };
}

const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-6, `${what}: ${actual}, not ${expected}`);

test('the page\'s opens, bytes, signals and closes reach the instrument as frames, the writes at the line\'s pace', async () => {
  const { worker, timer, port } = rehearsalPort();
  assert.deepEqual(worker.sent[0], { type: 'start', args: ['--repeat'] });
  await port.open({ baudRate: 38400, dataBits: 8, stopBits: 1, parity: 'none', bufferSize: 16384 });
  const byteMs = 10 / 38.4;
  const writer = port.writable.getWriter();
  // A write returns once what it leaves unsent fits the driver's 4096 bytes.
  let t0 = timer.ms;
  await writer.write(new Uint8Array(10000).fill(0x55));
  near(timer.ms - t0, (10000 - 4096) * byteMs, 'the first write took');
  // The line is still busy with the first: the next waits for its own bytes.
  t0 = timer.ms;
  await writer.write(new Uint8Array([0xf0, 0xf7]));
  near(timer.ms - t0, 2 * byteMs, 'the second write took');
  await port.setSignals({ dataTerminalReady: true, requestToSend: false });
  writer.releaseLock();
  await port.close();
  const frames = worker.frames();
  assert.deepEqual(frames.map(([type, payload]) => `${type}${payload.length}`), ['O7', 'B4096', 'B4096', 'B1808', 'B2', 'S1', 'C0']);
  assert.deepEqual(frames[0][1], [0x00, 0x00, 0x96, 0x00, 8, 1, 'N'.charCodeAt(0)]);
  assert.deepEqual(frames[4][1], [0xf0, 0xf7]);
  assert.deepEqual(frames[5][1], [1]);
});

test('the instrument\'s bytes come on the readable in order, each when its line time is over; a close drops the rest', async () => {
  const { worker, timer, port } = rehearsalPort();
  await port.open({ baudRate: 9600 });
  const byteMs = 10 / 9.6;
  let reader = port.readable.getReader();
  worker.says({ type: 'bytes', bytes: new Uint8Array([0xf0, 0x42, 0x30, 0x4c, 0x41, 0x00, 0xf7]).buffer });
  worker.says({ type: 'bytes', bytes: new Uint8Array([0xfe, 0xf8]).buffer });
  let { value } = await reader.read();
  assert.deepEqual([...value], [0xf0, 0x42, 0x30, 0x4c, 0x41, 0x00, 0xf7]);
  ({ value } = await reader.read());
  assert.deepEqual([...value], [0xfe, 0xf8]);
  assert.equal(timer.waits.length, 2);
  near(timer.waits[0], 7 * byteMs, 'the reply came after');
  near(timer.waits[1], 2 * byteMs, 'the bytes after it came after');
  // Sent while the port closes: gone with the close, not read after the reopen.
  worker.says({ type: 'bytes', bytes: new Uint8Array([0x11]).buffer });
  reader.releaseLock();
  await port.close();
  await port.open({ baudRate: 115200 });
  reader = port.readable.getReader();
  worker.says({ type: 'bytes', bytes: new Uint8Array([0x22]).buffer });
  ({ value } = await reader.read());
  assert.deepEqual([...value], [0x22]);
});

test('the port keeps the rules of the API where the page meets them', async () => {
  const { port } = rehearsalPort();
  assert.deepEqual(port.getInfo(), {});
  assert.equal(port.readable, null);
  await assert.rejects(port.open({}), TypeError);
  await assert.rejects(port.open({ baudRate: 9600, dataBits: 5 }), TypeError);
  await assert.rejects(port.close(), { name: 'InvalidStateError' });
  await port.open({ baudRate: 9600 });
  await assert.rejects(port.open({ baudRate: 9600 }), { name: 'InvalidStateError' });
  const reader = port.readable.getReader();
  await assert.rejects(port.close(), TypeError);
  reader.releaseLock();
  await port.close();
  await assert.rejects(port.setSignals({ dataTerminalReady: true }), { name: 'InvalidStateError' });
});

test('the instrument closing its end is the device unplugged; its report is kept', async () => {
  const { worker, port } = rehearsalPort();
  await port.open({ baudRate: 38400 });
  const reader = port.readable.getReader();
  const writer = port.writable.getWriter();
  let disconnected = 0;
  let reports = 0;
  port.addEventListener('disconnect', () => ++disconnected);
  port.addEventListener('report', () => ++reports);
  const pending = reader.read();
  worker.says({ type: 'output', fd: 2, bytes: new TextEncoder().encode('q7sim: image NOT received intact\n').buffer });
  worker.says({ type: 'lost' });
  await assert.rejects(pending, { name: 'NetworkError' });
  await assert.rejects(writer.write(new Uint8Array([1])), { name: 'NetworkError' });
  assert.equal(disconnected, 1);
  assert.equal(port.connected, false);
  assert.equal(port.readable, null);
  reader.releaseLock();
  writer.releaseLock();
  await port.close();
  await assert.rejects(port.open({ baudRate: 38400 }), { name: 'NetworkError' });
  assert.equal(worker.frames().at(-1)[0], 'O', 'a close of the lost port went to the instrument');
  assert.equal(reports, 1);
  assert.equal(port.report, 'q7sim: image NOT received intact\n');
});
