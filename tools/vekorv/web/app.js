// The viewer's page: the tree, the plot panels and the attribute table, with the view kept in
// the address bar (the chosen channels and the selected instance as persistent keys, and the
// visible range), so a reload, a bookmark or a link opened against the same roots shows the
// same view.
import { Tree } from './tree.js';
import { Plots } from './plots.js';

const $ = (id) => document.getElementById(id);

function status(text) {
  $('status').textContent = text || '';
}

async function api(call, params = {}) {
  const query = new URLSearchParams(params).toString();
  const res = await fetch(`/api/${call}${query ? `?${query}` : ''}`, { credentials: 'same-origin' });
  const text = await res.text();
  let doc;
  try { doc = JSON.parse(text); } catch { doc = { error: text }; }
  if (!res.ok) throw new Error(doc.error || `${res.status}`);
  return doc;
}

const state = { channels: [], info: null, view: null };
const metas = new Map();  // key -> channel description

function readAddress() {
  const q = new URLSearchParams(location.search);
  state.channels = q.getAll('c');
  state.info = q.get('i');
  const from = parseFloat(q.get('from')), to = parseFloat(q.get('to'));
  state.view = Number.isFinite(from) && Number.isFinite(to) && to > from ? { from, to } : null;
}

function writeAddress() {
  const q = new URLSearchParams();
  for (const k of state.channels) q.append('c', k);
  if (state.info) q.set('i', state.info);
  if (state.view) {
    q.set('from', String(state.view.from));
    q.set('to', String(state.view.to));
  }
  const s = q.toString();
  history.replaceState(null, '', s ? `/?${s}` : '/');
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
  for (const m of plots.metas) q.append('key', m.key);
  q.set('start', r.start);
  q.set('count', Math.max(1, r.count));
  csv.href = `/api/csv?${q}`;
  csv.classList.remove('disabled');
}

async function describe(key) {
  if (!metas.has(key)) metas.set(key, await api('channel', { key }));
  return metas.get(key);
}

async function showChannels() {
  const list = [];
  const missing = [];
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

$('reset').addEventListener('click', () => plots.reset());
$('pan-left').addEventListener('click', () => plots.pan(-0.5));
$('pan-right').addEventListener('click', () => plots.pan(0.5));
document.addEventListener('keydown', (e) => {
  if (e.target instanceof HTMLInputElement) return;
  if (e.key === 'ArrowLeft') plots.pan(-0.25);
  if (e.key === 'ArrowRight') plots.pan(0.25);
});

async function start() {
  readAddress();
  try {
    await tree.load();
    for (const k of state.channels) await tree.reveal(k);
    await showChannels();
    if (state.info) await showInfo(state.info);
    document.body.dataset.ready = 'yes';
  } catch (err) {
    status(err.message);
    document.body.dataset.ready = 'error';
  }
}

window.vekorv = { plots, tree, state };
start();
