"""The page as a place to work, in headless Chromium against one server over the dated runs, the
logger's run and the long run: time axes of every kind, runs of two rates overlaid, navigation,
cursors, statistics, search, attributes, export and the dark theme. Each test saves a screenshot
under the build folder."""
import math
import os
import shutil
import struct
import tempfile
import time
import urllib.parse
import xml.etree.ElementTree as ET

import numpy as np
import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import Server
from test_browser import browser, js_text, ready, settled, shot, wait  # noqa: F401 (fixtures)

CLOCK = 1793527200.0  # 2026-11-01 10:00:00, the date and time of the fast run


@pytest.fixture(scope="module")
def served(fixtures):
    s = Server([os.path.join(fixtures, "compare"), os.path.join(fixtures, "runs")])
    yield s
    s.stop()


def key_of(served, words, channel):
    hits = served.json("search", q=words)["measurements"]
    return next(c["key"] for m in hits for c in m["channels"] if c["name"] == channel)


def value(served, key, index):
    return served.json("values", key=key, start=index, count=1)["values"][0]


def show(driver, served, keys, **extra):
    query = urllib.parse.urlencode([("c", k) for k in keys] + list(extra.items()))
    driver.get(f"{served.url}&{query}")
    ready(driver)
    settled(driver)


def js(driver, script, *args):
    return driver.execute_script(f"return {script}", *args)


def rounded(v, digits):
    """A value as the page shows it: to the channel's significant digits."""
    return js_text(float(f"{v:.{digits}g}"))


def cursor_rows(driver):
    """The cursor table: {first cell: [(text, title) of the others]}."""
    rows = {}
    for tr in driver.find_elements(By.CSS_SELECTOR, "#cursors tr:not(.head)"):
        cells = tr.find_elements(By.TAG_NAME, "td")
        rows[cells[0].text] = [(c.text, c.get_attribute("title")) for c in cells[1:]]
    return rows


def click_at(driver, panel, xv):
    """A click on a panel's plot at an axis value."""
    over = driver.find_elements(By.CSS_SELECTOR, "#panels .panel .u-over")[panel]
    left = js(driver, "vekorv.plots.panels[arguments[0]].u.valToPos(arguments[1], 'x')", panel, xv)
    ActionChains(driver).move_to_element_with_offset(
        over, int(round(left - over.size["width"] / 2)), 0).click().perform()


def logged_time(i):
    return i * 0.02 + (i % 3) * 0.005 + (3.0 if i >= 500 else 0.0)


def test_a_time_channel_of_its_own_is_the_axis(served, browser):
    temp = key_of(served, "logged", "Temperature")
    show(browser, served, [temp])
    assert js(browser, "vekorv.plots.xLabel") == "t [s]"
    assert "t [s]" in browser.find_element(By.ID, "range").text
    lo, hi = js(browser, "vekorv.plots.full()")
    assert lo == logged_time(0) and abs(hi - logged_time(999)) < 1e-9
    # The points lie at the logger's times: none in the 3 s pause after value 499.
    xs = js(browser, "vekorv.plots.panels[0].u.data[0]")
    assert xs and not any(logged_time(499) + 1e-9 < x < logged_time(500) - 1e-9 for x in xs)
    assert max(xs) > 20
    # A cursor at a time reads the value nearest to it.
    for t in (12.0, 9.99, 13.1):
        browser.execute_script("vekorv.plots.placeCursor('a', arguments[0])", t)
        i = min(range(1000), key=lambda k: abs(logged_time(k) - t))
        v = value(served, temp, i)
        wait(browser, lambda d: cursor_rows(d).get("Temperature", [("", "")])[0][0]
             == f"{rounded(v, 7)} degC", f"the value at {t}")
        assert cursor_rows(browser)["Temperature"][0][1].startswith(f"{js_text(v)} at value {i} ")
    # Zoomed into the second half, the envelope asks for the values of that time only.
    browser.execute_script("vekorv.plots.zoom(14, 16)")
    settled(browser)
    last = js(browser, "vekorv.plots.requests[vekorv.plots.requests.length - 1]")
    first = next(i for i in range(1000) if logged_time(i) >= 14)
    assert last["start"] == first - 1 and last["start"] + last["count"] < 700, last
    # The statistics follow the range: the values from one before 14 s to one after 16 s.
    after = next(i for i in range(1000) if logged_time(i) >= 16)
    wait(browser, lambda d: [td.text for td in d.find_elements(By.CSS_SELECTOR, "#stats tr:not(.head) td")][5:7]
         == [str(after + 2 - first), "0"], "the statistics of the zoomed range")
    shot(browser, "serve_time_channel.png")


