// The rehearsal port: q7sim's instrument in a worker of its own, offered
// as the page's port "Emulated Q7/Q9", so that a whole load, or one of
// the faults below, can be tried with no instrument at all. The
// instrument's own report is shown after each load.
import { EmulatedPort } from './emulated_port.js';

export const REHEARSAL_PORT_NAME = 'Emulated Q7/Q9';

// q7sim's words for each choice. Packets are numbered as the counter
// shows them, down to 0 for the last.
export const FAULTS = [
  { value: 'none', label: 'none', args: [] },
  { value: 'refuse', label: 'the instrument refuses packet 1 (checksum error)', args: ['--packet-status', '1=2'] },
  { value: 'unplug', label: 'the instrument is unplugged during packet 1', args: ['--vanish-at', '1'] },
  { value: 'silent', label: 'no instrument answers', args: ['--silent'] },
];

// The instrument stays on from one load to the next (--repeat): it keeps
// the rate the last load left it at, as a real one does.
export function rehearsalArguments(value) {
  const fault = FAULTS.find((f) => f.value === value) || FAULTS[0];
  return ['--repeat', ...fault.args];
}

// page: { $, state, showCommandLine, portLost } of page.js.
export function setUpRehearsal(page) {
  const { $, state } = page;
  const select = $('rehearse-fault');
  for (const fault of FAULTS) select.add(new Option(fault.label, fault.value));
  const view = $('rehearsal-report');
  let port = null;
  let shownFrom = 0; // the report's text of the load that runs or ran last
  const show = () => {
    view.textContent = port.report.slice(shownFrom);
    view.hidden = view.textContent === '';
  };
  const choose = () => {
    if (state.worker) return;
    if (port) port.forget();
    const chosen = new EmulatedPort({ args: rehearsalArguments(select.value) });
    chosen.addEventListener('report', () => { if (chosen === port) show(); });
    chosen.addEventListener('disconnect', () => {
      if (state.port !== chosen) return;
      $('port-name').textContent = `${REHEARSAL_PORT_NAME}, unplugged: press Rehearse to plug it in again`;
      if (state.worker) page.portLost('the device was unplugged');
    });
    port = chosen;
    shownFrom = 0;
    show();
    state.port = port;
    state.portName = REHEARSAL_PORT_NAME;
    $('port-name').textContent = REHEARSAL_PORT_NAME;
    $('port-help').textContent = '';
    page.showCommandLine();
  };
  $('rehearse').addEventListener('click', choose);
  select.addEventListener('change', () => { if (port && state.port === port) choose(); });
  $('start').addEventListener('click', () => {
    if (!port || state.port !== port) return;
    shownFrom = port.report.length;
    show();
  });
  // A real port chosen instead: the instrument's worker is ended.
  return {
    forget: () => {
      if (port) port.forget();
      port = null;
      view.textContent = '';
      view.hidden = true;
    },
  };
}
