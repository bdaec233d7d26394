// dumputil-file's report on the file the page was given (dumputil-file.wasm,
// the same code as on a computer): its kind, version, attribute, size,
// packets, the least load time at each rate, and whether dumputil loads it
// or the words with which it refuses it. It reads the header alone and
// waits for nothing, so it runs here at once.
import { runToExit, Wasi } from './wasi.js';

// module: the compiled dumputil-file.wasm; file: { name, bytes: Uint8Array }.
// Returns { code, text } (code 0 when dumputil loads the file).
export function fileReport(module, file, ipl) {
  let text = '';
  const decoder = new TextDecoder('latin1');
  let memory;
  const wasi = new Wasi({
    args: ['dumputil-file', ...(ipl ? ['--ipl'] : []), file.name],
    write: (fd, bytes) => {
      text += decoder.decode(bytes);
    },
    monotonicMs: () => performance.now(),
    realtimeMs: () => Date.now(),
    random: (bytes) => bytes.fill(0),
  });
  const env = {
    file_size: (address, length) => {
      const name = new TextDecoder().decode(new Uint8Array(memory.buffer, address, length));
      return name === file.name ? file.bytes.length : -1;
    },
    file_read: (offset, address, size) => {
      const part = file.bytes.subarray(offset, Math.min(file.bytes.length, offset + size));
      new Uint8Array(memory.buffer, address, part.length).set(part);
      return part.length;
    },
  };
  const instance = new WebAssembly.Instance(module, { wasi_snapshot_preview1: wasi.imports, env });
  memory = instance.exports.memory;
  wasi.memory = memory;
  const code = runToExit(instance);
  return { code, text };
}
