// The page: it checks the browser, takes the file and the options, owns
// the serial port (Web Serial offers a port to a page's click, not to a
// worker) and relays its bytes to and from the worker that runs
// dumputil.wasm; the program's console and its prompt are shown here.
import { baudText, commandArguments, commandLine, DEFAULT_RATE, RATES, TRACE_NAME } from './command_line.js';
import { ConsoleText } from './console_text.js';
import { fileReport } from './file_report.js';
import { packetsLeft, progressOf } from './progress.js';
import { exitVerdict } from './verdict.js';
import { setUpRehearsal } from './rehearsal.js';

// The port's own receive buffer: room for what comes while the worker is busy.
const BUFFER_SIZE = 16384;
const CTRL_C = 3;

const $ = (id) => document.getElementById(id);

const state = {
  file: null, // { name, bytes: ArrayBuffer }
  port: null,
  portName: '',
  worker: null,
  reader: null,
  writer: null,
  writes: Promise.resolve(), // the writes handed over, in order
  pump: null, // the read loop of the open port
  closing: false,
  consoleText: null,
  stdoutText: null, // the program's standard output alone, for the verdict
  progress: null,
  output: [],
  trace: [], // the wire trace's text, as the program wrote it
  wakeLock: null,
};

// ---- the browser check

function missingFeatures() {
  const missing = [];
  if (!('serial' in navigator)) missing.push('Web Serial');
  if (!window.isSecureContext) missing.push('a secure context');
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.Suspending !== 'function' ||
      typeof WebAssembly.promising !== 'function')
    missing.push('JavaScript Promise Integration');
  return missing;
}

function checkBrowser() {
  const missing = missingFeatures();
  if (missing.length === 0) return true;
  const box = $('unsupported');
  box.textContent = `This browser cannot load the instrument from this page (it lacks ${missing.join(', ')}). ` +
    'Use Chrome or Edge, version 137 or later, on a desktop computer (Windows, macOS, Linux or ChromeOS), ' +
    'and open the page over https or from localhost.';
  box.hidden = false;
  return false;
}

// ---- the file and the options

function options() {
  return {
    file: state.file ? state.file.name : '',
    rate: Number($('rate').value),
    wait: Number($('wait').value),
    restart: $('restart').checked,
    ipl: $('ipl').checked,
    noVersionCheck: $('no-version-check').checked,
    factory: $('factory').checked,
    trace: $('trace').checked,
  };
}

function showCommandLine() {
  $('command-line').textContent = commandLine(options());
  $('start').disabled = !(state.file && state.port) || state.worker !== null;
}

let fileReportModule = null;

// dumputil-file's report, at once, with /I's header offset when it is set.
async function showFileReport() {
  if (!state.file) return;
  const view = $('file-report');
  try {
    if (!fileReportModule)
      fileReportModule = await WebAssembly.compile(await (await fetch('dumputil-file.wasm')).arrayBuffer());
    const report = fileReport(fileReportModule, { name: state.file.name, bytes: new Uint8Array(state.file.bytes) },
      $('ipl').checked);
    view.textContent = report.text;
    view.className = report.code === 0 ? 'report' : 'report refused';
  } catch (error) {
    view.textContent = `${state.file.name}: ${state.file.bytes.byteLength} bytes (no report: ${error.message})`;
  }
}

async function takeFile(file) {
  if (!file) return;
  state.file = { name: file.name, bytes: await file.arrayBuffer() };
  showCommandLine();
  await showFileReport();
}

function setUpOptions() {
  for (const rate of RATES) {
    const option = new Option(`${baudText(rate.baud)} baud (/B${rate.value})`, String(rate.value));
    $('rate').add(option);
  }
  $('rate').value = String(DEFAULT_RATE);
  $('wait').add(new Option('none', '0'));
  for (let ms = 1; ms <= 9; ++ms) $('wait').add(new Option(`${ms} ms (/W${ms})`, String(ms)));
  for (const id of ['rate', 'wait', 'restart', 'ipl', 'no-version-check', 'factory', 'trace'])
    $(id).addEventListener('change', showCommandLine);
  $('ipl').addEventListener('change', showFileReport);
  $('file').addEventListener('change', (event) => takeFile(event.target.files[0]));
  const drop = $('drop');
  drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    takeFile(event.dataTransfer.files[0]);
  });
  showCommandLine();
}

// ---- the port

function hex4(value) {
  return value.toString(16).padStart(4, '0');
}

function nameOf(port) {
  const info = port.getInfo();
  if (info.usbVendorId !== undefined && info.usbProductId !== undefined)
    return `usb:${hex4(info.usbVendorId)}:${hex4(info.usbProductId)}`;
  return 'the chosen serial port';
}

let rehearsal = null; // the rehearsal port's controls (rehearsal.js)

