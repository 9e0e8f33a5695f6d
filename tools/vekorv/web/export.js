// The visible panels as a picture: a PNG made of the panels' canvases, or an SVG drawn from the
// same data, axes and ticks, with each panel's unit and legend above it.

const HEAD = 22;  // the panel's title line, in CSS pixels
const LEGEND = 18;

function css(name, fallback) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || fallback;
}

function legendItems(p) {
  return p.labels.map((label, k) => ({ label, color: p.colors[k] }));
}

function headText(p) {
  const unit = p.el.dataset.unit;
  return unit ? `[${unit}]` : '(no unit)';
}

// A PNG of the panels, as a Blob.
export function viewPng(plots, title) {
  const dpr = devicePixelRatio;
  const width = Math.max(...plots.panels.map((p) => p.u.ctx.canvas.width));
  const height = plots.panels.reduce((h, p) => h + p.u.ctx.canvas.height + (HEAD + LEGEND) * dpr, HEAD * dpr);
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  const g = c.getContext('2d');
  g.fillStyle = css('--bg', '#fff');
  g.fillRect(0, 0, width, height);
  g.fillStyle = css('--fg', '#1d2127');
  g.font = `${13 * dpr}px system-ui, sans-serif`;
  g.textBaseline = 'middle';
  g.fillText(title, 8 * dpr, (HEAD / 2) * dpr);
  let y = HEAD * dpr;
  for (const p of plots.panels) {
    g.fillStyle = css('--fg', '#1d2127');
    g.fillText(headText(p), 8 * dpr, y + (HEAD / 2) * dpr);
    let x = 90 * dpr;
    for (const it of legendItems(p)) {
      g.fillStyle = it.color;
      g.fillRect(x, y + (HEAD / 2 - 1) * dpr, 16 * dpr, 3 * dpr);
      g.fillStyle = css('--fg', '#1d2127');
      g.fillText(it.label, x + 20 * dpr, y + (HEAD / 2) * dpr);
      x += (28 + g.measureText(it.label).width / dpr) * dpr;
    }
    y += HEAD * dpr;
    g.drawImage(p.u.ctx.canvas, 0, y);
    y += p.u.ctx.canvas.height + LEGEND * dpr;
  }
  return new Promise((resolve) => c.toBlob(resolve, 'image/png'));
}

const esc = (s) => String(s).replace(/[&<>"]/g, (ch) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[ch]);
const num = (v) => (Math.round(v * 100) / 100).toString();

// The lines of one series inside the plotting area, broken at undefined values.
function seriesPaths(u, si) {
  const xs = u.data[0], ys = u.data[si];
  const [x0, x1] = [u.scales.x.min, u.scales.x.max];
  const paths = [];
  let cur = [];
  for (let i = 0; i < xs.length; i++) {
    const v = ys[i];
    if (v === undefined) continue;
    if (v === null || xs[i] < x0 - (x1 - x0) || xs[i] > x1 + (x1 - x0)) {
      if (cur.length) paths.push(cur);
      cur = [];
      continue;
    }
    cur.push(`${num(u.valToPos(xs[i], 'x'))},${num(u.valToPos(v, 'y'))}`);
  }
  if (cur.length) paths.push(cur);
  return paths;
}

// An SVG of the panels, as text.
export function viewSvg(plots, title) {
  const dpr = devicePixelRatio;
  const fg = css('--fg', '#1d2127'), grid = css('--grid', '#e6e8eb'), bg = css('--bg', '#fff');
  const width = Math.max(...plots.panels.map((p) => p.u.width));
  const parts = [];
  let y = HEAD;
  parts.push(`<text x="8" y="15" font-size="13">${esc(title)}</text>`);
  plots.panels.forEach((p, pi) => {
    const u = p.u;
    const left = u.bbox.left / dpr, top = u.bbox.top / dpr;
    const w = u.bbox.width / dpr, h = u.bbox.height / dpr;
    const g = [`<g class="panel" transform="translate(0,${y})">`];
    g.push(`<text x="8" y="15" font-size="13" font-weight="600">${esc(headText(p))}</text>`);
    let lx = 90;
    for (const it of legendItems(p)) {
      g.push(`<line x1="${lx}" y1="11" x2="${lx + 16}" y2="11" stroke="${it.color}" stroke-width="3"/>`);
      g.push(`<text x="${lx + 20}" y="15" font-size="12">${esc(it.label)}</text>`);
      lx += 28 + it.label.length * 7;
    }
    g.push(`<g transform="translate(0,${HEAD})">`);
    // Axes: grid lines and the tick labels as drawn.
    const xa = u.axes[0], ya = u.axes[1];
    (xa._splits || []).forEach((v, k) => {
      const x = left + u.valToPos(v, 'x');
      if (x < left - 0.5 || x > left + w + 0.5) return;
      g.push(`<line x1="${num(x)}" y1="${num(top)}" x2="${num(x)}" y2="${num(top + h)}" stroke="${grid}"/>`);
      const lines = String((xa._values || [])[k] ?? '').split('\n');
      lines.forEach((t, li) => g.push(`<text x="${num(x)}" y="${num(top + h + 14 + li * 13)}" font-size="11" text-anchor="middle">${esc(t)}</text>`));
    });
    (ya._splits || []).forEach((v, k) => {
      const yy = top + u.valToPos(v, 'y');
      if (yy < top - 0.5 || yy > top + h + 0.5) return;
      g.push(`<line x1="${num(left)}" y1="${num(yy)}" x2="${num(left + w)}" y2="${num(yy)}" stroke="${grid}"/>`);
      g.push(`<text x="${num(left - 6)}" y="${num(yy + 4)}" font-size="11" text-anchor="end">${esc((ya._values || [])[k] ?? '')}</text>`);
    });
    g.push(`<rect x="${num(left)}" y="${num(top)}" width="${num(w)}" height="${num(h)}" fill="none" stroke="${grid}"/>`);
    // The clip lies in the space of the group it clips, which starts at the plotting area.
    g.push(`<clipPath id="clip${pi}"><rect x="0" y="0" width="${num(w)}" height="${num(h)}"/></clipPath>`);
    g.push(`<g clip-path="url(#clip${pi})" transform="translate(${num(left)},${num(top)})" fill="none">`);
    for (let si = 1; si < u.series.length; si++) {
      for (const pts of seriesPaths(u, si)) {
        g.push(`<polyline class="series" data-series="${esc(p.labels[si - 1])}" stroke="${p.colors[si - 1]}" stroke-width="1.25" points="${pts.join(' ')}"/>`);
      }
    }
    g.push('</g>');
    if (pi === plots.panels.length - 1) {
      g.push(`<text x="${num(left + w / 2)}" y="${num(top + h + 40)}" font-size="12" text-anchor="middle">${esc(plots.xLabel)}</text>`);
    }
    g.push('</g></g>');
    parts.push(g.join('\n'));
    y += HEAD + u.height + LEGEND;
  });
  return `<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${y}" ` +
    `viewBox="0 0 ${width} ${y}" font-family="system-ui, sans-serif" fill="${fg}">\n` +
    `<rect width="100%" height="100%" fill="${bg}"/>\n${parts.join('\n')}\n</svg>\n`;
}
