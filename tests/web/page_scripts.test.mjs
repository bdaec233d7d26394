// The page's own scripts that need no browser: the options as a command
// line, the console's carriage returns, and the WASI calls over a memory.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { commandArguments, commandLine } from '../../web/command_line.js';
import { ConsoleText } from '../../web/console_text.js';
import { packetsLeft, progressOf } from '../../web/progress.js';
import { exitVerdict } from '../../web/verdict.js';
import { ExitStatus, Wasi } from '../../web/wasi.js';

test('the options as dumputil\'s arguments and command line', () => {
  const cases = [
    [{ file: 'Q7OS.BIN', rate: 2 }, ['Q7OS.BIN'], 'dumputil Q7OS.BIN'],
    [{ file: 'Q7OS.BIN', rate: 4, wait: 3 }, ['Q7OS.BIN', '/B4', '/W3'], 'dumputil Q7OS.BIN /B4 /W3'],
    [{ file: 'IPL.BIN', rate: 1, ipl: true, noVersionCheck: true, restart: true, factory: true },
      ['IPL.BIN', '/B1', '/I', '/A', '/R', '/0'], 'dumputil IPL.BIN /B1 /I /A /R /0'],
    [{ file: "my q7's os.bin", rate: 3 }, ["my q7's os.bin", '/B3'], "dumputil 'my q7'\\''s os.bin' /B3"],
    [{ file: '', rate: 2, wait: 0 }, [], 'dumputil'],
  ];
  for (const [options, args, line] of cases) {
    assert.deepEqual(commandArguments(options), args);
    assert.equal(commandLine(options), line);
  }
});

test('a carriage return rewrites its line, as the packet counter does', () => {
  const text = new ConsoleText();
  const encoder = new TextEncoder();
  text.write(encoder.encode('Start\nPacket 1/40'));
  text.write(encoder.encode('\rPacket 12/40'));
  assert.equal(text.text(), 'Start\nPacket 12/40');
  // A shorter text leaves the rest of the line standing, as on a terminal.
  text.write(encoder.encode('\rPacket 9'));
  assert.equal(text.text(), 'Start\nPacket 92/40');
  text.write(encoder.encode('\r\nSuccess END\n'));
  assert.equal(text.text(), 'Start\nPacket 92/40\nSuccess END\n');
});

function wasiOver(args, writes) {
  const wasi = new Wasi({
    args,
    write: (fd, bytes) => writes.push([fd, new TextDecoder().decode(bytes)]),
    monotonicMs: () => 1234.5,
    realtimeMs: () => 1700000000000.25,
    random: (bytes) => bytes.fill(9),
  });
  wasi.memory = new WebAssembly.Memory({ initial: 1 });
  return wasi;
}

test('WASI arguments, writes of several parts, clocks and the exit', () => {
  const writes = [];
  const wasi = wasiOver(['dumputil', 'Q7OS.BIN', '/B4'], writes);
  const view = new DataView(wasi.memory.buffer);
  const bytes = new Uint8Array(wasi.memory.buffer);
  assert.equal(wasi.imports.args_sizes_get(0, 4), 0);
  assert.equal(view.getUint32(0, true), 3);
  assert.equal(view.getUint32(4, true), 'dumputil\0Q7OS.BIN\0/B4\0'.length);
  assert.equal(wasi.imports.args_get(16, 64), 0);
  const second = view.getUint32(20, true);
  assert.equal(new TextDecoder().decode(bytes.subarray(second, second + 9)), 'Q7OS.BIN\0');

  bytes.set(new TextEncoder().encode('Packet'), 200);
  bytes.set(new TextEncoder().encode(' 1\r'), 300);
  view.setUint32(400, 200, true);
  view.setUint32(404, 6, true);
  view.setUint32(408, 300, true);
  view.setUint32(412, 3, true);
  assert.equal(wasi.imports.fd_write(1, 400, 2, 420), 0);
  assert.equal(view.getUint32(420, true), 9);
  assert.deepEqual(writes, [[1, 'Packet 1\r']]);
  assert.equal(wasi.imports.fd_write(5, 400, 2, 420), 8);

  assert.equal(wasi.imports.clock_time_get(1, 0n, 512), 0);
  assert.equal(view.getBigUint64(512, true), 1234500000n);
  assert.equal(wasi.imports.clock_time_get(0, 0n, 512), 0);
  assert.equal(view.getBigUint64(512, true), 1700000000000250000n);
  assert.equal(wasi.imports.clock_time_get(7, 0n, 512), 28);

  assert.throws(() => wasi.imports.proc_exit(3), (error) => error instanceof ExitStatus && error.code === 3);
});

test('the progress and the time left from the packet counter', () => {
  assert.equal(packetsLeft('Do you really want to load the file? \'y\'=load.'), null);
  assert.equal(packetsLeft('It takes a few minutes.\n\nTransmit packet=  39'), 39);
  assert.equal(packetsLeft('Transmit packet=  30\nReceive Time OUT\n'), null);
  const tracker = { first: null, firstAtMs: 0 };
  assert.deepEqual(progressOf(tracker, 39, 1000), { part: 0, secondsLeft: null });
  // Ten of forty packets in 2 s: 30 more take 6 s.
  assert.deepEqual(progressOf(tracker, 29, 3000), { part: 0.25, secondsLeft: 6 });
  assert.deepEqual(progressOf(tracker, 0, 8800), { part: 39 / 40, secondsLeft: 0 });
});

test('the verdict in the program\'s own words', () => {
  const cases = [
    [1, 'ZELV\n\nTransmit packet=   3\nWooooops!!! Checksum error occured!\n\nFailure END\n',
      'Wooooops!!! Checksum error occured! Failure END: dumputil ended with exit code 1. See its last lines above, and load the file again.'],
    [1, 'FILENAME: "A.BIN"\n\nIllegal ID 1st Data=58H\n',
      'Illegal ID 1st Data=58H: dumputil ended with exit code 1. See its last lines above, and load the file again.'],
    [1, '', 'dumputil ended with exit code 1. See its last lines above, and load the file again.'],
    [0, 'Transmit packet=   0\nTotal Check Sum= E2h\nSuccess END\n', 'Success END: dumputil ended with exit code 0; the instrument has the file.'],
    [0, "Do you really want to load the file? 'y'=load.\nQuit.\n", 'dumputil ended with exit code 0: nothing was loaded.'],
  ];
  for (const [code, text, verdict] of cases) assert.equal(exitVerdict(code, text), verdict);
});
