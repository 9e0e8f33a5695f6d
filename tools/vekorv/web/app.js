// The viewer's page: the search and the tree, the plot panels with their cursors and
// statistics, and the attribute panel, with the view kept in the address bar (the chosen
// channels as their measurement's key and their numbers, the selected instance as its key, the
// visible range, the time mode and the cursors), so a reload, a bookmark or a link opened
// against the same roots shows the same view. Keys are handled in the form the server
// gives them (every byte kept, plain ASCII) and never taken apart, except by the tree to find
// its way down to one.
import { Tree } from './tree.js';
import { Plots } from './plots.js';
import { Search } from './search.js';
import { viewPng, viewSvg } from './export.js';
import { axisText, clockText, exactText, valueText } from './format.js';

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
  save(await res.blob(), filename);
}

function save(blob, filename) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = filename;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

const state = { channels: [], address: [], info: null, view: null, csv: null, mode: 'start',
  cursors: { a: null, b: null } };
const MODES = ['start', 'clock', 'abs'];
const metas = new Map();  // key -> channel description

// The address bar holds targets of at most this many bytes; the server takes no longer ones.
const MAX_ADDRESS = 8176;
const GROUP = /^(\d+(?:,\d+)*):(.+)$/;

// The chosen channels in the address: "c=2,3:KEY" names channels 2 and 3 of the measurement of
// that key; a "c" without numbers is a channel's own key.
function readAddress() {
  const q = new URLSearchParams(location.search);
  state.address = q.getAll('c');
  state.info = q.get('i');
  const from = parseFloat(q.get('from')), to = parseFloat(q.get('to'));
  state.view = Number.isFinite(from) && Number.isFinite(to) && to > from ? { from, to } : null;
  state.mode = MODES.includes(q.get('t')) ? q.get('t') : 'start';
  const cursor = (name) => {
    const v = parseFloat(q.get(name));
    return Number.isFinite(v) ? v : null;
  };
  state.cursors = { a: cursor('a'), b: cursor('b') };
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
  if (state.mode !== 'start') q.set('t', state.mode);
  for (const name of ['a', 'b']) {
    if (state.cursors[name] != null) q.set(name, String(state.cursors[name]));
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
  statsSoon();
});
plots.onCursors = (cursors) => {
  state.cursors = { ...cursors };
  writeAddress();
  updateCursors();
};

// The text of an axis value: a clock time, or a number with the decimals of the view.
function xText(v) {
  if (v == null) return '\u2014';
  if (plots.axisMode === 'abs') return clockText(v, 6);
  const [a, b] = plots.range();
  return axisText(v, (b - a) / plots.width());
}

function cell(tr, text, title, cls, head) {
  const td = document.createElement(head ? 'th' : 'td');
  td.textContent = text;
  if (title) td.title = title;
  if (cls) td.className = cls;
  tr.append(td);
  return td;
}

function row(body, cells, head = false) {
  const tr = document.createElement('tr');
  if (head) tr.className = 'head';
  for (const c of cells) {
    const [text, title, cls] = Array.isArray(c) ? c : [c];
    cell(tr, text, title, cls, head);
  }
  body.append(tr);
  return tr;
}

// Names of the channels as the readouts show them: as in the legends, with the measurement
// where names are alike.
function channelNames() {
  const names = Plots.labels(plots.metas);
  return new Map(plots.metas.map((m, k) => [m.key, names[k]]));
}

// The cursor table: for A and B the time and every channel's value there, and their deltas.
let cursorAsk = 0;
async function updateCursors() {
  const n = ++cursorAsk;
  const body = $('cursors').querySelector('tbody');
  const { a, b } = state.cursors;
  $('cursors-hint').hidden = a != null || b != null;
  if (!plots.metas.length || (a == null && b == null)) {
    body.replaceChildren();
    return;
  }
  const at = async (xv) => (xv == null ? null : Promise.all(plots.metas.map((m) => plots.sampleAt(m, xv))));
  let sa, sb;
  try {
    [sa, sb] = await Promise.all([at(a), at(b)]);
  } catch (err) {
    status(err.message);
    return;
  }
  if (n !== cursorAsk) return;
  const rows = document.createDocumentFragment();
  const abs = plots.axisMode === 'abs';
  const dt = a != null && b != null ? b - a : null;
  row(rows, ['', 'A', 'B', 'B \u2212 A'], true);
  row(rows, [plots.xLabel, [xText(a), exactText(a)], [xText(b), exactText(b)],
    [dt == null ? '' : `\u0394t = ${abs ? axisText(dt, 1e-6) + ' s' : xText(dt)}`, exactText(dt), 'delta']]);
  const names = channelNames();
  plots.metas.forEach((m, k) => {
    const va = sa && sa[k], vb = sb && sb[k];
    const unit = m.unit ? ` ${m.unit}` : '';
    const show = (s) => (s ? [valueText(s.value, m.type) + (s.value != null ? unit : ''),
      `${exactText(s.value)} at value ${s.index} (${xText(s.x)})`] : '');
    const d = va && vb && va.value != null && vb.value != null ? vb.value - va.value : null;
    const tr = row(rows, [names.get(m.key), show(va), show(vb),
      [d == null ? '' : `\u0394 = ${valueText(d, m.type)}${unit}`, exactText(d), 'delta']]);
    tr.dataset.key = m.key;
  });
  body.replaceChildren(rows);
}

