// The filter over the tree: words (file name, title, channel name) and a date range, answered
// by the server's search across all roots, so that measurements are found without opening
// folders one by one. While the box holds something, the hits stand in place of the tree; each
// channel of a hit can be ticked as in the tree.

import { channelItem, el } from './tree.js';

export class Search {
  // form holds inputs #search-q, #search-from, #search-to; results is where hits go; tree is
  // the element hidden while hits are shown. hooks: chosen(key), choose(key, on), select(key).
  constructor(form, results, tree, api, hooks) {
    this.form = form;
    this.results = results;
    this.tree = tree;
    this.api = api;
    this.hooks = hooks;
    this.timer = null;
    this.asked = 0;
    this.boxes = new Map();
    for (const input of form.querySelectorAll('input')) {
      input.addEventListener('input', () => this.soon());
    }
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      this.run();
    });
  }

  get query() {
    const q = {};
    const text = this.form.querySelector('#search-q').value.trim();
    const from = this.form.querySelector('#search-from').value;
    const to = this.form.querySelector('#search-to').value;
    if (text) q.q = text;
    if (from) q.from = from;
    if (to) q.to = to;
    return q;
  }

  soon() {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.run(), 200);
  }

  async run() {
    clearTimeout(this.timer);
    const q = this.query;
    const n = ++this.asked;
    if (!Object.keys(q).length) {
      this.results.hidden = true;
      this.results.replaceChildren();
      this.tree.hidden = false;
      return;
    }
    let doc;
    try {
      doc = await this.api('search', q);
    } catch (err) {
      if (n !== this.asked) return;
      this.show([el('p', 'error', err.message)]);
      return;
    }
    if (n !== this.asked) return;
    this.boxes.clear();
    const items = doc.measurements.map((m) => this.hit(m));
    const head = el('p', 'hint', doc.measurements.length
      ? `${doc.measurements.length}${doc.more ? '+' : ''} measurement${doc.measurements.length === 1 ? '' : 's'} found`
      : 'Nothing found.');
    const ul = el('ul');
    ul.append(...items);
    this.show([head, ul]);
  }

  show(children) {
    this.results.replaceChildren(...children);
    this.results.hidden = false;
    this.tree.hidden = true;
  }

  hit(m) {
    const li = el('li', 'hit');
    const row = el('div', 'row');
    const name = el('span', 'name', m.path);
    name.title = `${m.root} / ${m.path}`;
    row.append(name);
    if (m.title) row.append(el('span', 'title', m.title));
    li.append(row);
    const sub = el('div', 'hit-meta', [m.date, m.root].filter(Boolean).join(' \u00b7 '));
    li.append(sub);
    if (m.error) li.append(el('div', 'error', m.error));
    const ul = el('ul');
    for (const c of m.channels) {
      ul.append(channelItem(c, this.hooks, this.boxes, () => this.hooks.select(c.key)));
    }
    li.append(ul);
    return li;
  }

  mark(keys) {
    for (const [k, box] of this.boxes) box.checked = keys.includes(k);
  }
}