def test_two_rates_overlay_on_one_time_axis_and_the_cursors_read_the_data(served, browser):
    fast, slow = key_of(served, "fast", "Speed"), key_of(served, "slow", "Speed")
    show(browser, served, [fast, slow])
    panels = browser.find_elements(By.CSS_SELECTOR, "#panels .panel")
    assert [p.get_attribute("data-unit") for p in panels] == ["1/min"]
    # The legend tells the two Speed channels apart by their measurements' titles, each in a
    # colour of its own.
    series = js(browser, "vekorv.plots.panels[0].u.series.slice(1).map(s => [s.label, s._stroke || s.stroke])")
    assert [s[0] for s in series] == ["Speed (Fast run)", "Speed (Slow run)"]
    assert series[0][1] != series[1][1]
    assert js(browser, "vekorv.plots.full()") == [0, 1.999]
    # Each run by its own times: 1 ms apart and 5 ms apart.
    for si, step, last in [(1, 0.001, 1.999), (2, 0.005, 1.995)]:
        xs = js(browser, "vekorv.plots.panels[0].u.data[0]"
                         ".filter((x, i) => vekorv.plots.panels[0].u.data[arguments[0]][i] !== undefined)", si)
        assert all(abs(x / step - round(x / step)) < 1e-6 for x in xs) and abs(xs[-1] - last) < 0.003
    click_at(browser, 0, 0.5)
    click_at(browser, 0, 1.25)
    wait(browser, lambda d: len(cursor_rows(d)) == 3 and cursor_rows(d)["Speed (Slow run)"][1][0],
         "both cursors")
    a, b = js(browser, "[vekorv.state.cursors.a, vekorv.state.cursors.b]")
    assert abs(a - 0.5) < 0.01 and abs(b - 1.25) < 0.01
    rows = cursor_rows(browser)
    dt = rows[js(browser, "vekorv.plots.xLabel")][2]
    assert float(dt[1]) == b - a and dt[0].startswith("\u0394t = ")
    for name, key, step in [("Speed (Fast run)", fast, 0.001), ("Speed (Slow run)", slow, 0.005)]:
        va, vb = value(served, key, round(a / step)), value(served, key, round(b / step))
        # Rounded to the 7 digits of a REAL32, the exact value in the tooltip.
        assert rows[name][0][0] == f"{rounded(va, 7)} 1/min", rows[name]
        assert rows[name][1][0] == f"{rounded(vb, 7)} 1/min", rows[name]
        assert rows[name][0][1].startswith(js_text(va) + " ")
        assert float(rows[name][2][1]) == vb - va
    # The cursors are in the address: a reload shows them again.
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(browser.current_url).query)
    assert float(query["a"][0]) == a and float(query["b"][0]) == b
    shot(browser, "serve_compare.png")
    browser.refresh()
    ready(browser)
    settled(browser)
    assert js(browser, "[vekorv.plots.cursors.a, vekorv.plots.cursors.b]") == [a, b]
    wait(browser, lambda d: cursor_rows(d) == rows, "the same cursor table")


