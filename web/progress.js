// The load's progress from the program's packet counter: "Transmit
// packet=" counts the packets still to send down to 0, rewriting its line.
const COUNTER = /Transmit packet= *(\d+)[^\n]*$/;

// The counter's last value on the console's last line, or null while the
// line is not the counter's.
export function packetsLeft(consoleText) {
  const match = COUNTER.exec(consoleText);
  return match ? Number(match[1]) : null;
}

// tracker: { first, firstAtMs } from the first value seen. The part done
// (0..1) and the seconds left, estimated from the pace so far (null until
// a packet has gone).
export function progressOf(tracker, left, nowMs) {
  if (tracker.first === null) {
    tracker.first = left;
    tracker.firstAtMs = nowMs;
  }
  // The counter shows the packets after the one on its way.
  const total = tracker.first + 1;
  const done = Math.max(0, total - left - 1);
  const part = done / total;
  if (done === 0) return { part, secondsLeft: null };
  const perPacket = (nowMs - tracker.firstAtMs) / done;
  return { part, secondsLeft: Math.round((perPacket * (total - done)) / 1000) };
}
