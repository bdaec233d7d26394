// The console's text as a terminal shows it: a carriage return takes the
// line back to its start, and what follows writes over it (the packet
// counter rewrites its line this way); a line feed starts the next line.
export class ConsoleText {
  constructor() {
    this.lines = [''];
    this.column = 0;
    this.decoder = new TextDecoder('latin1');
  }

  write(bytes) {
    const text = this.decoder.decode(bytes, { stream: true });
    for (const c of text) {
      const last = this.lines.length - 1;
      if (c === '\r') {
        this.column = 0;
      } else if (c === '\n') {
        this.lines.push('');
        this.column = 0;
      } else {
        const line = this.lines[last];
        this.lines[last] = line.slice(0, this.column) + c + line.slice(this.column + 1);
        this.column += 1;
      }
    }
  }

  text() {
    return this.lines.join('\n');
  }
}
