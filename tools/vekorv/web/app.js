// The viewer's page: the tree, the plot panels and the attribute table, with the view kept in
// the address bar (the chosen channels as their measurement's key and their numbers, the
// selected instance as its key, and the visible range), so a reload, a bookmark or a link
// opened against the same roots shows the same view. Keys are handled in the form the server
// gives them (every byte kept, plain ASCII) and never taken apart, except by the tree to find
// its way down to one.
import { Tree } from './tree.js';
import { Plots } from './plots.js';

const $ = (id) => document.getElementById(id);

function status(text) {
  $('status').textContent = text || '';
}

// The token: taken once from the address vekorv serve printed (and then removed from the
// address bar), kept in this origin's localStorage and sent with every API call in the
// Authorization header. An origin includes the port, so no other server on this machine can
// read it or change it, as it could a cookie.
const TOKEN = 'vekorv-token';

function takeToken() {
  const q = new URLSearchParams(location.search);
  if (!q.has('token')) return;
  localStorage.setItem(TOKEN, q.get('token'));
  q.delete('token');
  const s = q.toString();
  history.replaceState(null, '', s ? `/?${s}` : '/');
}

// Shown when the server asks for a token this browser does not have (a bookmark opened in
// another browser, or a server started again with a new token).
function askToken() {
  const form = $('token-form');
  if (!form.hidden) return;
  form.hidden = false;
  $('token-input').focus();
}

$('token-form').addEventListener('submit', (ev) => {
  ev.preventDefault();
  const text = $('token-input').value.trim();
  let token = text;
  try {
    token = new URL(text).searchParams.get('token') || text;
  } catch { /* the token itself */ }
  if (!token) return;
  localStorage.setItem(TOKEN, token);
  location.reload();
});

class NeedToken extends Error {}

// Every call of the page to the API goes through here: the query, the token, and the check
// that the server took the token.
async function request(call, params = {}) {
  const query = new URLSearchParams(params).toString();
  const headers = {};
  const token = localStorage.getItem(TOKEN);
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(`/api/${call}${query ? `?${query}` : ''}`,
    { headers, credentials: 'omit', cache: 'no-store' });
  if (res.status === 401) {
    askToken();
    throw new NeedToken('this browser has no token for this server: give the address vekorv serve printed');
  }
  return res;
}

async function failure(res) {
  const text = await res.text();
  let doc;
  try { doc = JSON.parse(text); } catch { doc = { error: text }; }
  return new Error(doc.error || `${res.status} ${res.statusText}`);
}

async function api(call, params = {}) {
  const res = await request(call, params);
  if (!res.ok) throw await failure(res);
  return res.json();
}

