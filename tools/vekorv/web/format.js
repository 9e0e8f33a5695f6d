// How the page writes numbers and clock times: values to the precision their channel holds,
// tick labels with as many decimals as their step needs, and clock times (seconds since
// 1970-01-01 of the measurement's own clock, shown as written, with no time zone applied).

// Significant digits of a channel's values: a REAL32 holds about 7; everything else reaches
// the page as a double, of which 15 digits are shown (the exact value is in the tooltip and
// the CSV).
export function digitsOf(type) {
  return type === 'REAL32' ? 7 : 15;
}

// A value as the readouts show it; undefined values are a dash.
export function valueText(v, type) {
  if (v == null || Number.isNaN(v)) return '\u2014';
  return String(+v.toPrecision(digitsOf(type)));
}

// The exact value, for a tooltip.
export function exactText(v) {
  return v == null ? 'undefined' : String(v);
}

// Decimals that tell apart numbers a distance apart.
export function decimalsFor(distance) {
  if (!(distance > 0) || !Number.isFinite(distance)) return 0;
  return Math.max(0, Math.ceil(-Math.log10(distance) - 1e-9));
}

// Decimals that write every multiple of a tick step exactly.
export function stepDecimals(step) {
  if (!(step > 0) || !Number.isFinite(step)) return 0;
  let d = decimalsFor(step);
  // A step of 0.25 needs two decimals, not one.
  while (d < 20) {
    const scaled = step * 10 ** d;
    if (Math.abs(scaled - Math.round(scaled)) <= 1e-6 * scaled) break;
    d++;
  }
  return d;
}

// Tick labels of a number axis: the same decimals for every tick, enough for the step, so that
// deep in a zoom neighbouring ticks never read alike.
export function numberTicks(splits, step) {
  const d = stepDecimals(step);
  if (d > 20) return splits.map((v) => v.toExponential(Math.min(16, d - Math.floor(Math.log10(Math.abs(v) || 1)))));
  return splits.map((v) => (Math.abs(v) < step / 2 ? 0 : v).toFixed(d));
}

// A number of an axis for the cursor's readout, with the decimals of a tenth of a pixel.
export function axisText(v, perPixel) {
  if (v == null) return '';
  return v.toFixed(Math.min(20, decimalsFor(perPixel / 10)));
}

const pad = (n, w = 2) => String(n).padStart(w, '0');

// "YYYY-MM-DD" and "hh:mm:ss[.fff]" of a clock time; decimals of the seconds as asked.
export function clockParts(t, decimals = 0) {
  const whole = Math.floor(t);
  const d = new Date(whole * 1000);
  const date = `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
  let time = `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;
  if (decimals > 0) {
    const frac = (t - whole).toFixed(Math.min(9, decimals));
    // A fraction that rounds up to a whole second keeps its digits below 1.
    time += frac.startsWith('1') ? `.${'9'.repeat(Math.min(9, decimals))}` : frac.slice(1);
  }
  return { date, time };
}

export function clockText(t, decimals = 3) {
  if (t == null) return '';
  const p = clockParts(t, decimals);
  return `${p.date} ${p.time}`;
}

// Tick labels of a clock axis: the time of day with the decimals the step needs, and the date
// under the first tick and under every tick whose day differs from the tick before.
export function clockTicks(splits, step) {
  const decimals = step >= 1 ? 0 : stepDecimals(step);
  let day = null;
  return splits.map((t) => {
    const p = clockParts(t, decimals);
    const label = step >= 86400 ? p.date : p.date !== day ? `${p.time}\n${p.date}` : p.time;
    day = p.date;
    return label;
  });
}
