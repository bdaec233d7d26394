// The verdict under the console when the program ends: how it ended, in
// the program's own words, and what to do next. Exit code 0 also ends a
// load that was declined at the prompt: only the program's own "Success
// END" says that the instrument has the file.

// The program's last words on its standard output: the line before
// "Failure END" with it, or the last line.
export function lastWords(stdoutText) {
  const lines = stdoutText.split('\n').map((line) => line.trim()).filter((line) => line !== '');
  if (lines.length === 0) return '';
  const last = lines[lines.length - 1];
  if (last === 'Failure END' && lines.length > 1) return `${lines[lines.length - 2]} Failure END`;
  return last;
}

export function exitVerdict(code, stdoutText) {
  if (code !== 0) {
    const words = lastWords(stdoutText);
    return `${words ? `${words}: ` : ''}dumputil ended with exit code ${code}. See its last lines above, and load the file again.`;
  }
  if (stdoutText.includes('Success END')) return 'Success END: dumputil ended with exit code 0; the instrument has the file.';
  return 'dumputil ended with exit code 0: nothing was loaded.';
}
