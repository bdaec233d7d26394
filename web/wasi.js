// The few WASI calls dumputil.wasm makes, over what the worker gives: its
// arguments, its two output streams, the clocks, and its exit. Nothing
// else exists for it: no files, no environment, no directories.

const ERRNO_SUCCESS = 0;
const ERRNO_BADF = 8;
const ERRNO_INVAL = 28;
const ERRNO_NOSYS = 52;
const ERRNO_SPIPE = 70;

const CLOCK_REALTIME = 0;
const CLOCK_MONOTONIC = 1;

// Thrown by proc_exit, so that the module's run ends there.
export class ExitStatus extends Error {
  constructor(code) {
    super(`exit ${code}`);
    this.code = code;
  }
}

// host: { args: [string], write(fd, Uint8Array), monotonicMs(), realtimeMs(),
// random(Uint8Array) }. The module's memory is set once it is instantiated.
export class Wasi {
  constructor(host) {
    this.host = host;
    this.memory = null;
    this.encoded = host.args.map((arg) => new TextEncoder().encode(`${arg}\0`));
    this.imports = {
      args_sizes_get: (count, size) => this.argsSizesGet(count, size),
      args_get: (argv, buffer) => this.argsGet(argv, buffer),
      environ_sizes_get: (count, size) => this.store32(count, 0) || this.store32(size, 0),
      environ_get: () => ERRNO_SUCCESS,
      clock_time_get: (id, precision, time) => this.clockTimeGet(id, time),
      clock_res_get: (id, resolution) => this.clockResGet(id, resolution),
      fd_write: (fd, iovs, count, written) => this.fdWrite(fd, iovs, count, written),
      fd_close: (fd) => (fd <= 2 ? ERRNO_SUCCESS : ERRNO_BADF),
      fd_seek: (fd) => (fd <= 2 ? ERRNO_SPIPE : ERRNO_BADF),
      fd_fdstat_get: (fd, stat) => this.fdFdstatGet(fd, stat),
      fd_read: () => ERRNO_BADF,
      fd_prestat_get: () => ERRNO_BADF,
      fd_prestat_dir_name: () => ERRNO_BADF,
      path_open: () => ERRNO_NOSYS,
      path_unlink_file: () => ERRNO_NOSYS,
      path_remove_directory: () => ERRNO_NOSYS,
      random_get: (buffer, length) => this.randomGet(buffer, length),
      sched_yield: () => ERRNO_SUCCESS,
      proc_exit: (code) => {
        throw new ExitStatus(code);
      },
    };
  }

  view() {
    return new DataView(this.memory.buffer);
  }

  store32(address, value) {
    this.view().setUint32(address, value, true);
    return ERRNO_SUCCESS;
  }

  argsSizesGet(count, size) {
    this.store32(count, this.encoded.length);
    return this.store32(size, this.encoded.reduce((sum, arg) => sum + arg.length, 0));
  }

  argsGet(argv, buffer) {
    const bytes = new Uint8Array(this.memory.buffer);
    let at = buffer;
    this.encoded.forEach((arg, i) => {
      this.store32(argv + 4 * i, at);
      bytes.set(arg, at);
      at += arg.length;
    });
    return ERRNO_SUCCESS;
  }

  clockTimeGet(id, time) {
    let ms;
    if (id === CLOCK_MONOTONIC) ms = this.host.monotonicMs();
    else if (id === CLOCK_REALTIME) ms = this.host.realtimeMs();
    else return ERRNO_INVAL;
    // Whole microseconds as nanoseconds: a double holds them exactly.
    this.view().setBigUint64(time, BigInt(Math.round(ms * 1000)) * 1000n, true);
    return ERRNO_SUCCESS;
  }

  clockResGet(id, resolution) {
    if (id !== CLOCK_MONOTONIC && id !== CLOCK_REALTIME) return ERRNO_INVAL;
    this.view().setBigUint64(resolution, 1000n, true);
    return ERRNO_SUCCESS;
  }

  fdWrite(fd, iovs, count, written) {
    if (fd !== 1 && fd !== 2) return ERRNO_BADF;
    const view = this.view();
    const parts = [];
    let total = 0;
    for (let i = 0; i < count; ++i) {
      const base = view.getUint32(iovs + 8 * i, true);
      const length = view.getUint32(iovs + 8 * i + 4, true);
      parts.push(new Uint8Array(this.memory.buffer, base, length));
      total += length;
    }
    // A copy: the module's memory is not the page's to keep.
    const text = new Uint8Array(total);
    let at = 0;
    for (const part of parts) {
      text.set(part, at);
      at += part.length;
    }
    if (total > 0) this.host.write(fd, text);
    return this.store32(written, total);
  }

  // A character device, as a terminal's streams are.
  fdFdstatGet(fd, stat) {
    if (fd > 2) return ERRNO_BADF;
    const view = this.view();
    for (let i = 0; i < 24; ++i) view.setUint8(stat + i, 0);
    view.setUint8(stat, 2);
    return ERRNO_SUCCESS;
  }

  randomGet(buffer, length) {
    this.host.random(new Uint8Array(this.memory.buffer, buffer, length));
    return ERRNO_SUCCESS;
  }
}

// A worker's timer: the scheduler's where there is one, which a hidden
// tab does not slow down as it does a page's own timers.
export function delay(ms) {
  if (self.scheduler && self.scheduler.postTask)
    return self.scheduler.postTask(() => {}, { delay: ms, priority: 'user-blocking' });
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Runs the program to its end, its waits suspending (JavaScript Promise
// Integration): the message that tells the page how it ended, its exit
// code or the error that stopped it.
export async function runToEnd(instance) {
  try {
    await WebAssembly.promising(instance.exports._start)();
  } catch (error) {
    if (!(error instanceof ExitStatus))
      return { type: 'crash', message: String(error && error.stack ? error.stack : error) };
    return { type: 'exit', code: error.code };
  }
  return { type: 'exit', code: 0 };
}

// Runs a program that waits for nothing to its end: its exit code. Any
// other error than its exit is the caller's.
export function runToExit(instance) {
  try {
    instance.exports._start();
  } catch (error) {
    if (!(error instanceof ExitStatus)) throw error;
    return error.code;
  }
  return 0;
}
