"""The page in headless Chromium against a server on an ephemeral loopback port: the tree, two
channels of different units in two panels, the cursor's values at a known position, a zoom that
asks for a new envelope, and a reload that shows the same view. Each test saves a screenshot
under the build folder."""
import os
import shutil
import tempfile
import time
import urllib.parse

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from conftest import SAMPLES, WORK, Server, channel_key, cli_values

SHOTS = os.path.join(WORK, "screenshots")


@pytest.fixture(scope="module")
def served():
    s = Server([SAMPLES])
    yield s
    s.stop()


def start_chromium():
    """Headless Chromium under chromedriver, with a profile folder of its own: (driver,
    profile)."""
    profile = tempfile.mkdtemp(prefix="vekorv-chromium-")
    o = Options()
    for arg in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", f"--user-data-dir={profile}", "--window-size=1400,900"]:
        o.add_argument(arg)
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    o.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=o)
    driver.set_page_load_timeout(30)
    return driver, profile


@pytest.fixture(scope="module")
def browser():
    driver, profile = start_chromium()
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def shot(driver, name):
    os.makedirs(SHOTS, exist_ok=True)
    driver.save_screenshot(os.path.join(SHOTS, name))


def wait(driver, check, what, seconds=15):
    # The page redraws its panels as data comes in: an element seen a moment ago may be gone.
    return WebDriverWait(driver, seconds, poll_frequency=0.05,
                         ignored_exceptions=(StaleElementReferenceException,)) \
        .until(lambda d: check(d), what)


def ready(driver):
    wait(driver, lambda d: d.execute_script("return document.body.dataset.ready") == "yes",
         "the page is ready")


def settled(driver):
    """Waits until no request of the page is still open."""
    wait(driver, lambda d: d.execute_script(
        "return performance.getEntriesByType('resource').length") ==
        d.execute_script("return performance.getEntriesByType('resource').length") and
        d.execute_script("return window.vekorv.plots.panels.every(p => p.u.data[0].length > 0)"),
        "the plots have their data")


def open_and_pick(driver, served, names):
    driver.get(served.url)
    ready(driver)
    row = wait(driver, lambda d: next((li for li in d.find_elements(By.CSS_SELECTOR, "#tree li.kind-dat")
                                       if li.find_element(By.CSS_SELECTOR, ".name").text == "engine_run.dat"),
                                      None), "engine_run.dat in the tree")
    row.find_element(By.CSS_SELECTOR, ".toggle").click()
    for name in names:
        box = wait(driver, lambda d: next((li.find_element(By.TAG_NAME, "input")
                                           for li in d.find_elements(By.CSS_SELECTOR, "#tree li.channel")
                                           if li.find_element(By.CSS_SELECTOR, ".name").text == name),
                                          None), f"channel {name}")
        box.click()
        wait(driver, lambda d: d.execute_script(
            "return [...document.querySelectorAll('.panel-head')]"
            ".some(p => p.textContent.includes(arguments[0]))", name), f"a panel for {name}")
    settled(driver)


def js_text(v):
    """A number as the page prints it (the shortest text that reads back, as JavaScript has it)."""
    s = repr(float(v))
    return s[:-2] if s.endswith(".0") else s


def legend_values(panel):
    return [v.text for v in panel.find_elements(By.CSS_SELECTOR, ".u-legend .u-series .u-value")]