// The statistics table of the visible range, computed by the server.
let statsAsk = 0, statsTimer = null;
function statsSoon() {
  clearTimeout(statsTimer);
  // Until the new figures come, the table shows that it is of the range before.
  $('stats').classList.add('stale');
  statsTimer = setTimeout(updateStats, 80);
}

async function updateStats() {
  const n = ++statsAsk;
  const body = $('stats').querySelector('tbody');
  if (!plots.metas.length) {
    body.replaceChildren();
    $('stats').classList.remove('stale');
    return;
  }
  const [from, to] = plots.range();
  let docs;
  try {
    docs = await Promise.all(plots.metas.map(async (m) => {
      const r = await plots.indexRange(m, from, to);
      return api('stats', { key: m.key, start: r.start, count: r.count });
    }));
  } catch (err) {
    status(err.message);
    return;
  }
  if (n !== statsAsk) return;
  const rows = document.createDocumentFragment();
  row(rows, ['', 'minimum', 'maximum', 'mean', 'RMS', 'values', 'undefined'], true);
  const names = channelNames();
  plots.metas.forEach((m, k) => {
    const s = docs[k];
    const v = (x) => [valueText(x, m.type), exactText(x)];
    const tr = row(rows, [names.get(m.key), v(s.min), v(s.max), v(s.mean), v(s.rms),
      String(s.count), String(s.undefined)]);
    tr.dataset.key = m.key;
    tr.dataset.start = s.start;
    tr.dataset.end = s.end;
  });
  body.replaceChildren(rows);
  $('stats').classList.remove('stale');
  document.body.dataset.stats = String(n);
}

let rangeAsk = 0;
function updateRange() {
  const csv = $('csv');
  if (!plots.metas.length) {
    $('range').textContent = '';
    csv.classList.add('disabled');
    csv.href = '#';
    return;
  }
  const [from, to] = plots.range();
  const n = plots.axisMode === 'abs' ? (v) => clockText(v, 3) : (v) => axisText(v, (to - from) / 1000);
  $('range').textContent = `${plots.xLabel}: ${n(from)} to ${n(to)}`;
  // The CSV of the visible range: the index range of the first channel, for all of them.
  const q = new URLSearchParams();
  for (const item of addressItems(plots.metas.map((m) => m.key))) {
    q.append(GROUP.test(item) ? 'c' : 'key', item);
  }
  state.csv = q;
  csv.classList.remove('disabled');
  const ask = ++rangeAsk;
  plots.indexRange(plots.metas[0], from, to).then((r) => {
    if (ask !== rangeAsk) return;
    q.set('start', r.start);
    q.set('count', Math.max(1, r.count));
  }).catch((err) => status(err.message));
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
  plots.mode = state.mode;
  plots.cursors = { ...state.cursors };
  await plots.setChannels(list, state.view);
  tree.mark(state.channels);
  search.mark(state.channels);
  updateMode();
  writeAddress();
  updateRange();
  updateCursors();
  statsSoon();
}

// The time mode switch: clock times only where every chosen measurement has a date.
function updateMode() {
  const select = $('time-mode');
  const dated = plots.dated;
  for (const o of select.options) o.disabled = o.value !== 'start' && !dated;
  select.disabled = !plots.timed;
  select.value = plots.axisMode === 'index' ? 'start' : plots.axisMode;
  select.title = !plots.timed ? 'The chosen channels have no time in common: the axis is the value index'
    : dated ? 'How the time axis counts' : 'Clock times need a date in every chosen measurement';
}

