// The built site: its files, its Content-Security-Policy, and the module's
// imports against what web/worker.js and web/wasi.js give it.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { Wasi } from '../../web/wasi.js';

const site = process.argv[2];
const failures = [];
const fail = (text) => failures.push(text);

const expected = ['index.html', 'page.css', 'page.js', 'command_line.js', 'console_text.js', 'file_report.js', 'progress.js', 'verdict.js',
  'worker.js', 'wasi.js', 'dumputil.wasm', 'dumputil-file.wasm', 'rehearsal.js', 'emulated_port.js', 'instrument_worker.js',
  'q7sim.wasm'];
const present = readdirSync(site);
for (const name of expected) if (!present.includes(name)) fail(`${name} is missing from ${site}`);
for (const name of present) if (!expected.includes(name)) fail(`${name} in ${site} is no file of the page`);

const html = readFileSync(join(site, 'index.html'), 'utf8');
const policy = /http-equiv="Content-Security-Policy"\s+content="([^"]+)"/.exec(html);
if (!policy) {
  fail('index.html has no Content-Security-Policy');
} else {
  for (const rule of ["default-src 'none'", "script-src 'self' 'wasm-unsafe-eval'", "worker-src 'self'",
    "connect-src 'self'"])
    if (!policy[1].includes(rule)) fail(`the Content-Security-Policy lacks ${rule}`);
}
for (const name of expected.filter((n) => /\.(html|js|css)$/.test(n))) {
  const text = readFileSync(join(site, name), 'utf8');
  if (/(src|href)=["']?(https?:)?\/\//.test(text) || /from\s+['"]https?:/.test(text))
    fail(`${name} names another origin`);
}

// The env imports each module's runner gives: the worker's page object for
// dumputil, file_report.js's env for dumputil-file, the instrument worker's
// line for q7sim.
function givenIn(script, start) {
  const text = readFileSync(join(site, script), 'utf8');
  const block = new RegExp(`${start} = \\{([\\s\\S]*?)\\n {0,2}\\};`).exec(text);
  return new Set(block ? [...block[1].matchAll(/^ {2,4}(\w+):/gm)].map((m) => m[1]) : []);
}
const wasi = new Wasi({ args: [] }).imports;
for (const [wasmName, script, start] of [['dumputil.wasm', 'worker.js', 'const page'],
  ['dumputil-file.wasm', 'file_report.js', 'const env'], ['q7sim.wasm', 'instrument_worker.js', 'const line']]) {
  const module = new WebAssembly.Module(readFileSync(join(site, wasmName)));
  const given = givenIn(script, start);
  if (given.size === 0) fail(`${script}: no imports found for ${wasmName}`);
  for (const entry of WebAssembly.Module.imports(module)) {
    if (entry.module === 'env' && !given.has(entry.name))
      fail(`${wasmName} imports env.${entry.name}, which ${script} does not give`);
    else if (entry.module === 'wasi_snapshot_preview1' && !(entry.name in wasi))
      fail(`${wasmName} imports WASI's ${entry.name}, which web/wasi.js does not give`);
    else if (entry.module !== 'env' && entry.module !== 'wasi_snapshot_preview1')
      fail(`${wasmName} imports from ${entry.module}`);
  }
  const exports = WebAssembly.Module.exports(module).map((e) => e.name);
  for (const name of ['_start', 'memory']) if (!exports.includes(name)) fail(`${wasmName} does not export ${name}`);
  // Names and debugging sections stay out of the shipped modules.
  for (const section of ['name', '.debug_info'])
    if (WebAssembly.Module.customSections(module, section).length > 0) fail(`${wasmName} keeps its ${section} section`);
}

const size = (name) => statSync(join(site, name)).size;
const total = present.reduce((sum, name) => sum + size(name), 0);
// The page's budget, uncompressed: it comes at once over a slow line too.
const SITE_BUDGET_BYTES = 200 * 1000;
if (total >= SITE_BUDGET_BYTES) fail(`the site is ${total} bytes, over its ${SITE_BUDGET_BYTES}`);

if (failures.length > 0) {
  for (const text of failures) console.error(`check-web: ${text}`);
  process.exit(1);
}
console.log(`check-web: ${site}: dumputil.wasm ${size('dumputil.wasm')} bytes, dumputil-file.wasm ` +
  `${size('dumputil-file.wasm')} bytes, q7sim.wasm ${size('q7sim.wasm')} bytes, the site ${total} bytes in all`);
