// The inspector's page: the captured requests, newest first, growing live from the event
// stream; a filter, a detail pane, replay (as captured or edited) and clear.
const $ = (id) => document.getElementById(id);
const entries = new Map(); // id → entry (without bodies until opened)
let selected = null;

function statusClass(code) { return 's' + String(code)[0]; }

function matches(e) {
  const text = $('filter-text').value.trim().toLowerCase();
  const method = $('filter-method').value;
  const status = $('filter-status').value;
  if (method && e.request.method !== method) return false;
  if (status && String(e.response.status_code)[0] !== status) return false;
  if (!text) return true;
  return [e.request.method, e.request.uri, String(e.response.status_code), e.tunnel_name]
    .some((s) => s.toLowerCase().includes(text));
}

function row(e) {
  const li = document.createElement('li');
  li.dataset.id = e.id;
  li.className = 'req';
  const cells = [e.request.method, e.request.uri, String(e.response.status_code), e.duration_ms + ' ms'];
  cells.forEach((text, i) => {
    const span = document.createElement('span');
    span.textContent = text;
    if (i === 1) span.className = 'uri';
    if (i === 2) span.className = statusClass(e.response.status_code);
    li.append(span);
  });
  if (e.replay_of) li.title = 'replay of ' + e.replay_of;
  if (e.id === selected) li.classList.add('selected');
  li.addEventListener('click', () => show(e.id));
  return li;
}

function render() {
  const list = $('list');
  const items = [...entries.values()].sort((a, b) => Number(b.id) - Number(a.id)).filter(matches);
  list.replaceChildren(...items.map(row));
}

function add(e) {
  entries.set(e.id, Object.assign(entries.get(e.id) || {}, e));
  render();
}

function decode(b64) {
  const bin = atob(b64 || '');
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

function bodyView(side, into) {
  into.replaceChildren();
  const bytes = decode(side.body);
  if (side.truncated) {
    const note = document.createElement('p');
    note.className = 'note';
    note.textContent = `truncated: ${bytes.length} of ${side.body_size} bytes kept`;
    into.append(note);
  }
  if (side.body_size === 0) return;
  const pre = document.createElement('pre');
  let text = null;
  try { text = new TextDecoder('utf-8', { fatal: true }).decode(bytes); } catch { text = null; }
  if (text !== null && !/[\x00-\x08\x0e-\x1f]/.test(text)) {
    try { text = JSON.stringify(JSON.parse(text), null, 2); } catch { /* not JSON: as it is */ }
    pre.textContent = text;
  } else {
    const head = [...bytes.slice(0, 256)].map((b) => b.toString(16).padStart(2, '0')).join(' ');
    pre.textContent = `binary, ${side.body_size} bytes\n${head}`;
  }
  into.append(pre);
}

function headersView(headers, table) {
  table.replaceChildren();
  for (const [name, values] of Object.entries(headers)) {
    for (const v of values) {
      const tr = table.insertRow();
      tr.insertCell().textContent = name;
      tr.insertCell().textContent = v;
    }
  }
}

async function show(id) {
  selected = id;
  render();
  const res = await fetch('/api/requests/http/' + encodeURIComponent(id));
  if (!res.ok) return;
  const e = await res.json();
  if (selected !== id) return;
  $('detail').hidden = false;
  $('replay-result').textContent = '';
  $('req-line').textContent = `${e.request.method} ${e.request.uri} ${e.request.proto}`;
  $('res-line').textContent = `${e.response.status_code} · ${e.duration_ms} ms` + (e.replay_of ? ` · replay of ${e.replay_of}` : '');
  headersView(e.request.headers, $('req-headers'));
  headersView(e.response.headers, $('res-headers'));
  bodyView(e.request, $('req-body'));
  bodyView(e.response, $('res-body'));
  const form = $('edit-form');
  form.method.value = e.request.method;
  form.uri.value = e.request.uri;
  form.headers.value = JSON.stringify(e.request.headers, null, 2);
  form.body.value = new TextDecoder().decode(decode(e.request.body));
}

async function replay(edits) {
  const res = await fetch('/api/requests/http', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(Object.assign({ id: selected }, edits)),
  });
  const answer = await res.json().catch(() => ({}));
  $('replay-result').textContent = res.ok ? `replayed as ${answer.id}` : `replay failed: ${answer.error || res.status}`;
}

function utf8Base64(text) {
  let bin = '';
  for (const b of new TextEncoder().encode(text)) bin += String.fromCharCode(b);
  return btoa(bin);
}

async function load() {
  const res = await fetch('/api/requests/http');
  const data = await res.json();
  data.requests.forEach((e) => entries.set(e.id, e));
  render();
  const tunnels = await (await fetch('/api/tunnels')).json();
  $('tunnels').textContent = tunnels.tunnels.map((t) => `${t.public_url} → ${t.local_addr}`).join(' · ');
}

function listen() {
  const events = new EventSource('/api/events');
  events.addEventListener('open', () => { document.body.dataset.live = '1'; });
  events.addEventListener('error', () => { document.body.dataset.live = ''; });
  events.addEventListener('request', (m) => add(JSON.parse(m.data)));
  events.addEventListener('status', (m) => { $('status').textContent = JSON.parse(m.data).status; });
}

for (const id of ['filter-text', 'filter-method', 'filter-status']) $(id).addEventListener('input', render);
$('replay').addEventListener('click', () => replay({}));
$('edit').addEventListener('click', () => { $('edit-form').hidden = !$('edit-form').hidden; });
$('edit-form').addEventListener('submit', (ev) => {
  ev.preventDefault();
  const form = ev.target;
  let headers;
  try { headers = JSON.parse(form.headers.value || '{}'); } catch {
    $('replay-result').textContent = 'headers are not valid JSON';
    return;
  }
  replay({ method: form.method.value, uri: form.uri.value, headers, body: utf8Base64(form.body.value) });
});
$('clear').addEventListener('click', async () => {
  const res = await fetch('/api/requests/http', { method: 'DELETE' });
  if (res.ok) {
    entries.clear();
    selected = null;
    $('detail').hidden = true;
    render();
  }
});

// Listening first: an entry that arrives while the list loads is merged by its id.
listen();
load();