def test_clock_time_and_alignment_by_clock(served, browser):
    fast, slow = key_of(served, "fast", "Speed"), key_of(served, "slow", "Speed")
    show(browser, served, [fast, slow], t="abs")
    assert js(browser, "vekorv.plots.axisMode") == "abs"
    lo, hi = js(browser, "vekorv.plots.full()")
    assert lo == CLOCK and abs(hi - (CLOCK + 1 + 1.995)) < 1e-6  # the slow run starts 1 s later
    ticks = js(browser, "vekorv.plots.panels[0].u.axes[0]._values")
    assert ticks[0] == "10:00:00.0\n2026-11-01" and all("\n" not in t for t in ticks[1:]), ticks
    assert len(set(ticks)) == len(ticks) and "10:00:01.0" in ticks, ticks
    shot(browser, "serve_clock_time.png")
    # By clock in seconds: the slow run's first value at 1 s; from each start: both at 0.
    for mode, full, slow_first in [("clock", [0, 2.995], 1.0), ("start", [0, 1.999], 0.0)]:
        browser.find_element(By.CSS_SELECTOR, f"#time-mode option[value={mode}]").click()
        wait(browser, lambda d: js(d, "vekorv.plots.axisMode") == mode, mode)
        settled(browser)
        got = js(browser, "vekorv.plots.full()")
        assert abs(got[0] - full[0]) < 1e-9 and abs(got[1] - full[1]) < 1e-9, (mode, got)
        data = js(browser, "vekorv.plots.panels[0].u.data")
        first = min(x for x, y in zip(data[0], data[2]) if y is not None)
        assert abs(first - slow_first) < 1e-9, (mode, first)
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(browser.current_url).query)
        assert query.get("t") == ([mode] if mode != "start" else None)
    # An undated run among them: the clock modes are off.
    temp = key_of(served, "logged", "Temperature")
    show(browser, served, [fast, temp], t="abs")
    assert js(browser, "vekorv.plots.axisMode") == "start"
    assert js(browser, "document.querySelector('#time-mode option[value=abs]').disabled")


@pytest.mark.parametrize("call, want", [
    # Deep in a zoom, neighbouring ticks keep their digits apart.
    ("numberTicks([499.342001, 499.342002, 499.342003], 1e-6)",
     ["499.342001", "499.342002", "499.342003"]),
    ("numberTicks([0, 0.25, 0.5], 0.25)", ["0.00", "0.25", "0.50"]),
    ("numberTicks([-2e-17, 1, 2], 1)", ["0", "1", "2"]),
    ("numberTicks([1000000, 1500000], 500000)", ["1000000", "1500000"]),
    # A clock axis names the date under the first tick and where the day changes.
    (f"clockTicks([{CLOCK + 50400 - 3600}, {CLOCK + 50400}, {CLOCK + 50400 + 3600}], 3600)",
     ["23:00:00\n2026-11-01", "00:00:00\n2026-11-02", "01:00:00"]),
    (f"clockTicks([{CLOCK}, {CLOCK + 0.25}], 0.25)", ["10:00:00.00\n2026-11-01", "10:00:00.25"]),
    (f"clockTicks([{CLOCK + 0.999}], 0.001)", ["10:00:00.999\n2026-11-01"]),
    ("[valueText(3006.316162109375, 'REAL32'), valueText(3006.316162109375, 'REAL64'),"
     " valueText(null, 'REAL32'), valueText(0.1 + 0.2, 'REAL64')]",
     ["3006.316", "3006.31616210938", "\u2014", "0.3"]),
])
def test_numbers_and_clock_times_as_written(served, browser, call, want):
    if not browser.current_url.startswith(served.url.split("?")[0]):
        browser.get(served.url)
        ready(browser)
    got = browser.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        f"import('/static/format.js').then(f => {{ with (f) done({call}); }})")
    assert got == want


def view_of(driver):
    return js(driver, "vekorv.plots.range()")