// What a person asks first of a measurement or a channel, from its attributes (and for a
// channel, from its measurement's and from how its stored values are scaled).
function summaryOf(doc, channel, measurement) {
  const attr = (d, ...names) => {
    for (const n of names) {
      const a = d && d.attributes.find((x) => x.name === n);
      if (a && a.text !== '') return a.text;
    }
    return null;
  };
  const m = measurement || doc;
  const date = attr(m, 'date');
  const rows = [
    ['Title', attr(m, 'title', 'description')],
    ['Author', attr(m, 'author')],
    ['Date', date && date.replace(/ 00:00:00$/, '')],
    ['Time', attr(m, 'time')],
  ];
  if (channel) {
    const sc = channel.scaling;
    rows.push(['Channel', channel.name], ['Unit', channel.unit || '(none)'],
      ['Type', channel.type], ['Length', String(channel.length)]);
    if (sc) {
      rows.push(['Factor', exactText(sc.factor)], ['Offset', exactText(sc.offset)],
        ['NoValue', sc.novalue == null ? '(none)' : `${exactText(sc.novalue)}${sc.raw_novalue ? ' (stored value)' : ''}`],
        ['Stored as', sc.stored_type]);
    } else if (channel.implicit) {
      rows.push(['Start', exactText(channel.implicit.start)], ['Increment', exactText(channel.implicit.increment)]);
    }
    rows.push(['Data file', attr(doc, 'filename', 'ChnDataFile')]);
  } else {
    rows.push(['File', attr(doc, 'filename')]);
  }
  return rows.filter((r) => r[1] != null);
}

async function showInfo(key) {
  state.info = key;
  writeAddress();
  const body = $('info').querySelector('tbody');
  const summary = $('summary').querySelector('tbody');
  if (!key) {
    body.replaceChildren();
    summary.replaceChildren();
    return;
  }
  try {
    const doc = await api('info', { key });
    let channel = null, measurement = null;
    if (doc.entity === 'ZELChannel') {
      channel = await describe(key);
      if (channel.measurement && channel.measurement.key) {
        measurement = await api('info', { key: channel.measurement.key });
      }
    }
    $('info-title').textContent = `${doc.entity === 'ZELChannel' ? 'Channel' : doc.entity === 'ZELMatrix' ? 'Measurement' : doc.entity} ${doc.name}`;
    $('info-hint').hidden = true;
    const srows = document.createDocumentFragment();
    const known = doc.entity === 'ZELChannel' || doc.entity === 'ZELMatrix';
    if (known) for (const [n, v] of summaryOf(doc, channel, measurement)) row(srows, [n, v]);
    summary.replaceChildren(srows);
    const rows = document.createDocumentFragment();
    for (const a of doc.attributes) row(rows, [a.name, a.type, a.text]);
    body.replaceChildren(rows);
    $('raw').open = !known;
  } catch (err) {
    status(err.message);
  }
}

// Adds a channel to the chosen ones or takes it away; settles once the plots show the choice.
function choose(key, on) {
  state.channels = state.channels.filter((k) => k !== key);
  if (on) state.channels.push(key);
  return showChannels().catch((err) => status(err.message));
}

const hooks = {
  chosen: (key) => state.channels.includes(key),
  choose,
  select: (key) => showInfo(key),
};
const tree = new Tree($('tree'), api, hooks);
const search = new Search($('search'), $('results'), $('tree'), api, hooks);

$('time-mode').addEventListener('change', async (e) => {
  state.mode = e.target.value;
  await plots.setMode(state.mode);
  updateMode();
  writeAddress();
  updateRange();
});

function exportName(ext) {
  const m = plots.metas[0];
  const base = m ? (m.measurement.name || 'view') : 'view';
  return `vekorv-${base}.${ext}`.replace(/[^\w.-]+/g, '_');
}

function exportTitle() {
  return `${plots.xLabel}: ${$('range').textContent.replace(/^[^:]*: /, '')}`;
}

$('png').addEventListener('click', async () => {
  if (!plots.panels.length) return;
  save(await viewPng(plots, exportTitle()), exportName('png'));
});
$('svg').addEventListener('click', () => {
  if (!plots.panels.length) return;
  save(new Blob([viewSvg(plots, exportTitle())], { type: 'image/svg+xml' }), exportName('svg'));
});
$('back').addEventListener('click', () => plots.back());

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
  if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
  if (e.ctrlKey || e.metaKey || e.altKey || !plots.panels.length) return;
  const [from, to] = plots.range();
  const keys = {
    ArrowLeft: () => plots.pan(-0.25),
    ArrowRight: () => plots.pan(0.25),
    '+': () => plots.zoomAround((from + to) / 2, 0.5),
    '=': () => plots.zoomAround((from + to) / 2, 0.5),
    '-': () => plots.zoomAround((from + to) / 2, 2),
    Home: () => plots.edge(false),
    End: () => plots.edge(true),
    Backspace: () => plots.back(),
    a: () => plots.placeCursor('a', plots.pointer),
    b: () => plots.placeCursor('b', plots.pointer),
    Escape: () => plots.clearCursors(),
  };
  if (!keys[e.key]) return;
  e.preventDefault();
  keys[e.key]();
});
// The plot's colours follow the system's light or dark setting.
matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
  if (plots.metas.length) plots.setChannels(plots.metas, state.view);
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

window.vekorv = { plots, tree, search, state, choose };
start();
