// The tree on the left: the roots, then folders and measurements, each level asked of the
// server only when it is opened. A measurement lists its channels with type, length and unit;
// ticking a channel plots it, clicking a name shows its attributes.

export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// A channel of a measurement: its box to tick it (kept in boxes by the channel's key), its name
// (onName(the name's element) on a click), type, length and unit.
export function channelItem(c, hooks, boxes, onName) {
  const li = el('li', 'channel');
  li.dataset.key = c.key;
  const row = el('label', 'row');
  const box = el('input');
  box.type = 'checkbox';
  box.checked = hooks.chosen(c.key);
  box.addEventListener('change', () => hooks.choose(c.key, box.checked));
  boxes.set(c.key, box);
  const name = el('span', 'name', c.name);
  name.addEventListener('click', (ev) => { ev.preventDefault(); onName(name); });
  const meta = el('span', 'meta',
    `${c.type || '?'}  ${c.length.toLocaleString('en')} values${c.unit ? `  [${c.unit}]` : ''}` +
    (c.held !== undefined ? `  (the data file holds ${c.held.toLocaleString('en')})` : ''));
  row.append(box, name, meta);
  li.append(row);
  return li;
}

export class Tree {
  // api(path, params) returns the parsed answer; hooks: choose(key, on), select(key),
  // chosen(key) -> bool.
  constructor(container, api, hooks) {
    this.container = container;
    this.api = api;
    this.hooks = hooks;
    this.boxes = new Map();  // channel key -> checkbox
    this.selected = null;
  }

  async load() {
    const { roots } = await this.api('roots');
    const ul = el('ul');
    for (const r of roots) {
      const li = this.node(r.path || r.name, r.key, 'dir');
      li.dataset.path = r.path;
      ul.append(li);
    }
    this.container.replaceChildren(ul);
    // The first root opens by itself.
    const first = ul.querySelector('.toggle');
    if (first) await this.open(first.closest('li'));
  }

  node(label, key, kind, title) {
    const li = el('li', `kind-${kind}`);
    li.dataset.key = key;
    li.dataset.kind = kind;
    const row = el('div', 'row');
    const toggle = el('button', kind === 'file' ? 'toggle leaf' : 'toggle', '\u25B8');
    toggle.type = 'button';
    toggle.setAttribute('aria-label', `open ${label}`);
    toggle.addEventListener('click', () => this.flip(li));
    const name = el('span', 'name', label);
    name.addEventListener('click', () => this.select(name, key));
    name.addEventListener('dblclick', () => this.flip(li));
    row.append(toggle, name);
    if (title) row.append(el('span', 'title', title));
    li.append(row);
    return li;
  }

  select(nameEl, key) {
    if (this.selected) this.selected.classList.remove('selected');
    nameEl.classList.add('selected');
    this.selected = nameEl;
    this.hooks.select(key);
  }

  async flip(li) {
    const open = li.classList.contains('open');
    if (open) {
      li.classList.remove('open');
      li.querySelector(':scope > ul')?.remove();
      li.querySelector(':scope > .row > .toggle').textContent = '\u25B8';
    } else {
      await this.open(li);
    }
  }

  async open(li) {
    if (li.classList.contains('open')) return;
    li.classList.add('open');
    li.querySelector(':scope > .row > .toggle').textContent = '\u25BE';
    const ul = el('ul');
    li.append(ul);
    try {
      const t = await this.api('tree', { key: li.dataset.key });
      if (t.entries) {
        for (const e of t.entries) ul.append(this.node(e.name, e.key, e.kind));
        if (!t.entries.length) ul.append(el('li', 'hint', '(empty)'));
      } else if (t.measurement) {
        const m = t.measurement;
        const head = el('li', 'measurement');
        const row = el('div', 'row');
        const name = el('span', 'name', `${m.title || m.name}: ${m.channels.length} channels`);
        name.addEventListener('click', () => this.select(name, m.key));
        row.append(name);
        head.append(row);
        ul.append(head);
        for (const c of m.channels) ul.append(this.channel(c));
      } else if (t.error) {
        ul.append(el('li', 'error', t.error));
      }
    } catch (err) {
      ul.append(el('li', 'error', String(err.message || err)));
    }
  }

  channel(c) {
    return channelItem(c, this.hooks, this.boxes, (name) => this.select(name, c.key));
  }

  // Opens the folders and the measurement down to the instance of a key. A key holds the path
  // of its file: the root's path and '|', then the names below it, a folder's with a backslash
  // after it. Each level opens the entry whose own key's path leads there; keys are compared as
  // the server gave them, so names that are not UTF-8 are found too.
  async reveal(key) {
    const pathOf = (k) => /"([^"]*)"/.exec(k || '')?.[1];
    const want = pathOf(key);
    if (want === undefined) return;
    const leads = (p) => p !== undefined &&
      (want === p || ((p.endsWith('|') || p.endsWith('\\')) && want.startsWith(p)));
    let items = [...this.container.querySelectorAll(':scope > ul > li')];
    for (;;) {
      const li = items.find((x) => leads(pathOf(x.dataset.key)));
      if (!li || li.dataset.kind === 'file') return;
      await this.open(li);
      if (pathOf(li.dataset.key) === want) return;
      items = [...li.querySelectorAll(':scope > ul > li')];
    }
  }

  // Keeps the ticks in line with the chosen channels (after a reload, or a removal).
  mark(chosenKeys) {
    for (const [key, box] of this.boxes) box.checked = chosenKeys.includes(key);
  }
}