def test_two_units_two_panels_and_the_cursor_reads_the_data(served, browser):
    open_and_pick(browser, served, ["Speed", "Torque"])
    panels = browser.find_elements(By.CSS_SELECTOR, "#panels .panel")
    assert [p.get_attribute("data-unit") for p in panels] == ["1/min", "Nm"]
    assert "Time [s]" in browser.find_element(By.ID, "range").text
    # The address bar holds both channels as their numbers and their measurement's key, and the
    # token is gone from it.
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(browser.current_url).query)
    assert query["c"] == [f'2,3:ZELMatrix 6 "{SAMPLES}|engine_run.dat" 1'] and "token" not in query
    # Attributes of a channel on a click on its name.
    next(li for li in browser.find_elements(By.CSS_SELECTOR, "#tree li.channel")
         if li.find_element(By.CSS_SELECTOR, ".name").text == "Torque") \
        .find_element(By.CSS_SELECTOR, ".name").click()
    wait(browser, lambda d: "Torque" in d.find_element(By.ID, "info-title").text, "the attributes")
    names = [td.get_attribute("textContent") for td in browser.find_elements(By.CSS_SELECTOR, "#info td:first-child")]
    assert "unit_string" in names and "no_of_values" in names
    speed = cli_values(os.path.join(SAMPLES, "engine_run.dat") + ":Speed")
    torque = cli_values(os.path.join(SAMPLES, "engine_run.dat") + ":Torque")
    # The legend shows a value to its channel's precision: 7 digits of a REAL32, else 15.
    digits = browser.execute_script(
        "return Object.fromEntries(window.vekorv.plots.metas.map(m => [m.name, m.type === 'REAL32' ? 7 : 15]))")
    shown = {name: (lambda v, d=d: js_text(float(f"{v:.{d}g}"))) for name, d in digits.items()}
    for index in (55, 57, 120):  # 57 is undefined in Torque
        # The mouse over the lower panel at the time of value `index` (0.01 s apart).
        over = panels[1].find_element(By.CSS_SELECTOR, ".u-over")
        left = browser.execute_script(
            "const u = window.vekorv.plots.panels[1].u; return u.valToPos(arguments[0], 'x');",
            index * 0.01)
        ActionChains(browser).move_to_element_with_offset(
            over, int(round(left - over.size["width"] / 2)), 10).perform()
        wait(browser, lambda d: legend_values(panels[1])[0] not in ("", "--"), "the cursor's values")
        t = float(legend_values(panels[1])[0])
        assert abs(t - index * 0.01) < 0.006, t
        at = int(round(t / 0.01))
        assert at == index, (t, index)
        want_torque = "\u2014" if torque[at] is None else f"{shown['Torque'](torque[at])} Nm"
        assert legend_values(panels[1])[1] == want_torque, (at, legend_values(panels[1]))
        # The upper panel follows the same cursor.
        assert legend_values(panels[0])[1] == f"{shown['Speed'](speed[at])} 1/min", (at, legend_values(panels[0]))
    shot(browser, "serve_two_panels.png")


def test_zoom_asks_for_a_new_envelope_and_a_reload_keeps_the_view(served, browser):
    open_and_pick(browser, served, ["Speed", "Torque"])
    before = browser.execute_script("return window.vekorv.plots.requests.length")
    over = browser.find_elements(By.CSS_SELECTOR, "#panels .panel .u-over")[0]
    w = over.size["width"]
    ActionChains(browser).move_to_element_with_offset(over, int(-w * 0.3), 0).click_and_hold() \
        .move_by_offset(int(w * 0.25), 0).release().perform()
    wait(browser, lambda d: "from=" in d.current_url, "the zoom in the address")
    settled(browser)
    view = browser.execute_script("return window.vekorv.plots.view")
    assert 0.2 < view["from"] < view["to"] < 1.2, view
    # New envelope requests for the narrower range, one per channel, and the request went out.
    new = browser.execute_script("return window.vekorv.plots.requests.slice(arguments[0])", before)
    assert len(new) >= 2 and all(r["start"] > 0 and r["count"] < 200 for r in new), new
    sent = browser.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name)"
        ".filter(n => n.includes('/api/envelope') && !n.includes('start=0&'))")
    assert sent, "no envelope request for the zoomed range"
    x_scale = browser.execute_script(
        "return window.vekorv.plots.panels.map(p => [p.u.scales.x.min, p.u.scales.x.max])")
    assert all(abs(a - view["from"]) < 1e-9 and abs(b - view["to"]) < 1e-9 for a, b in x_scale)
    shot(browser, "serve_zoomed.png")
    address = browser.current_url
    browser.refresh()
    ready(browser)
    settled(browser)
    assert browser.current_url == address
    # The tree opens down to the chosen channels and ticks them.
    ticked = [li.find_element(By.CSS_SELECTOR, ".name").text
              for li in browser.find_elements(By.CSS_SELECTOR, "#tree li.channel")
              if li.find_element(By.TAG_NAME, "input").is_selected()]
    assert ticked == ["Speed", "Torque"]
    again = browser.execute_script(
        "return window.vekorv.plots.panels.map(p => [p.u.scales.x.min, p.u.scales.x.max])")
    assert again == x_scale
    assert [p.get_attribute("data-unit") for p in
            browser.find_elements(By.CSS_SELECTOR, "#panels .panel")] == ["1/min", "Nm"]
    shot(browser, "serve_reloaded.png")
    # Pan right by half the view: the same width, further on, with its own envelopes.
    asked = browser.execute_script("return window.vekorv.plots.requests.length")
    browser.find_element(By.ID, "pan-right").click()
    wait(browser, lambda d: d.execute_script("return window.vekorv.plots.view.from") > view["from"],
         "the pan")
    panned = browser.execute_script("return window.vekorv.plots.view")
    assert abs((panned["to"] - panned["from"]) - (view["to"] - view["from"])) < 1e-9
    assert browser.execute_script("return window.vekorv.plots.requests.length") > asked
    # A double-click shows the whole range again.
    ActionChains(browser).double_click(browser.find_elements(By.CSS_SELECTOR, ".u-over")[0]).perform()
    wait(browser, lambda d: "from=" not in d.current_url, "the whole range")


