// The plot panels: the chosen channels stacked under one shared x axis (the measurement's time
// channel when every chosen channel has the same one, else the value index), one panel per
// unit. Each panel shows, for the visible range, the server's min/max envelope at the panel's
// pixel width; undefined values come as nulls and are drawn as gaps. Dragging zooms, a
// double-click shows the whole range, the cursor runs over all panels at once.
import uPlot from './uPlot.esm.js';

const COLORS = ['#1f5fbf', '#c2410c', '#15803d', '#7c3aed', '#b91c1c', '#0e7490', '#a16207'];

// The x axis of a channel: its time channel, or the channel itself when it is implicit.
function axisOf(meta) {
  if (meta.axis) return meta.axis;
  if (meta.implicit) {
    return { name: meta.name, unit: meta.unit, ...meta.implicit };
  }
  return null;
}

export function valueText(v) {
  return v == null ? '\u2014' : String(v);
}

function shortNumber(v) {
  return v == null ? '' : String(+v.toPrecision(8));
}

export class Plots {
  constructor(container, api, onView) {
    this.container = container;
    this.api = api;
    this.onView = onView;
    this.metas = [];
    this.panels = [];  // {u, metas, el}
    this.view = null;  // {from, to}; null for the whole range
    this.generation = 0;
    this.requests = [];  // envelope requests made, for whoever wants to see them
    window.addEventListener('resize', () => this.resize());
  }

  get timeMode() {
    if (!this.metas.length) return false;
    const a = axisOf(this.metas[0]);
    return !!a && this.metas.every((m) => {
      const b = axisOf(m);
      return b && b.name === a.name && b.unit === a.unit;
    });
  }

  get xLabel() {
    if (!this.timeMode) return 'value index';
    const a = axisOf(this.metas[0]);
    return a.unit ? `${a.name} [${a.unit}]` : a.name;
  }

  x(meta, i) {
    if (!this.timeMode) return i;
    const a = axisOf(meta);
    return a.start + i * a.increment;
  }

  // The whole range over every channel.
  full() {
    let lo = Infinity, hi = -Infinity;
    for (const m of this.metas) {
      lo = Math.min(lo, this.x(m, 0));
      hi = Math.max(hi, this.x(m, Math.max(0, m.length - 1)));
    }
    if (!(lo < hi)) return [lo === Infinity ? 0 : lo, (hi === -Infinity ? 0 : hi) + 1];
    return [lo, hi];
  }

  range() {
    return this.view ? [this.view.from, this.view.to] : this.full();
  }

  // Values [start, start + count) of a channel that the range [from, to] covers.
  indexRange(meta, from, to) {
    let a = 0, b = meta.length;
    if (this.timeMode) {
      const ax = axisOf(meta);
      if (ax.increment > 0) {
        a = Math.floor((from - ax.start) / ax.increment);
        b = Math.ceil((to - ax.start) / ax.increment) + 1;
      }
    } else {
      a = Math.floor(from);
      b = Math.ceil(to) + 1;
    }
    a = Math.max(0, Math.min(meta.length, a));
    b = Math.max(a, Math.min(meta.length, b));
    return { start: a, count: b - a };
  }

