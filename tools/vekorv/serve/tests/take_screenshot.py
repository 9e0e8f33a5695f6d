#!/usr/bin/python3
"""Takes the README's picture of the viewer, docs/serve.png, in headless Chromium: the samples
served from a copy at a neutral path, engine_run.dat opened, Speed and Torque ticked, the
attributes of Torque shown and the cursor at 1.2 s.

  VEKORV=build/native/bin/vekorv VEKORV_SAMPLES=samples \\
      /usr/bin/python3 tools/vekorv/serve/tests/take_screenshot.py /home/me/vekorv/samples docs/serve.png

The copy is made at the folder given (its parent is created) and left there."""
import os
import shutil
import sys

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
os.environ.setdefault("VEKORV_SAMPLES", os.path.join(HERE, "..", "..", "..", "..", "samples"))

from conftest import SAMPLES, Server  # noqa: E402
import test_browser  # noqa: E402


def main(copy, out):
    if os.path.exists(copy):
        shutil.rmtree(copy)
    shutil.copytree(SAMPLES, copy)
    served = Server([copy.rstrip("/") + "/"])
    browser, profile = test_browser.start_chromium()
    try:
        # a page of 1400 x 757 pixels inside the window
        width, height = browser.execute_script("return [innerWidth, innerHeight]")
        size = browser.get_window_size()
        browser.set_window_size(size["width"] + 1400 - width, size["height"] + 757 - height)
        test_browser.open_and_pick(browser, served, ["Speed", "Torque"])
        torque = next(li for li in browser.find_elements(By.CSS_SELECTOR, "#tree li.channel")
                      if li.find_element(By.CSS_SELECTOR, ".name").text == "Torque")
        torque.find_element(By.CSS_SELECTOR, ".name").click()
        test_browser.wait(browser, lambda d: "Torque" in d.find_element(By.ID, "info-title").text,
                          "the attributes")
        panel = browser.find_elements(By.CSS_SELECTOR, "#panels .panel")[1]
        over = panel.find_element(By.CSS_SELECTOR, ".u-over")
        left = browser.execute_script(
            "return window.vekorv.plots.panels[1].u.valToPos(1.2, 'x');")
        ActionChains(browser).move_to_element_with_offset(
            over, int(round(left - over.size["width"] / 2)), 10).perform()
        test_browser.wait(browser, lambda d: float(test_browser.legend_values(panel)[0]) == 1.2,
                          "the cursor at 1.2 s")
        browser.save_screenshot(out)
    finally:
        browser.quit()
        shutil.rmtree(profile, ignore_errors=True)
        served.stop()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
