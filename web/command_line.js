// The page's options as dumputil's command line: the arguments the worker
// gives the program, and the line a user would type for the same load.

// The link rates of /B1 to /B4; 38 400 baud (/B2) is the program's own
// when no /B is given.
export const RATES = [
  { value: 1, baud: 28800 },
  { value: 2, baud: 38400 },
  { value: 3, baud: 57600 },
  { value: 4, baud: 115200 },
];
export const DEFAULT_RATE = 2;

// The wire trace's name, as the page offers it for download.
export const TRACE_NAME = 'dumputil-trace.txt';

// options: { file, rate (1..4), wait (0: none, 1..9 ms), restart, ipl,
// noVersionCheck, factory, trace }. The switches a user would give, in the order
// of the program's usage text; the default rate needs none.
export function commandArguments(options) {
  const args = [];
  if (options.file) args.push(options.file);
  if (options.rate && options.rate !== DEFAULT_RATE) args.push(`/B${options.rate}`);
  if (options.ipl) args.push('/I');
  if (options.wait >= 1 && options.wait <= 9) args.push(`/W${options.wait}`);
  if (options.noVersionCheck) args.push('/A');
  if (options.restart) args.push('/R');
  if (options.factory) args.push('/0');
  return args;
}

// The line as a shell takes it: a file name with blanks or a shell's
// special characters is quoted.
export function commandLine(options) {
  const quoted = commandArguments(options).map((arg) =>
    /^[A-Za-z0-9_./:+-]+$/.test(arg) ? arg : `'${arg.replace(/'/g, `'\\''`)}'`);
  const line = ['dumputil', ...quoted].join(' ');
  return options.trace ? `DUMPUTIL_TRACE=${TRACE_NAME} ${line}` : line;
}

export function baudText(baud) {
  return baud.toLocaleString('en-US').replace(/,/g, '\u202f');
}