async function connect() {
  const help = $('port-help');
  help.textContent = '';
  try {
    state.port = await navigator.serial.requestPort();
  } catch (error) {
    if (error.name === 'NotFoundError') {
      help.textContent = 'No port was chosen. If the instrument\'s adapter is not in the list, it may need its ' +
        'driver, or the cable may carry charge only: try another cable, then Connect again.';
    } else {
      help.textContent = `The browser refused the port: ${error.message}`;
    }
    return;
  }
  if (rehearsal) rehearsal.forget();
  state.portName = nameOf(state.port);
  $('port-name').textContent = state.portName;
  showCommandLine();
}

// The read loop of the open port: each chunk goes to the worker as it comes.
async function readLoop(reader) {
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      if (value && value.length > 0 && state.worker) {
        // A copy of its own: the chunk may be a view of a larger buffer.
        const bytes = value.slice();
        state.worker.postMessage({ type: 'bytes', bytes: bytes.buffer }, [bytes.buffer]);
      }
    }
  } catch (error) {
    if (!state.closing) portLost(`the port was lost: ${error.message}`);
  } finally {
    reader.releaseLock();
  }
}

function portLost(reason) {
  $('port-help').textContent = 'The port went away during the run: was the instrument or its adapter unplugged? ' +
    'Plug it in again, press Connect, and load the file again.';
  if (state.worker) state.worker.postMessage({ type: 'lost', reason });
}

// What was handed over is written out, then the port is closed.
async function closePort() {
  if (!state.writer) return;
  state.closing = true;
  try {
    await state.writes;
    await state.writer.close();
  } catch (error) {
    // A port already lost has nothing left to write.
  }
  state.writer = null;
  if (state.reader) {
    try {
      await state.reader.cancel();
    } catch (error) {
      // Cancelled already.
    }
    await state.pump;
    state.reader = null;
  }
  try {
    await state.port.close();
  } catch (error) {
    // Closed with the device's loss.
  }
  state.closing = false;
}

async function openPort(portOptions) {
  await closePort();
  try {
    await state.port.open({ ...portOptions, bufferSize: BUFFER_SIZE });
  } catch (error) {
    if (error.name === 'NetworkError' || error.name === 'InvalidStateError')
      $('port-help').textContent = 'The port could not be opened: another program (or another tab) may hold it. ' +
        'Close it there, then load again.';
    return `${error.message}`;
  }
  state.writer = state.port.writable.getWriter();
  state.writes = Promise.resolve();
  state.reader = state.port.readable.getReader();
  state.pump = readLoop(state.reader);
  return '';
}

function write(bytes) {
  const writer = state.writer;
  if (!writer) return;
  state.writes = state.writes.then(() => writer.write(bytes)).catch((error) => {
    if (!state.closing) portLost(`the port was lost: ${error.message}`);
  });
}

function setSignals(dtr, rts) {
  const port = state.port;
  state.writes = state.writes.then(() => port.setSignals({ dataTerminalReady: dtr, requestToSend: rts }))
    .catch(() => {});
}

// ---- the run

function showProgress(text) {
  const left = packetsLeft(text);
  if (left === null) return;
  const { part, secondsLeft } = progressOf(state.progress, left, performance.now());
  $('progress').hidden = false;
  $('progress-bar').value = part;
  $('progress-text').textContent = secondsLeft === null ? `${Math.round(part * 100)} %` :
    `${Math.round(part * 100)} %, about ${secondsLeft} s left`;
}

function showOutput(bytes, fd) {
  if (fd === 1) state.stdoutText.write(bytes);
  state.output.push(bytes);
  state.consoleText.write(bytes);
  const text = state.consoleText.text();
  const view = $('console');
  view.textContent = text;
  view.scrollTop = view.scrollHeight;
  showProgress(text);
}

function sendKey(code) {
  if (state.worker) state.worker.postMessage({ type: 'key', code });
}

function setRunning(running) {
  $('start').disabled = running || !(state.file && state.port);
  $('connect').disabled = running;
  $('rehearse').disabled = $('rehearse-fault').disabled = running;
  for (const id of ['yes', 'no', 'stop']) $(id).disabled = !running;
}

function guardUnload(event) {
  event.preventDefault();
  event.returnValue = '';
}

// The screen stays on while a load runs: a machine that sleeps meanwhile
// leaves the instrument without a whole image. Not every browser gives it.
async function keepAwake() {
  try {
    state.wakeLock = navigator.wakeLock ? await navigator.wakeLock.request('screen') : null;
  } catch (error) {
    state.wakeLock = null;
  }
}

