// The plot panels: the chosen channels stacked under one shared x axis, one panel per unit, so
// that channels of one unit from several measurements overlay. The x axis is time in seconds
// when every chosen channel has a time base (an implicit time channel, or a time channel of its
// own whose values rise), each channel placed by its own times; else the value index. Time is
// counted from each measurement's start, or from the earliest start by the measurements' clocks,
// or shown as clock time. Each panel shows, for the visible range, the server's min/max envelope
// at the panel's pixel width; undefined values are gaps.
//
// Navigation: drag to zoom, the wheel zooms around the pointer, shift-drag or the middle button
// pans, the wheel over a y axis zooms that panel's values (a double-click there resets them), a
// double-click on a plot shows the whole range; every change of range can be stepped back.
// A click places cursor A, then B, then moves the nearer one.
import uPlot from './uPlot.esm.js';
import { axisText, clockText, clockTicks, numberTicks, valueText } from './format.js';

// Distinct on a light and on a dark background.
const COLORS = ['#2f6fd6', '#e0651b', '#1f9d4c', '#9a4fe0', '#d33a4f', '#1598a8', '#b8860b'];
const HISTORY = 50;

// The time base of a channel: {implicit: {start, increment}} or {explicit: {key, first, last}},
// null when it has none.
function baseOf(meta) {
  const a = meta.axis;
  if (a && a.key) return { explicit: a, name: a.name, unit: a.unit };
  if (a) return { implicit: a, name: a.name, unit: a.unit };
  if (meta.implicit) return { implicit: meta.implicit, name: meta.name, unit: meta.unit };
  return null;
}