def test_wheel_zoom_pan_keys_back_and_y_zoom(served, browser):
    fast = key_of(served, "fast", "Speed")
    show(browser, served, [fast])
    over = browser.find_element(By.CSS_SELECTOR, "#panels .panel .u-over")
    w = over.size["width"]
    # The wheel zooms in around the pointer: its value stays where it is.
    at_px = w * 0.25
    at = js(browser, "vekorv.plots.panels[0].u.posToVal(arguments[0], 'x')", at_px)
    lo, hi = view_of(browser)
    ActionChains(browser).scroll_from_origin(
        ScrollOrigin.from_element(over, int(at_px - w / 2), 0), 0, -120).perform()
    wait(browser, lambda d: js(d, "vekorv.plots.view") is not None, "the wheel's zoom")
    a, b = view_of(browser)
    assert abs((b - a) - 0.8 * (hi - lo)) < 1e-9
    assert abs((at - a) / (b - a) - (at - lo) / (hi - lo)) < 0.01
    settled(browser)
    # Shift-drag pans by what the pointer moved.
    ActionChains(browser).key_down(Keys.SHIFT).move_to_element(over).click_and_hold() \
        .move_by_offset(-100, 0).release().key_up(Keys.SHIFT).perform()
    c, d = view_of(browser)
    assert abs((d - c) - (b - a)) < 1e-9 and abs((c - a) - 100 / w * (b - a)) < 0.02 * (b - a)
    assert js(browser, "vekorv.plots.cursors.a") is None  # a pan places no cursor
    settled(browser)
    # Keys: + halves the range around its middle, Home goes to the start, Backspace steps back.
    body = browser.find_element(By.TAG_NAME, "body")
    body.send_keys("+")
    e, f = view_of(browser)
    assert abs((f - e) - (d - c) / 2) < 1e-9 and abs((e + f) - (c + d)) < 1e-9
    body.send_keys(Keys.HOME)
    assert view_of(browser)[0] == 0
    for want in ([e, f], [c, d], [a, b], [0, 1.999]):
        body.send_keys(Keys.BACKSPACE)
        got = view_of(browser)
        assert abs(got[0] - want[0]) < 1e-9 and abs(got[1] - want[1]) < 1e-9, (got, want)
    settled(browser)
    # The wheel over the y axis zooms the values of that panel; a double-click there resets.
    y0 = js(browser, "[vekorv.plots.panels[0].u.scales.y.min, vekorv.plots.panels[0].u.scales.y.max]")
    ActionChains(browser).scroll_from_origin(
        ScrollOrigin.from_element(over, int(-w / 2 - 30), 0), 0, -120).perform()
    y1 = js(browser, "[vekorv.plots.panels[0].u.scales.y.min, vekorv.plots.panels[0].u.scales.y.max]")
    assert abs((y1[1] - y1[0]) - 0.8 * (y0[1] - y0[0])) < 1e-6 * (y0[1] - y0[0])
    assert view_of(browser) == [0, 1.999]  # the x range stays
    shot(browser, "serve_y_zoom.png")
    ActionChains(browser).move_to_element_with_offset(over, int(-w / 2 - 30), 0).double_click().perform()
    wait(browser, lambda d: js(d, "vekorv.plots.panels[0].y") is None, "the y range reset")
    assert js(browser, "[vekorv.plots.panels[0].u.scales.y.min, vekorv.plots.panels[0].u.scales.y.max]") == y0


def test_statistics_of_the_visible_range_are_numpys(served, browser):
    pressure = key_of(served, "run_a", "Pressure")
    show(browser, served, [pressure], **{"from": "99.5", "to": "160.25"})
    wait(browser, lambda d: d.find_elements(By.CSS_SELECTOR, "#stats:not(.stale) tr:not(.head)"),
         "the statistics")
    tr = browser.find_element(By.CSS_SELECTOR, "#stats tr:not(.head)")
    start, end = int(tr.get_attribute("data-start")), int(tr.get_attribute("data-end"))
    # The values the range covers, and one beyond each end.
    assert (start, end) == (math.floor(99.5 / 0.001), math.ceil(160.25 / 0.001) + 1)
    values = []
    for s in range(start, end, 100000):
        values += served.json("values", key=pressure, start=s, count=min(100000, end - s))["values"]
    x = np.array([np.nan if v is None else v for v in values])
    cells = tr.find_elements(By.TAG_NAME, "td")
    assert cells[0].text == "Pressure"
    got = [float(c.get_attribute("title")) for c in cells[1:5]]
    want = [np.nanmin(x), np.nanmax(x), np.nanmean(x), math.sqrt(np.nanmean(x * x))]
    assert got[:2] == want[:2]
    assert all(abs(g - w) <= 1e-12 * abs(w) for g, w in zip(got[2:], want[2:])), (got, want)
    assert [int(c.text) for c in cells[5:7]] == [int(np.sum(~np.isnan(x))), int(np.sum(np.isnan(x)))]
    assert cells[1].text == rounded(want[0], 15)
    shot(browser, "serve_statistics.png")