  async setChannels(metas, view) {
    this.metas = metas;
    this.view = view || null;
    for (const p of this.panels) p.u.destroy();
    this.panels = [];
    this.container.replaceChildren();
    if (!metas.length) {
      const hint = document.createElement('p');
      hint.className = 'hint';
      hint.textContent = 'Tick channels in the tree to plot them.';
      this.container.append(hint);
      this.onView(this.view);
      return;
    }
    const groups = new Map();
    for (const m of metas) {
      if (!groups.has(m.unit)) groups.set(m.unit, []);
      groups.get(m.unit).push(m);
    }
    let color = 0;
    const width = this.width();
    const groupList = [...groups.entries()];
    groupList.forEach(([unit, ms], gi) => {
      const el = document.createElement('div');
      el.className = 'panel';
      el.dataset.unit = unit;
      const head = document.createElement('div');
      head.className = 'panel-head';
      const u1 = document.createElement('span');
      u1.className = 'unit';
      u1.textContent = unit ? `[${unit}]` : '(no unit)';
      const names = document.createElement('span');
      names.className = 'names';
      names.textContent = ms.map((m) => `${m.name} (${m.measurement.title || m.measurement.name})`).join(', ');
      head.append(u1, names);
      el.append(head);
      for (const m of ms) {
        if (m.warning) {
          const w = document.createElement('p');
          w.className = 'warning';
          w.textContent = m.warning;
          el.append(w);
        }
      }
      this.container.append(el);
      const last = gi === groupList.length - 1;
      const series = [{ label: this.xLabel, value: (u, v) => shortNumber(v) }];
      for (const m of ms) {
        const c = COLORS[color++ % COLORS.length];
        series.push({
          label: m.name,
          stroke: c,
          width: 1.25,
          spanGaps: false,
          points: { show: false },
          value: (u, v) => valueText(v) + (v != null && m.unit ? ` ${m.unit}` : ''),
        });
      }
      const opts = {
        width,
        height: last ? 240 : 210,
        scales: { x: { time: false, range: () => this.range() } },
        axes: [
          { label: last ? this.xLabel : undefined, labelSize: last ? 24 : 0, size: last ? 40 : 28 },
          { label: unit || undefined, size: 72 },
        ],
        series,
        cursor: {
          sync: { key: 'vekorv', setSeries: false },
          drag: { x: true, y: false, setScale: false },
          bind: { dblclick: () => () => { this.reset(); return null; } },
        },
        hooks: {
          setSelect: [(u) => {
            if (u.select.width < 4) return;
            const from = u.posToVal(u.select.left, 'x');
            const to = u.posToVal(u.select.left + u.select.width, 'x');
            u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
            this.zoom(from, to);
          }],
        },
        legend: { live: true },
      };
      const data = [[], ...ms.map(() => [])];
      const u = new uPlot(opts, data, el);
      this.panels.push({ u, metas: ms, el });
    });
    this.onView(this.view);
    await this.refresh();
  }

  width() {
    return Math.max(300, Math.floor(this.container.clientWidth || 800));
  }

  resize() {
    const w = this.width();
    for (const p of this.panels) p.u.setSize({ width: w, height: p.u.height });
    this.refresh();
  }

  // The points of one envelope answer: each bin as its min at the bin's start and its max in
  // its middle, so the line runs through both and peaks stay visible.
  points(meta, env) {
    const xs = [], ys = [];
    for (let k = 0; k < env.min.length; k++) {
      const i = env.start + k * env.bin;
      const len = Math.min(env.bin, env.end - i);
      xs.push(this.x(meta, i));
      ys.push(env.min[k]);
      if (len >= 2) {
        xs.push(this.x(meta, i + Math.floor(len / 2)));
        ys.push(env.max[k]);
      }
    }
    return [xs, ys];
  }

  async refresh() {
    const gen = ++this.generation;
    const [from, to] = this.range();
    const jobs = this.panels.map(async (p) => {
      const plotWidth = Math.max(50, Math.round(p.u.bbox.width / devicePixelRatio) || this.width());
      const tables = await Promise.all(p.metas.map(async (m) => {
        const r = this.indexRange(m, from, to);
        const params = { key: m.key, start: r.start, count: r.count, width: plotWidth };
        this.requests.push(params);
        const env = await this.api('envelope', params);
        return this.points(m, env);
      }));
      if (gen !== this.generation) return;
      const data = tables.length === 1 ? tables[0] : uPlot.join(tables);
      p.u.setData(data);
    });
    await Promise.all(jobs);
  }

  zoom(from, to) {
    if (!(to > from)) return;
    this.view = { from, to };
    this.onView(this.view);
    for (const p of this.panels) p.u.setScale('x', { min: from, max: to });
    return this.refresh();
  }

  reset() {
    this.view = null;
    this.onView(null);
    return this.refresh();
  }

  // Moves the view by a fraction of its width, within the whole range.
  pan(fraction) {
    if (!this.view) return;
    const [lo, hi] = this.full();
    const span = this.view.to - this.view.from;
    let from = this.view.from + span * fraction;
    from = Math.max(lo, Math.min(hi - span, from));
    return this.zoom(from, from + span);
  }
}