// A file from the API, saved by the browser: fetched (so the token goes with it) into a Blob.
async function download(call, params, filename) {
  const res = await request(call, params);
  if (!res.ok) throw await failure(res);
  const url = URL.createObjectURL(await res.blob());
  const a = document.createElement('a');
  a.href = url;
  a.download = filename;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

const state = { channels: [], address: [], info: null, view: null, csv: null };
const metas = new Map();  // key -> channel description

// The address bar holds targets of at most this many bytes; the server takes no longer ones.
const MAX_ADDRESS = 8192;
const GROUP = /^(\d+(?:,\d+)*):(.+)$/;

// The chosen channels in the address: "c=2,3:KEY" names channels 2 and 3 of the measurement of
// that key; a "c" without numbers is a channel's own key.
function readAddress() {
  const q = new URLSearchParams(location.search);
  state.address = q.getAll('c');
  state.info = q.get('i');
  const from = parseFloat(q.get('from')), to = parseFloat(q.get('to'));
  state.view = Number.isFinite(from) && Number.isFinite(to) && to > from ? { from, to } : null;
}

// The channel keys of the address's channels, in order; what cannot be found is said.
async function channelsOfAddress(items) {
  const keys = [];
  const missing = [];
  for (const item of items) {
    const g = GROUP.exec(item);
    if (!g) {
      keys.push(item);
      continue;
    }
    try {
      const m = (await api('tree', { key: g[2] })).measurement;
      if (!m) throw new Error(`${g[2]}: not a measurement`);
      for (const n of g[1].split(',').map(Number)) {
        const c = m.channels.find((x) => x.number === n);
        if (c) keys.push(c.key);
        else missing.push(`${m.name}: no channel ${n}`);
      }
    } catch (err) {
      missing.push(err.message);
    }
  }
  return { keys, missing };
}

// The chosen channels as address items: one per run of channels of the same measurement.
function addressItems(keys) {
  const items = [];
  let group = null;
  for (const k of keys) {
    const m = metas.get(k);
    const mkey = m && m.measurement && m.measurement.key;
    if (!mkey || !m.number) {
      items.push(k);
      group = null;
    } else if (group && group.mkey === mkey) {
      group.numbers.push(m.number);
    } else {
      group = { mkey, numbers: [m.number] };
      items.push(group);
    }
  }
  return items.map((x) => (typeof x === 'string' ? x : `${x.numbers.join(',')}:${x.mkey}`));
}

function writeAddress() {
  const q = new URLSearchParams();
  for (const item of addressItems(state.channels)) q.append('c', item);
  if (state.info) q.set('i', state.info);
  if (state.view) {
    q.set('from', String(state.view.from));
    q.set('to', String(state.view.to));
  }
  const s = q.toString();
  const target = s ? `/?${s}` : '/';
  const note = $('address-note');
  if (target.length > MAX_ADDRESS) {
    // The address keeps the last view that fitted; a reload would not show this one.
    note.textContent = `This view is too large for the address bar (${target.length} bytes, ` +
      `at most ${MAX_ADDRESS}): a reload or a bookmark shows the last view that fitted.`;
    note.hidden = false;
    return;
  }
  note.hidden = true;
  history.replaceState(null, '', target);
}

const plots = new Plots($('panels'), api, (view) => {
  state.view = view;
  writeAddress();
  updateRange();
});

function updateRange() {
  const csv = $('csv');
  if (!plots.metas.length) {
    $('range').textContent = '';
    csv.classList.add('disabled');
    csv.href = '#';
    return;
  }
  const [from, to] = plots.range();
  const n = (v) => String(+v.toPrecision(7));
  $('range').textContent = `${plots.xLabel}: ${n(from)} to ${n(to)}`;
  // The CSV of the visible range: the index range of the first channel, for all of them.
  const r = plots.indexRange(plots.metas[0], from, to);
  const q = new URLSearchParams();
  for (const item of addressItems(plots.metas.map((m) => m.key))) {
    q.append(GROUP.test(item) ? 'c' : 'key', item);
  }
  q.set('start', r.start);
  q.set('count', Math.max(1, r.count));
  state.csv = q;
  csv.classList.remove('disabled');
}

async function describe(key) {
  if (!metas.has(key)) metas.set(key, await api('channel', { key }));
  return metas.get(key);
}

async function showChannels(missing = []) {
  const list = [];
  for (const k of state.channels) {
    try {
      list.push(await describe(k));
    } catch (err) {
      missing.push(err.message);
    }
  }
  state.channels = list.map((m) => m.key);
  status(missing.length ? missing.join('; ') : '');
  await plots.setChannels(list, state.view);
  tree.mark(state.channels);
  writeAddress();
  updateRange();
}

async function showInfo(key) {
  state.info = key;
  writeAddress();
  const body = $('info').querySelector('tbody');
  if (!key) {
    body.replaceChildren();
    return;
  }
  try {
    const doc = await api('info', { key });
    $('info-title').textContent = `Attributes of ${doc.entity} ${doc.name}`;
    $('info-hint').hidden = true;
    const rows = doc.attributes.map((a) => {
      const tr = document.createElement('tr');
      for (const t of [a.name, a.type, a.text]) {
        const td = document.createElement('td');
        td.textContent = t;
        tr.append(td);
      }
      return tr;
    });
    body.replaceChildren(...rows);
  } catch (err) {
    status(err.message);
  }
}

const tree = new Tree($('tree'), api, {
  chosen: (key) => state.channels.includes(key),
  choose: (key, on) => {
    state.channels = state.channels.filter((k) => k !== key);
    if (on) state.channels.push(key);
    showChannels().catch((err) => status(err.message));
  },
  select: (key) => showInfo(key),
});

$('csv').addEventListener('click', (ev) => {
  ev.preventDefault();
  if (!state.csv) return;
  const csv = $('csv');
  csv.classList.add('busy');
  status('');
  download('csv', state.csv, 'vekorv-view.csv')
    .catch((err) => status(err.message))
    .finally(() => csv.classList.remove('busy'));
});
$('reset').addEventListener('click', () => plots.reset());
$('pan-left').addEventListener('click', () => plots.pan(-0.5));
$('pan-right').addEventListener('click', () => plots.pan(0.5));
document.addEventListener('keydown', (e) => {
  if (e.target instanceof HTMLInputElement) return;
  if (e.key === 'ArrowLeft') plots.pan(-0.25);
  if (e.key === 'ArrowRight') plots.pan(0.25);
});

async function start() {
  takeToken();
  readAddress();
  try {
    await tree.load();
    const { keys, missing } = await channelsOfAddress(state.address);
    state.channels = keys;
    for (const k of state.channels) await tree.reveal(k);
    await showChannels(missing);
    if (state.info) await showInfo(state.info);
    document.body.dataset.ready = 'yes';
  } catch (err) {
    status(err.message);
    document.body.dataset.ready = err instanceof NeedToken ? 'token' : 'error';
  }
}

window.vekorv = { plots, tree, state };
start();