def test_the_filter_finds_a_channel_in_a_folder_not_opened(served, browser):
    browser.get(served.url)
    ready(browser)
    assert not browser.find_elements(By.XPATH, "//*[@id='tree']//*[text()='needle.dat']")
    box = browser.find_element(By.ID, "search-q")
    box.send_keys("needle force")
    hit = wait(browser, lambda d: next((h for h in d.find_elements(By.CSS_SELECTOR, "#results .hit")
                                        if "needle.dat" in h.text), None), "the hit")
    assert "deep/er/still/needle.dat" in hit.text and "Needle in the archive" in hit.text
    assert not browser.find_element(By.ID, "tree").is_displayed()
    assert [c.text for c in hit.find_elements(By.CSS_SELECTOR, "li.channel .name")] == ["Force"]
    hit.find_element(By.CSS_SELECTOR, "li.channel input").click()
    wait(browser, lambda d: [p.get_attribute("data-unit") for p in
                             d.find_elements(By.CSS_SELECTOR, "#panels .panel")] == ["N"], "the plot")
    settled(browser)
    wait(browser, lambda d: d.find_elements(By.CSS_SELECTOR, "#stats:not(.stale) tr:not(.head)"),
         "the statistics")
    shot(browser, "serve_search.png")
    # A date range keeps the dated runs only; an empty box shows the tree again.
    box.clear()
    browser.execute_script(
        "for (const [id, v] of [['search-from', '2026-11-01'], ['search-to', '2026-11-01']]) {"
        "  const e = document.getElementById(id); e.value = v;"
        "  e.dispatchEvent(new Event('input')); }")
    wait(browser, lambda d: sorted(h.find_element(By.CSS_SELECTOR, ".name").text for h in
                                   d.find_elements(By.CSS_SELECTOR, "#results .hit")) == ["fast.dat", "slow.dat"],
         "the dated runs")
    browser.execute_script(
        "for (const id of ['search-from', 'search-to']) {"
        "  const e = document.getElementById(id); e.value = '';"
        "  e.dispatchEvent(new Event('input')); }")
    wait(browser, lambda d: d.find_element(By.ID, "tree").is_displayed(), "the tree again")


def test_the_attribute_panel_shows_first_what_is_asked(served, browser):
    fast = key_of(served, "fast", "Speed")
    show(browser, served, [fast], i=fast)
    wait(browser, lambda d: d.find_elements(By.CSS_SELECTOR, "#summary tr"), "the summary")
    summary = {tr.find_elements(By.TAG_NAME, "td")[0].text: tr.find_elements(By.TAG_NAME, "td")[1].text
               for tr in browser.find_elements(By.CSS_SELECTOR, "#summary tr")}
    want = {"Title": "Fast run", "Author": "Bench 4", "Date": "2026-11-01", "Time": "10:00:00",
            "Unit": "1/min", "Type": "REAL32", "Length": "2000", "Factor": "1", "Offset": "0",
            "Stored as": "REAL32"}
    assert {k: summary.get(k) for k in want} == want, summary
    assert summary["Data file"].endswith("fast_speed.r32")
    # The driver's own attributes are below, folded.
    raw = browser.find_element(By.ID, "raw")
    assert raw.get_attribute("open") is None
    names = [td.get_attribute("textContent") for td in browser.find_elements(By.CSS_SELECTOR, "#info td:first-child")]
    assert "ChnDataStyle" in names and "unit_string" in names
    shot(browser, "serve_attributes.png")


