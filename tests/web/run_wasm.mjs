// Runs the built dumputil.wasm in node over web/wasi.js and a stand-in for
// the worker's page imports that never waits: enough for the runs that end
// before any wait (the usage text, a file refused, no port chosen).
import { readFileSync } from 'node:fs';
import { runToExit, Wasi } from '../../web/wasi.js';

export function runWasm(wasmPath, { args = [], file = null, portName = '' } = {}) {
  const output = { 1: '', 2: '' };
  const decoder = new TextDecoder('latin1');
  const calls = [];
  let memory;
  const wasi = new Wasi({
    args: ['dumputil', ...args],
    write: (fd, bytes) => {
      output[fd] += decoder.decode(bytes);
    },
    monotonicMs: () => performance.now(),
    realtimeMs: () => Date.now(),
    random: (bytes) => bytes.fill(4),
  });
  const text = (address, length) => new TextDecoder().decode(new Uint8Array(memory.buffer, address, length));
  const store = (value, address, size) => {
    const encoded = new TextEncoder().encode(value).subarray(0, size - 1);
    const target = new Uint8Array(memory.buffer, address, size);
    target.set(encoded);
    target[encoded.length] = 0;
  };
  const record = (name, result) => (...a) => {
    calls.push(name);
    return typeof result === 'function' ? result(...a) : result;
  };
  const env = {
    port_chosen: record('port_chosen', () => (portName !== '' ? 1 : 0)),
    port_open: record('port_open', 0),
    port_close: record('port_close', undefined),
    port_write: record('port_write', 0),
    port_read: record('port_read', 0),
    port_held: record('port_held', 0),
    port_signals: record('port_signals', undefined),
    port_failure: record('port_failure', (address, size) => store('', address, size)),
    port_name: record('port_name', (address, size) => store(portName, address, size)),
    wait: record('wait', () => {
      throw new Error('the stand-in page cannot wait');
    }),
    key: record('key', -1),
    trace_wanted: record('trace_wanted', 0),
    trace_write: record('trace_write', undefined),
    file_size: record('file_size', (address, length) =>
      (file && text(address, length).toUpperCase() === file.name.toUpperCase() ? file.bytes.length : -1)),
    file_read: record('file_read', (offset, address, size) => {
      const part = file.bytes.subarray(offset, Math.min(file.bytes.length, offset + size));
      new Uint8Array(memory.buffer, address, part.length).set(part);
      return part.length;
    }),
  };
  const module = new WebAssembly.Module(readFileSync(wasmPath));
  const instance = new WebAssembly.Instance(module, { wasi_snapshot_preview1: wasi.imports, env });
  memory = instance.exports.memory;
  wasi.memory = memory;
  const code = runToExit(instance);
  return { code, stdout: output[1], stderr: output[2], calls };
}