function css(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

export class Plots {
  constructor(container, api, onView) {
    this.container = container;
    this.api = api;
    this.onView = onView;
    this.onCursors = () => {};
    this.metas = [];
    this.panels = [];  // {u, metas, el, y}
    this.view = null;  // {from, to}; null for the whole range
    this.mode = 'start';  // 'start', 'clock' (seconds by clock) or 'abs' (clock time)
    this.cursors = { a: null, b: null };
    this.history = [];
    this.generation = 0;
    this.requests = [];  // envelope requests made, for whoever wants to see them
    this.located = new Map();
    this.pointer = null;  // the x value under the mouse, for the keys that place cursors
    this.timer = null;
    window.addEventListener('resize', () => this.resize());
  }

  // --- the x axis ---------------------------------------------------------------------------

  get timed() {
    return this.metas.length > 0 && this.metas.every((m) => baseOf(m));
  }

  get dated() {
    return this.timed && this.metas.every((m) => m.measurement && m.measurement.clock != null);
  }

  // The mode in effect: what was asked, as far as the channels allow it.
  get axisMode() {
    if (!this.timed) return 'index';
    return this.mode !== 'start' && this.dated ? this.mode : 'start';
  }

  get xLabel() {
    const mode = this.axisMode;
    if (mode === 'index') return 'value index';
    if (mode === 'abs') return 'clock time';
    const b = baseOf(this.metas[0]);
    const same = this.metas.every((m) => baseOf(m).name === b.name && baseOf(m).unit === b.unit);
    const name = same ? b.name : 'time';
    const unit = same ? b.unit : 's';
    const label = unit ? `${name} [${unit}]` : name;
    return mode === 'clock' ? `${label} by clock` : label;
  }

  // Where a channel's own time 0 lies on the axis.
  offset(meta) {
    const mode = this.axisMode;
    if (mode === 'abs') return meta.measurement.clock;
    if (mode === 'clock') {
      return meta.measurement.clock - Math.min(...this.metas.map((m) => m.measurement.clock));
    }
    return 0;
  }

  // The axis value of value i of a channel without a time channel of its own.
  x(meta, i) {
    const b = this.axisMode === 'index' ? null : baseOf(meta);
    if (!b) return i;
    if (b.implicit) return this.offset(meta) + b.implicit.start + i * b.implicit.increment;
    return null;
  }

  // The first and last axis value of a channel.
  ends(meta) {
    const b = this.axisMode === 'index' ? null : baseOf(meta);
    if (b && b.explicit) {
      const o = this.offset(meta);
      const lo = Math.min(b.explicit.first, b.explicit.last), hi = Math.max(b.explicit.first, b.explicit.last);
      return [o + lo, o + hi];
    }
    const a = this.x(meta, 0), z = this.x(meta, Math.max(0, meta.length - 1));
    return [Math.min(a, z), Math.max(a, z)];
  }

  // The whole range over every channel.
  full() {
    let lo = Infinity, hi = -Infinity;
    for (const m of this.metas) {
      const [a, b] = this.ends(m);
      if (Number.isFinite(a)) lo = Math.min(lo, a);
      if (Number.isFinite(b)) hi = Math.max(hi, b);
    }
    if (!(lo < hi)) return [lo === Infinity ? 0 : lo, (hi === -Infinity ? 0 : hi) + 1];
    return [lo, hi];
  }

  range() {
    return this.view ? [this.view.from, this.view.to] : this.full();
  }

  // Positions of axis values in a channel with a time channel of its own: for each, the first
  // position whose time is at or past it.
  async locate(meta, values) {
    const b = baseOf(meta).explicit;
    const o = this.offset(meta);
    const id = `${b.key}\n${values.map((v) => v - o).join(',')}`;
    if (!this.located.has(id)) {
      if (this.located.size > 200) this.located.clear();
      const params = new URLSearchParams({ key: b.key });
      for (const v of values) params.append('at', String(v - o));
      this.located.set(id, this.api('locate', params).then((r) => r.index));
    }
    return this.located.get(id);
  }

  // Values [start, start + count) of a channel that the range [from, to] covers.
  async indexRange(meta, from, to) {
    let a = 0, b = meta.length;
    const base = this.axisMode === 'index' ? null : baseOf(meta);
    if (!base) {
      a = Math.floor(from);
      b = Math.ceil(to) + 1;
    } else if (base.implicit) {
      const inc = base.implicit.increment, o = this.offset(meta) + base.implicit.start;
      if (inc > 0) {
        a = Math.floor((from - o) / inc);
        b = Math.ceil((to - o) / inc) + 1;
      } else if (inc < 0) {
        a = Math.floor((to - o) / inc);
        b = Math.ceil((from - o) / inc) + 1;
      }
    } else {
      const [i, j] = await this.locate(meta, [from, to]);
      a = Math.min(i, j) - 1;
      b = Math.max(i, j) + 1;
    }
    a = Math.max(0, Math.min(meta.length, a));
    b = Math.max(a, Math.min(meta.length, b));
    return { start: a, count: b - a };
  }

  // The value of a channel nearest to an axis value: {index, x, value}.
  async sampleAt(meta, xv) {
    const base = this.axisMode === 'index' ? null : baseOf(meta);
    let i;
    if (!base) {
      i = Math.round(xv);
    } else if (base.implicit) {
      i = Math.round((xv - this.offset(meta) - base.implicit.start) / base.implicit.increment);
    } else {
      const [at] = await this.locate(meta, [xv]);
      const lo = Math.max(0, at - 1);
      const t = await this.api('values', { key: base.explicit.key, start: lo, count: 2 });
      const o = this.offset(meta);
      i = lo;
      if (t.values.length > 1 && t.values[1] != null &&
          (t.values[0] == null || Math.abs(t.values[1] + o - xv) < Math.abs(t.values[0] + o - xv)))
        i = lo + 1;
    }
    i = Math.max(0, Math.min(meta.length - 1, i));
    const [v] = (await this.api('values', { key: meta.key, start: i, count: 1 })).values;
    let at = this.x(meta, i);
    if (at == null) {
      const [t] = (await this.api('values', { key: baseOf(meta).explicit.key, start: i, count: 1 })).values;
      at = t == null ? null : t + this.offset(meta);
    }
    return { index: i, x: at, value: v };
  }

  // Legend names: the channel's name, and its measurement's title (else its file name) where
  // names in the panel are alike.
  static labels(ms) {
    const count = (f) => {
      const n = new Map();
      for (const m of ms) n.set(f(m), (n.get(f(m)) || 0) + 1);
      return n;
    };
    const byName = count((m) => m.name);
    const titled = (m) => `${m.name} (${m.measurement.title || m.measurement.name})`;
    const byTitle = count(titled);
    return ms.map((m) => {
      if (byName.get(m.name) === 1) return m.name;
      if (byTitle.get(titled(m)) === 1) return titled(m);
      return `${m.name} (${m.measurement.name})`;
    });
  }

  // --- the panels ---------------------------------------------------------------------------

  async setChannels(metas, view) {
    this.metas = metas;
    this.view = view || null;
    this.build();
    this.onView(this.view);
    await this.refresh();
  }

  setMode(mode) {
    if (mode === this.mode) return this.refresh();
    this.mode = mode;
    this.view = null;
    this.cursors = { a: null, b: null };
    this.history = [];
    this.build();
    this.onView(null);
    this.onCursors(this.cursors);
    return this.refresh();
  }

  build() {
    for (const p of this.panels) p.u.destroy();
    this.panels = [];
    this.container.replaceChildren();
    if (!this.metas.length) {
      const hint = document.createElement('p');
      hint.className = 'hint';
      hint.textContent = 'Tick channels in the tree to plot them.';
      this.container.append(hint);
      return;
    }
    const groups = new Map();
    for (const m of this.metas) {
      if (!groups.has(m.unit)) groups.set(m.unit, []);
      groups.get(m.unit).push(m);
    }
    const fg = css('--fg') || '#1d2127', grid = css('--grid') || '#e6e8eb';
    let color = 0;
    const width = this.width();
    const groupList = [...groups.entries()];
    const abs = this.axisMode === 'abs';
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
      const panel = { metas: ms, el, y: null, colors: [], labels: Plots.labels(ms) };
      const perPixel = () => {
        const [a, b] = this.range();
        return (b - a) / Math.max(1, this.width());
      };
      const series = [{
        label: this.xLabel,
        value: (u, v) => (abs ? clockText(v, 3) : axisText(v, perPixel())),
      }];
      ms.forEach((m, k) => {
        const c = COLORS[color++ % COLORS.length];
        panel.colors.push(c);
        series.push({
          label: panel.labels[k],
          stroke: c,
          width: 1.25,
          spanGaps: false,
          points: { show: false },
          value: (u, v) => valueText(v, m.type) + (v != null && m.unit ? ` ${m.unit}` : ''),
        });
      });
      const axis = { stroke: fg, grid: { stroke: grid, width: 1 }, ticks: { stroke: grid, width: 1 } };
      const opts = {
        width,
        height: last ? 250 : 210,
        tzDate: (ts) => uPlot.tzDate(new Date(ts * 1e3), 'Etc/UTC'),
        scales: {
          x: { time: abs, range: () => this.range() },
          y: {
            auto: () => !panel.y,
            range: (u, lo, hi) => (panel.y ? panel.y.slice() : uPlot.rangeNum(lo ?? 0, hi ?? 1, 0.1, true)),
          },
        },
        axes: [
          {
            ...axis,
            label: last ? this.xLabel : undefined,
            labelSize: last ? 22 : 0,
            size: last ? (abs ? 58 : 42) : (abs ? 44 : 30),
            space: abs ? 90 : 60,
            values: (u, splits, ai, space, incr) => (abs ? clockTicks(splits, incr) : numberTicks(splits, incr)),
          },
          {
            ...axis,
            label: unit || undefined,
            size: 80,
            values: (u, splits, ai, space, incr) => numberTicks(splits, incr),
          },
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
          setCursor: [(u) => {
            if (u.cursor.left >= 0) this.pointer = u.posToVal(u.cursor.left, 'x');
          }],
          draw: [(u) => this.drawCursors(u)],
        },
        legend: { live: true },
      };
      const data = [[], ...ms.map(() => [])];
      panel.u = new uPlot(opts, data, el);
      this.panels.push(panel);
      this.bindPanel(panel);
    });
  }

  // The wheel, pans, y zoom and cursor clicks of one panel.
  bindPanel(p) {
    const u = p.u;
    const over = u.over;
    over.addEventListener('wheel', (e) => {
      e.preventDefault();
      const r = over.getBoundingClientRect();
      const at = u.posToVal(e.clientX - r.left, 'x');
      this.zoomAround(at, e.deltaY > 0 ? 1.25 : 0.8);
    }, { passive: false });
    // The y axis: everything of the panel left of the plotting area.
    const onYAxis = (e) => e.clientX < over.getBoundingClientRect().left &&
      e.clientY >= over.getBoundingClientRect().top && e.clientY <= over.getBoundingClientRect().bottom;
    u.root.addEventListener('wheel', (e) => {
      if (!onYAxis(e)) return;
      e.preventDefault();
      const r = over.getBoundingClientRect();
      const at = u.posToVal(e.clientY - r.top, 'y');
      const f = e.deltaY > 0 ? 1.25 : 0.8;
      const lo = u.scales.y.min, hi = u.scales.y.max;
      p.y = [at - (at - lo) * f, at + (hi - at) * f];
      u.setScale('y', { min: p.y[0], max: p.y[1] });
    }, { passive: false });
    u.root.addEventListener('dblclick', (e) => {
      if (!onYAxis(e)) return;
      this.resetY(p);
    });
    // Pans: the middle button or shift with the left one; caught before the plot's own
    // drag-to-zoom sees them.
    let down = null;
    u.root.addEventListener('mousedown', (e) => {
      if (!over.contains(e.target)) return;
      down = { x: e.clientX, y: e.clientY };
      if (!(e.button === 1 || (e.button === 0 && e.shiftKey))) return;
      e.preventDefault();
      e.stopPropagation();
      const [from, to] = this.range();
      const width = over.getBoundingClientRect().width;
      this.remember();
      const move = (ev) => {
        const dv = ((ev.clientX - down.x) / width) * (to - from);
        this.setView({ from: from - dv, to: to - dv });
      };
      const up = () => {
        window.removeEventListener('mousemove', move, true);
        window.removeEventListener('mouseup', up, true);
        down = null;
        this.refresh();
      };
      window.addEventListener('mousemove', move, true);
      window.addEventListener('mouseup', up, true);
    }, true);
    over.addEventListener('click', (e) => {
      if (!down || Math.abs(e.clientX - down.x) > 3 || Math.abs(e.clientY - down.y) > 3) return;
      if (e.shiftKey) return;
      const r = over.getBoundingClientRect();
      this.placeCursor(null, u.posToVal(e.clientX - r.left, 'x'));
    });
  }

  resetY(p) {
    p.y = null;
    p.u.setData(p.u.data);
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
  // its middle, so the line runs through both and peaks stay visible. With a time channel of
  // its own, the answer says when each bin begins and ends.
  points(meta, env) {
    const xs = [], ys = [];
    const o = env.time ? this.offset(meta) : 0;
    for (let k = 0; k < env.min.length; k++) {
      const i = env.start + k * env.bin;
      const len = Math.min(env.bin, env.end - i);
      if (env.time) {
        const a = env.time.first[k], b = env.time.last[k];
        if (a == null) continue;
        xs.push(o + a);
        ys.push(env.min[k]);
        if (len >= 2 && b != null) {
          xs.push(o + (a + b) / 2);
          ys.push(env.max[k]);
        }
        continue;
      }
      xs.push(this.x(meta, i));
      ys.push(env.min[k]);
      if (len >= 2) {
        xs.push(this.x(meta, i + Math.floor(len / 2)));
        ys.push(env.max[k]);
      }
    }
    // Times of a falling time channel come in falling order; the plot wants them rising.
    if (xs.length > 1 && xs[0] > xs[xs.length - 1]) {
      xs.reverse();
      ys.reverse();
    }
    return [xs, ys];
  }

  async refresh() {
    clearTimeout(this.timer);
    this.timer = null;
    const gen = ++this.generation;
    const [from, to] = this.range();
    const jobs = this.panels.map(async (p) => {
      const plotWidth = Math.max(50, Math.round(p.u.bbox.width / devicePixelRatio) || this.width());
      const tables = await Promise.all(p.metas.map(async (m) => {
        const r = await this.indexRange(m, from, to);
        const params = { key: m.key, start: r.start, count: Math.max(1, r.count), width: plotWidth };
        if (r.start >= m.length) return [[], []];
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

  // A refresh soon, for changes that come many a second (the wheel, a pan).
  later() {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.refresh(), 90);
  }

  // --- the range ----------------------------------------------------------------------------

  // The view shown at once, its data asked for soon.
  setView(view) {
    this.view = view;
    this.onView(this.view);
    const [from, to] = this.range();
    for (const p of this.panels) p.u.setScale('x', { min: from, max: to });
    this.later();
  }

  // The current range onto the back steps.
  remember() {
    const v = this.view ? { ...this.view } : null;
    const top = this.history[this.history.length - 1];
    if (top !== undefined && JSON.stringify(top) === JSON.stringify(v)) return;
    this.history.push(v);
    if (this.history.length > HISTORY) this.history.shift();
  }

  back() {
    if (!this.history.length) return;
    const v = this.history.pop();
    this.view = v;
    this.onView(v);
    const [from, to] = this.range();
    for (const p of this.panels) p.u.setScale('x', { min: from, max: to });
    return this.refresh();
  }

  zoom(from, to) {
    if (!(to > from)) return;
    this.remember();
    this.view = { from, to };
    this.onView(this.view);
    for (const p of this.panels) p.u.setScale('x', { min: from, max: to });
    return this.refresh();
  }

  // Zooms by a factor around an axis value, within the whole range; a run of wheel steps is
  // one back step.
  zoomAround(at, factor) {
    const [from, to] = this.range();
    const [lo, hi] = this.full();
    let a = at - (at - from) * factor, b = at + (to - at) * factor;
    const least = this.axisMode === 'abs' ? 1e-3 : Math.max(1e-12, Math.abs(at) * 1e-12) * 100;
    if (b - a < least) return;
    if (b - a >= hi - lo) {
      a = lo;
      b = hi;
    } else if (a < lo) {
      b += lo - a;
      a = lo;
    } else if (b > hi) {
      a -= b - hi;
      b = hi;
    }
    const now = Date.now();
    if (!this.wheelAt || now - this.wheelAt > 600) this.remember();
    this.wheelAt = now;
    this.setView(a === lo && b === hi ? null : { from: a, to: b });
  }

  reset() {
    this.remember();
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

  // To the start or the end of the whole range, with the same width.
  edge(end) {
    if (!this.view) return;
    const [lo, hi] = this.full();
    const span = this.view.to - this.view.from;
    return end ? this.zoom(hi - span, hi) : this.zoom(lo, lo + span);
  }

  // --- cursors ------------------------------------------------------------------------------

  // Places cursor 'a' or 'b' at an axis value; with no name, A if it is not placed, else B if
  // it is not, else the nearer of the two.
  placeCursor(name, xv) {
    if (xv == null || !Number.isFinite(xv)) return;
    let n = name;
    if (!n) {
      const { a, b } = this.cursors;
      if (a == null) n = 'a';
      else if (b == null) n = 'b';
      else n = Math.abs(xv - a) <= Math.abs(xv - b) ? 'a' : 'b';
    }
    this.cursors = { ...this.cursors, [n]: xv };
    this.redraw();
    this.onCursors(this.cursors);
  }

  clearCursors() {
    this.cursors = { a: null, b: null };
    this.redraw();
    this.onCursors(this.cursors);
  }

  redraw() {
    for (const p of this.panels) p.u.redraw(false, false);
  }

  drawCursors(u) {
    const ctx = u.ctx;
    const { top, height } = u.bbox;
    const color = css('--cursor') || '#333';
    for (const [name, xv] of Object.entries(this.cursors)) {
      if (xv == null) continue;
      const x = Math.round(u.valToPos(xv, 'x', true));
      if (x < u.bbox.left || x > u.bbox.left + u.bbox.width) continue;
      ctx.save();
      ctx.strokeStyle = color;
      ctx.fillStyle = color;
      ctx.lineWidth = devicePixelRatio;
      ctx.setLineDash(name === 'a' ? [] : [6 * devicePixelRatio, 4 * devicePixelRatio]);
      ctx.beginPath();
      ctx.moveTo(x + 0.5, top);
      ctx.lineTo(x + 0.5, top + height);
      ctx.stroke();
      ctx.font = `${12 * devicePixelRatio}px system-ui, sans-serif`;
      ctx.fillText(name.toUpperCase(), x + 4 * devicePixelRatio, top + 13 * devicePixelRatio);
      ctx.restore();
    }
  }
}