def test_png_and_svg_of_the_view(served, browser):
    fast, slow = key_of(served, "fast", "Speed"), key_of(served, "slow", "Speed")
    temp = key_of(served, "logged", "Temperature")
    show(browser, served, [fast, slow, temp])
    folder = tempfile.mkdtemp(prefix="vekorv-downloads-")
    browser.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": folder})

    def fetched(ext):
        browser.find_element(By.ID, ext).click()
        path = os.path.join(folder, f"vekorv-fast.{ext}")
        wait(browser, lambda d: os.path.exists(path) and os.path.getsize(path) > 0, f"the {ext}")
        time.sleep(0.2)
        with open(path, "rb") as f:
            return f.read()

    png = fetched("png")
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", png[16:24])
    canvas = js(browser, "vekorv.plots.panels.map(p => [p.u.ctx.canvas.width, p.u.ctx.canvas.height])")
    assert width == max(c[0] for c in canvas) and height > sum(c[1] for c in canvas)
    svg = ET.fromstring(fetched("svg"))
    ns = {"s": "http://www.w3.org/2000/svg"}
    lines = svg.findall(".//s:polyline", ns)
    assert sorted({p.get("data-series") for p in lines}) == ["Speed (Fast run)", "Speed (Slow run)", "Temperature"]
    texts = [t.text for t in svg.findall(".//s:text", ns)]
    assert "[1/min]" in texts and "[degC]" in texts and "time [s]" in texts
    assert js(browser, "vekorv.plots.panels[0].u.axes[0]._values[1]") in texts
    # Drawn by the browser, every line shows in its colour.
    colours = js(browser, "vekorv.plots.panels.flatMap(p => p.colors)")
    with open(os.path.join(folder, "vekorv-fast.svg"), encoding="utf-8") as f:
        text = f.read()
    seen = browser.execute_async_script("""
        const [text, colours, done] = arguments;
        const img = new Image();
        img.onload = () => {
          const c = document.createElement('canvas');
          c.width = img.width; c.height = img.height;
          const g = c.getContext('2d');
          g.drawImage(img, 0, 0);
          const px = g.getImageData(0, 0, c.width, c.height).data;
          const want = colours.map(h => [1, 3, 5].map(i => parseInt(h.slice(i, i + 2), 16)));
          const n = want.map(() => 0);
          for (let i = 0; i < px.length; i += 4)
            want.forEach((w, k) => {
              if (Math.abs(px[i] - w[0]) + Math.abs(px[i + 1] - w[1]) + Math.abs(px[i + 2] - w[2]) < 60) n[k]++;
            });
          done(n);
        };
        img.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(text);""", text, colours)
    assert all(n > 50 for n in seen), seen
    shutil.rmtree(folder, ignore_errors=True)


def test_the_dark_theme_follows_the_system(served, browser):
    fast, slow = key_of(served, "fast", "Speed"), key_of(served, "slow", "Speed")
    try:
        for scheme, dark in [("dark", True), ("light", False)]:
            browser.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                    {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
            show(browser, served, [fast, slow], a="0.5")
            wait(browser, lambda d: cursor_rows(d), "the cursor table")
            colours = js(browser, "['body', '.panel-head', '#cursors td', '.u-legend']"
                                  ".map(s => getComputedStyle(document.querySelector(s)))"
                                  ".map(c => [c.backgroundColor, c.color])")

            def luminance(text):
                r, g, b = [int(v) for v in text[text.index("(") + 1:text.index(")")].split(",")[:3]]
                return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255

            back = luminance(colours[0][0])
            assert (back < 0.15) if dark else (back > 0.9), colours
            for _, fg in colours:  # every text stands off the background
                assert abs(luminance(fg) - back) > 0.6, colours
            # The plot's axes are drawn in the theme's colour.
            axis = js(browser, "getComputedStyle(document.documentElement).getPropertyValue('--fg').trim()")
            assert js(browser, "vekorv.plots.panels[0].u.axes[0].stroke(vekorv.plots.panels[0].u, 0)") == axis
            shot(browser, f"serve_{scheme}.png")
    finally:
        browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
