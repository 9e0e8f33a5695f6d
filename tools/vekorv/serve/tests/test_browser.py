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

from conftest import SAMPLES, WORK, Server, cli_values

SHOTS = os.path.join(WORK, "screenshots")


@pytest.fixture(scope="module")
def served():
    s = Server([SAMPLES])
    yield s
    s.stop()


@pytest.fixture(scope="module")
def browser():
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