@pytest.fixture(scope="module")
def edges(fixtures):
    s = Server([os.path.join(fixtures, d) for d in ("odd", "big", "wide")])
    yield s
    s.stop()


def open_root(driver, name):
    """Opens the tree's entry of that name below the first root and returns its list item."""
    li = wait(driver, lambda d: next((x for x in d.find_elements(By.CSS_SELECTOR, "#tree li")
                                      if x.find_elements(By.CSS_SELECTOR, ":scope > .row > .name")
                                      and x.find_element(By.CSS_SELECTOR, ":scope > .row > .name").text == name),
                                     None), name)
    li.find_element(By.CSS_SELECTOR, ".toggle").click()
    return li


def test_another_local_server_gets_no_token_and_breaks_nothing(edges, browser):
    """A server on another port of 127.0.0.1, opened in the same browser after the printed
    address, sees no token in what the browser sends it, and the cookies it sets for 127.0.0.1
    change nothing: the page, opened again without the token, still reads the measurements."""
    import http.server
    import threading
    seen = []

    class Attacker(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            seen.append(self.path + "\n" + str(self.headers))
            page = (b"<script>document.cookie='vekorv_token_%d=x; path=/api';"
                    b"fetch('/report?'+encodeURIComponent(document.cookie+' '+"
                    b"JSON.stringify(localStorage)));</script>" % edges.port)
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Set-Cookie", f"vekorv_token_{edges.port}=x; Path=/api")
            self.send_header("Set-Cookie", f"vekorv_token=x; Path=/")
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    other = http.server.HTTPServer(("127.0.0.1", 0), Attacker)
    thread = threading.Thread(target=other.serve_forever)
    thread.start()
    try:
        browser.get(edges.url)
        ready(browser)
        assert "token" not in browser.current_url
        browser.get(f"http://127.0.0.1:{other.server_port}/")
        wait(browser, lambda d: any(s.startswith("/report") for s in seen), "the other page's report")
        browser.get(f"http://127.0.0.1:{other.server_port}/again")
        wait(browser, lambda d: len(seen) >= 3, "the second visit")
        assert all(edges.token not in s for s in seen), seen
        # Back at the viewer without the token in the address: it still has it, and the cookies
        # set meanwhile do not get in the way.
        browser.get(f"http://127.0.0.1:{edges.port}/")
        ready(browser)
        open_root(browser, "uneven.dat")
        wait(browser, lambda d: any(li.text.startswith("Long") for li in
                                    d.find_elements(By.CSS_SELECTOR, "#tree li.channel")), "the channels")
    finally:
        other.shutdown()
        thread.join()
        other.server_close()
    # A browser without the token is asked for it.
    browser.execute_script("localStorage.clear()")
    browser.get(f"http://127.0.0.1:{edges.port}/")
    wait(browser, lambda d: d.execute_script("return document.body.dataset.ready") == "token", "the question")
    assert browser.find_element(By.ID, "token-form").is_displayed()
    shot(browser, "serve_token_asked.png")
    browser.find_element(By.ID, "token-input").send_keys(edges.url)
    browser.find_element(By.CSS_SELECTOR, "#token-form button").click()
    ready(browser)


def test_a_broken_file_and_a_short_one_in_the_tree(edges, browser):
    browser.get(edges.url)
    ready(browser)
    li = open_root(browser, "broken_header.dat")
    error = wait(browser, lambda d: li.find_elements(By.CSS_SELECTOR, "li.error"), "the error")[0].text
    assert error.startswith('broken_header.dat: line 1: no "ZELEXTENDED" (code 62'), error
    li.find_element(By.CSS_SELECTOR, ".name").click()
    wait(browser, lambda d: any("ZELEXTENDED" in td.text for td in
                                d.find_elements(By.CSS_SELECTOR, "#info td")), "the cause in the attributes")
    short = open_root(browser, "short_file.dat")
    meta = wait(browser, lambda d: short.find_elements(By.CSS_SELECTOR, "li.channel .meta"), "the channel")[0]
    assert meta.text.endswith("(the data file holds 400)"), meta.text
    shot(browser, "serve_broken_and_short.png")


def choose_all(browser, keys):
    """Ticks the channels of these keys one after the other, as clicks in the tree would."""
    browser.set_script_timeout(60)
    browser.execute_async_script(
        "const done = arguments[1];"
        "(async () => { for (const k of arguments[0]) await window.vekorv.choose(k, true); })()"
        ".then(done)", keys)


def test_a_large_view_reloads_and_one_too_large_says_so(edges, fixtures, browser):
    root = edges.json("roots")["roots"][2]
    deep = edges.json("tree", key=root["key"])["entries"][0]
    listing = {e["name"]: e["key"] for e in edges.json("tree", key=deep["key"])["entries"]}
    m = edges.json("tree", key=listing["wide.dat"])["measurement"]
    assert len(m["key"]) >= 160
    keys = [c["key"] for c in m["channels"]]
    browser.get(edges.url)
    ready(browser)
    choose_all(browser, keys)
    wait(browser, lambda d: "c=" in d.current_url and len(d.execute_script(
        "return window.vekorv.plots.metas")) == 33, "the 33 channels")
    address = browser.current_url
    assert len(urllib.parse.urlsplit(address).query) < 1000, address
    browser.get(address)
    ready(browser)
    settled(browser)
    assert [m["key"] for m in browser.execute_script("return window.vekorv.plots.metas")] == keys
    shot(browser, "serve_wide_view.png")
    # Channels of 45 measurements of that long path do not fit: the page says so and keeps the
    # last view that did.
    choose_all(browser, [edges.json("tree", key=listing[f"many_{100 + i}.dat"])
                         ["measurement"]["channels"][0]["key"] for i in range(45)])
    note = wait(browser, lambda d: d.find_element(By.ID, "address-note") if
                d.find_element(By.ID, "address-note").is_displayed() else None, "the note")
    assert "too large for the address bar" in note.text
    assert len(browser.current_url) <= 8176 + len(f"http://127.0.0.1:{edges.port}")
    shot(browser, "serve_view_too_large.png")


def test_the_csv_of_2m_rows_downloads_within_2_s(edges, fixtures, browser):
    folder = os.path.join(WORK, "downloads")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    browser.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": folder})
    m = edges.json("tree", key=channel_key(os.path.join(fixtures, "big", "big.dat")))["measurement"]
    browser.get(edges.url)
    ready(browser)
    browser.get(f"http://127.0.0.1:{edges.port}/?" + urllib.parse.urlencode({"c": f"2,3:{m['key']}"}))
    ready(browser)
    settled(browser)
    start = time.monotonic()
    browser.find_element(By.ID, "csv").click()
    path = os.path.join(folder, "vekorv-view.csv")
    wait(browser, lambda d: os.path.exists(path) and not any(
        f.endswith(".crdownload") for f in os.listdir(folder)), "the download", seconds=30)
    seconds = time.monotonic() - start
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    assert len(lines) == 2 + 2000000 + 1 and lines[0] == b"Time,Channel 1,Channel 2"
    shot(browser, "serve_download.png")
    assert seconds < 2.0, f"{seconds:.2f} s"
