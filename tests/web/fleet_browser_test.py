#!/usr/bin/python3
"""The fleet page in a real browser: three real daemons, each with qel-sim
as its projector, one of them with its adapter unplugged, behind one
qel-web; a command to all of them with each one's outcome and the bytes on
each line. The screenshot at 1280x800 goes to PNG.

usage: fleet_browser_test.py --qel QEL --qel-web QELWEB --qeldef QELDEF --qel-sim SIM
                             --screenshot PNG --axe AXE_MIN_JS

Skipped (77) or failed as browser_test.py is, where Chromium, its driver or
Selenium is missing."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_test as bt  # noqa: E402
from browser_test import By, udp_ports, wait_for  # noqa: E402

SHUTTER_CLOSE = "02 10 00 00 01 01 14"  # SHON of the sample model


class Fleet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        args = bt.ARGS
        cls.dir = tempfile.mkdtemp(prefix="qel-web-fleet-")
        definitions = os.path.join(cls.dir, "qel.ccd")
        subprocess.run([args.qeldef, "compile", bt.SAMPLE, definitions], check=True,
                       stdout=subprocess.DEVNULL)
        cls.sims, cls.daemons, cls.ports, cls.configs = [], [], [], []
        for name in ("one", "two", "three"):
            own = os.path.join(cls.dir, name)
            os.mkdir(own)
            sim = bt.Simulator(own)
            config = os.path.join(own, "qel.cfg")
            daemon, port = udp_ports.start_qel(
                args.qel, config,
                "definitionfile = %s\nprojector = %s\nserial.device = %s\nlogfile = %s\n"
                "lensmemory = %s\n" % (definitions, bt.SAMPLE_MODEL, sim.link,
                                       os.path.join(own, "qel.log"),
                                       os.path.join(own, "lensmemory.cfg")))
            cls.sims.append(sim)
            cls.daemons.append(daemon)
            cls.ports.append(port)
            cls.configs.append(config)
        fleet = ", ".join("%s@127.0.0.1:%d" % (name, port)
                          for name, port in zip(("Left", "Centre", "Right"), cls.ports))
        cls.web, cls.url = bt.start_web(
            cls.dir, "qel-web.cfg", "listen = 127.0.0.1:0\nqelconfig = %s\nlabels = %s\nfleet = %s\n"
            % (cls.configs[0], os.path.join(cls.dir, "labels.cfg"), fleet))
        cls.driver, cls.profile = bt.browser()
        # The third one's adapter is out before the page opens.
        cls.sims[2].signal(signal.SIGUSR1, "unplugged")
        cls.driver.get(cls.url + "fleet")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)
        bt.stop(cls.web)
        for daemon in cls.daemons:
            bt.stop(daemon)
        for sim in cls.sims:
            sim.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def text(self, css):
        try:
            return self.driver.find_element(By.CSS_SELECTOR, css).text
        except Exception:  # not built yet, or just rebuilt
            return ""

    def wait_text(self, css, expected):
        return wait_for("%s to be %r (is %r)" % (css, expected, self.text(css)),
                        lambda: self.text(css) == expected)

    def click(self, css):
        element = self.driver.find_element(By.CSS_SELECTOR, css)
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
        element.click()

    def test_1_every_projector_with_its_health_and_the_unplugged_one_shouted(self):
        self.wait_text("#health-1", "OK")
        self.wait_text("#health-2", "OK")
        self.wait_text("#health-3", "PROJECTOR LINE OFFLINE")
        self.assertIn("fault", self.driver.find_element(By.CSS_SELECTOR, "#health-3")
                      .get_attribute("class"))
        self.assertEqual(self.text("#row-1 th a"), "Left")
        self.assertTrue(self.driver.find_element(By.CSS_SELECTOR, "#row-2 th a")
                        .get_attribute("href").endswith("/p/2/"))
        self.wait_text("#zoom-1", "not calibrated")
        self.assertEqual(self.text("#busy-1"), "idle")
        self.assertIn("1 not OK", self.text("#summary"))

    def test_2_close_all_shutters_each_with_its_outcome_and_its_bytes(self):
        self.wait_text("#health-3", "PROJECTOR LINE OFFLINE")
        moment = time.monotonic()
        self.click("#fleet-SHON")
        self.wait_text("#out-1", "SHON: done")
        self.wait_text("#out-2", "SHON: done")
        wait_for("the third one dropped",
                 lambda: self.text("#out-3").startswith("SHON: dropped: "))
        self.assertEqual(self.text("#bar-out"), "close shutters: 2 of 3 done")
        for sim in self.sims[:2]:
            sim.wait_for(SHUTTER_CLOSE, moment)
        time.sleep(0.5)
        self.assertEqual(self.sims[2].since(moment), [])
        self.wait_text("#shutter-1", "closed")
        self.wait_text("#shutter-2", "closed")
        self.assertEqual(self.text("#shutter-3"), "\u2014")

    def test_4_the_selected_only(self):
        self.click("#sel-2")
        self.click("#which-selected")
        self.assertEqual(self.text("#selcount"), "1")
        moment = time.monotonic()
        self.click("#fleet-ON")
        self.wait_text("#out-2", "ON: done")
        self.wait_text("#power-2", "on")
        self.assertEqual(self.text("#out-1"), "SHON: done")  # the one before, kept
        time.sleep(0.5)
        self.assertTrue(self.sims[1].since(moment))
        self.assertEqual(self.sims[0].since(moment), [])
        self.assertEqual(self.sims[2].since(moment), [])
        self.click("#which-all")

    def test_3_accessible_and_the_screenshot(self):
        self.assertEqual(self.axe_findings(), [])
        self.driver.execute_script("window.scrollTo(0, 0)")
        time.sleep(0.3)
        self.driver.save_screenshot(bt.ARGS.screenshot)

    def test_5_each_row_opens_that_projectors_panel(self):
        self.click("#row-1 th a")
        wait_for("the panel's health OK", lambda: self.text("#health-word") == "OK")
        self.assertTrue(self.driver.current_url.endswith("/p/1/"))
        self.assertEqual(self.text("#model"), "Left: " + bt.SAMPLE_MODEL)
        moment = time.monotonic()
        self.click("#cmd-SHON")
        wait_for("done", lambda: self.text("#cmd-SHON-out") == "done")
        self.sims[0].wait_for(SHUTTER_CLOSE, moment)
        self.assertEqual(self.sims[1].since(moment), [])
        self.driver.back()
        self.wait_text("#health-1", "OK")

    def axe_findings(self):
        if not os.path.exists(bt.ARGS.axe):
            message = "axe-core is missing (npm install --prefix build/npm axe-core@4, as ./test does)"
            if os.environ.get("QEL_BROWSER_TESTS_REQUIRED"):
                self.fail(message)
            print("SKIPPED: " + message)
            return []
        bt.resize(self.driver, bt.DESKTOP)
        with open(bt.ARGS.axe) as f:
            self.driver.execute_script(f.read())
        result = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document).then(r => done(r.violations.map(v => "
            "({id: v.id, impact: v.impact, nodes: v.nodes.map(n => n.target.join(' '))}))));")
        return [v for v in result if v["impact"] in ("serious", "critical")]


if __name__ == "__main__":
    sys.exit(bt.main())  # runs the tests of this file, the one run as __main__
