// A minimal page for builds without the front end: it shows both panels'
// first rows and keeps them current, speaking the same protocol as the real
// page (commands through the "tarvelo" message handler, rows over ks:, events
// through window.__tarveloEvent).
const bridge = window.webkit.messageHandlers.tarvelo;

async function invoke(cmd, args = {}) {
  const text = await bridge.postMessage(JSON.stringify({ cmd, args }));
  return JSON.parse(text);
}

const listeners = new Map();
window.__tarveloEvent = (name, payload) => {
  for (const fn of listeners.get(name) ?? []) fn(payload);
};

async function listen(event, fn) {
  if (!listeners.has(event)) listeners.set(event, []);
  listeners.get(event).push(fn);
  return invoke('plugin:event|listen', { event });
}

// One row window: 16-byte header, then rows of kind, flags, size, mtime,
// name length, name, extension offset (little-endian).
function decodeRows(buf) {
  const view = new DataView(buf);
  const header = { gen: view.getUint32(0, true), total: view.getUint32(4, true),
    first: view.getUint32(8, true), count: view.getUint32(12, true) };
  const rows = [];
  const utf8 = new TextDecoder('utf-8', { fatal: true });
  let at = 16;
  for (let i = 0; i < header.count; i++) {
    const kind = view.getUint8(at);
    const len = view.getUint16(at + 18, true);
    const name = utf8.decode(new Uint8Array(buf, at + 20, len));
    rows.push({ kind, name });
    at += 22 + len;
  }
  return { header, rows };
}

let lastSeq = 0;
async function draw(snapshot) {
  if (snapshot.seq <= lastSeq) return;
  lastSeq = snapshot.seq;
  for (const side of ['left', 'right']) {
    const panel = snapshot[side];
    const section = document.getElementById(side);
    section.querySelector('.path').textContent = panel.path ?? '';
    const res = await fetch(`ks://localhost/rows/${side}/${panel.gen}?from=0&to=200&n=${Date.now()}`);
    if (!res.ok) continue;
    const { rows } = decodeRows(await res.arrayBuffer());
    const list = section.querySelector('.rows');
    list.replaceChildren(...rows.map((r) => {
      const li = document.createElement('li');
      li.textContent = r.name;
      if (r.kind === 1 || r.kind === 3) li.className = 'dir';
      return li;
    }));
  }
  document.getElementById('status').textContent = `seq ${snapshot.seq}`;
}

async function start() {
  await listen('listing', (snap) => draw(snap));
  await draw(await invoke('snapshot'));
  document.body.dataset.ready = 'true';
}

start().catch((e) => {
  document.getElementById('status').textContent = String(e.message ?? e);
  document.body.dataset.ready = 'true';
  document.body.dataset.error = String(e.message ?? e);
});