async function finish(verdictText, failed) {
  await closePort();
  if (state.wakeLock) state.wakeLock.release().catch(() => {});
  state.wakeLock = null;
  if (state.worker) state.worker.terminate();
  state.worker = null;
  window.removeEventListener('beforeunload', guardUnload);
  const verdict = $('verdict');
  if (verdictText.includes('has the file')) {
    $('progress-bar').value = 1;
    $('progress-text').textContent = '100 %';
  }
  verdict.textContent = verdictText;
  verdict.className = failed ? 'failed' : verdictText.includes('has the file') ? 'succeeded' : '';
  setRunning(false);
  $('save-console').disabled = false;
  $('save-trace').disabled = state.trace.length === 0;
  prepareRun();
}

async function onWorkerMessage(message) {
  switch (message.type) {
    case 'output':
      showOutput(new Uint8Array(message.bytes), message.fd);
      break;
    case 'open': {
      const error = await openPort(message.options);
      state.worker.postMessage({ type: 'answer', id: message.id, error });
      break;
    }
    case 'close':
      await closePort();
      state.worker.postMessage({ type: 'answer', id: message.id });
      break;
    case 'trace':
      state.trace.push(new Uint8Array(message.bytes));
      break;
    case 'write':
      write(new Uint8Array(message.bytes));
      break;
    case 'signals':
      setSignals(message.dtr, message.rts);
      break;
    case 'exit':
      await finish(exitVerdict(message.code, state.stdoutText.text()), message.code !== 0);
      break;
    case 'crash':
      await finish(`The page's program failed: ${message.message}`, true);
      break;
  }
}

// The next run's worker and the program's module, made while the page is
// idle: a click on Load starts the program at once.
const spare = { worker: null, module: null };

async function prepareRun() {
  if (!spare.module) {
    try {
      spare.module = await WebAssembly.compile(await (await fetch('dumputil.wasm')).arrayBuffer());
    } catch (error) {
      spare.module = null; // the worker fetches it itself, and says what failed
    }
  }
  if (!spare.worker) spare.worker = new Worker('worker.js', { type: 'module' });
}

function takeWorker() {
  const worker = spare.worker || new Worker('worker.js', { type: 'module' });
  spare.worker = null;
  return worker;
}

function start() {
  if (!state.file || !state.port || state.worker) return;
  state.consoleText = new ConsoleText();
  state.stdoutText = new ConsoleText();
  state.output = [];
  state.trace = [];
  $('save-console').disabled = true;
  $('save-trace').disabled = true;
  state.progress = { first: null, firstAtMs: 0 };
  $('progress').hidden = true;
  $('console').textContent = '';
  $('verdict').textContent = '';
  $('port-help').textContent = '';
  // Messages are handled one at a time, in order: an open ends before the
  // writes that follow it are handed over.
  let queue = Promise.resolve();
  const worker = takeWorker();
  worker.onmessage = (event) => {
    queue = queue.then(() => onWorkerMessage(event.data));
  };
  state.worker = worker;
  window.addEventListener('beforeunload', guardUnload);
  keepAwake();
  setRunning(true);
  const bytes = state.file.bytes.slice(0);
  worker.postMessage({
    type: 'start',
    args: commandArguments(options()),
    file: { name: state.file.name, bytes },
    portName: state.portName,
    trace: $('trace').checked,
    module: spare.module,
  }, [bytes]);
  $('console').focus();
}

function download(parts, name) {
  const blob = new Blob(parts, { type: 'text/plain' });
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

// The program's output as it wrote it, carriage returns and all: what a
// terminal's log of the same run holds.
function saveConsole() {
  download(state.output, 'dumputil-console.txt');
}

// The trace as DUMPUTIL_TRACE writes it on the other hosts.
function saveTrace() {
  download(state.trace, TRACE_NAME);
}

function setUpRun() {
  $('save-console').addEventListener('click', saveConsole);
  $('save-trace').addEventListener('click', saveTrace);
  $('connect').addEventListener('click', connect);
  $('start').addEventListener('click', start);
  $('yes').addEventListener('click', () => sendKey('y'.charCodeAt(0)));
  $('no').addEventListener('click', () => sendKey('n'.charCodeAt(0)));
  $('stop').addEventListener('click', () => sendKey(CTRL_C));
  $('console').addEventListener('keydown', (event) => {
    if (!state.worker) return;
    if (event.ctrlKey && (event.key === 'c' || event.key === 'C')) {
      sendKey(CTRL_C);
    } else if (event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) {
      sendKey(event.key.charCodeAt(0) & 0xff);
    } else {
      return;
    }
    event.preventDefault();
  });
  navigator.serial.addEventListener('disconnect', (event) => {
    if (event.target === state.port && state.worker) portLost('the device was unplugged');
  });
}

if (checkBrowser()) {
  $('tool').hidden = false;
  setUpOptions();
  setUpRun();
  rehearsal = setUpRehearsal({ $, state, showCommandLine, portLost });
  prepareRun();
}
