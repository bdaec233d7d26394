// dumputil.wasm as the worker runs it, over the page's imports, for the runs
// that end before the program waits: the same texts as the native program.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { runWasm } from './run_wasm.mjs';

const wasm = process.env.DUMPUTIL_WASM || new URL('../../build-web/site/dumputil.wasm', import.meta.url).pathname;
const BANNER = 'ZELV Q7/Q9 System Data Dump Utility (for PCAT) ver. ';

test('without arguments the usage text, exit code 0', () => {
  const run = runWasm(wasm);
  assert.equal(run.code, 0);
  assert.ok(run.stdout.startsWith(BANNER));
  assert.ok(run.stdout.includes(' USAGE: DUMPUTIL [filename] [/C1-C4] [/B1-B4] [/I] [/W1-W9] [/Y] [/A] [/R]\n'));
  assert.deepEqual(run.calls, []);
});

test('a switch the program does not know', () => {
  const run = runWasm(wasm, { args: ['Q7OS.BIN', '/X'] });
  assert.equal(run.code, 1);
  assert.equal(run.stderr, 'Bad SW!\n');
});

test('no port chosen on the page: refused before anything is read or sent', () => {
  const run = runWasm(wasm, { args: ['Q7OS.BIN', '/B4'], file: { name: 'Q7OS.BIN', bytes: new Uint8Array(64) } });
  assert.equal(run.code, 1);
  assert.ok(run.stdout.endsWith('\nPort open error occured.\n'));
  assert.equal(run.stderr, "dumputil: COM1: the page's port: none is chosen: press Connect and choose the " +
    "instrument's port\nCOM 1 not exist or unable to use.\n");
  assert.ok(!run.calls.includes('port_open'));
  assert.ok(!run.calls.includes('file_read'));
});

test('a file refused by its header: nothing is written to the port, which is closed again', () => {
  const file = { name: 'q7os.bin', bytes: new Uint8Array(5000).fill(7) };
  const run = runWasm(wasm, { args: ['Q7OS.BIN', '/B4'], portName: 'usb:0403:6001', file });
  assert.equal(run.code, 1);
  assert.ok(run.stdout.includes('FILENAME: "Q7OS.BIN"\nSERIAL  : COM=1  BAUD=115.2K[baud]  WAIT=0[ms]\n'));
  assert.ok(run.stdout.endsWith('Illegal ID 1st Data=07H\n'));
  assert.ok(!run.calls.includes('port_write'));
  assert.equal(run.calls.at(-1), 'port_close');
});
