// dumputil-file.wasm as the page runs it on the file it was given: the
// report of the native program, and its refusal of a file dumputil refuses.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { fileReport } from '../../web/file_report.js';

const wasm = new URL('../../build-web/site/dumputil-file.wasm', import.meta.url).pathname;
const module = new WebAssembly.Module(readFileSync(wasm));

// A PRESET image of 40 000 bytes, version 01.05, attribute 02H, whose
// header declares 40 001 bytes; only the header is read.
function presetImage() {
  const bytes = new Uint8Array(40000);
  bytes.set([0x00, 0x02, 0x01, 0x05, 0x00, 0x00, 0x9c, 0x41]);
  return bytes;
}

test('a file dumputil loads: kind, version, size, packets and load times', () => {
  const report = fileReport(module, { name: 'preset.bin', bytes: presetImage() }, false);
  assert.ok(report.text.startsWith('preset.bin\n'), report.text);
  assert.equal(report.code, 0, report.text);
  assert.match(report.text, /\n {2}kind {11}PRESET\n {2}attribute {6}02H\n {2}version {8}01\.05\n/);
  assert.match(report.text, /\n {2}file size {6}40000 bytes\n/);
  assert.match(report.text, /\n {2}packets {8}40\n {2}verdict {8}dumputil loads it\n/);
  assert.match(report.text, /\n {2}baud {14}28800 {4}38400 {4}57600 {3}115200\n/);
});

test('a file refused by its header: the words dumputil refuses it with', () => {
  const report = fileReport(module, { name: 'junk.bin', bytes: new Uint8Array(5000).fill(7) }, false);
  assert.equal(report.code, 1);
  assert.match(report.text, /\n {2}verdict {8}refused by the header check: Illegal ID 1st Data=07H\n/);
});
