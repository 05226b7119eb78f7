"""The front-end frame on the real app: sidebar and page switch, the shield group, the theme, the
Browser Cleaning setting (saved, failing, surviving a restart) and the activity log with its
export download and confirmation. Screenshots of every page in both themes go to the artifacts."""

import json
import os
import statistics
import subprocess
import time
import unittest

import harness
from harness import Desktop

# Page ids in sidebar order and the title each page's header shows.
PAGES = [
    ("dashboard", "Dashboard"),
    ("shieldsecurity", "Shield Firewall Security"),
    ("shield-device", "Device Security"),
    ("shield-privacy", "Privacy Protection"),
    ("shield-data", "Data Protection"),
    ("shield-family", "Family Protection"),
    ("healthcheck", "Security Health Check"),
    ("performance", "Security Performance"),
    ("cleaner", "System Cleaner"),
    ("browser", "Browser Cleaner"),
    ("duplicates", "Duplicate Finder"),
    ("diskanalyzer", "Disk Analyzer"),
    ("uninstaller", "Program Uninstaller"),
    ("settings", "Settings"),
    ("logs", "Activity Logs"),
]
SHIELD_CHILDREN = ["shield-device", "shield-privacy", "shield-data", "shield-family"]


setUpModule = harness.require_namespaces


class FrameSession:
    """Helpers over one app run."""

    def __init__(self, desktop, app):
        self.desktop = desktop
        self.app = app
        self.s = app.session
        self.s.wait_for("return getComputedStyle(document.getElementById('splash-screen')).pointerEvents === 'none'",
                        timeout=10)

    def open_page(self, page_id):
        # The shield group's children can be clicked only while the group is open.
        if page_id in SHIELD_CHILDREN and not self.group_state()["open"]:
            self.s.find(".nav-chevron").click()
        harness.open_page(self.s, page_id)
        return self.s.wait_for("const t = document.querySelector('.main-content .page-title');"
                               "return t ? t.textContent.trim() : null;")

    def title(self):
        return self.s.execute("const t = document.querySelector('.main-content .page-title');"
                              "return t ? t.textContent.trim() : null;")

    def button(self, text):
        return harness.enabled_button(self.s, text)

    def wait_for_toast(self, text, timeout=10):
        harness.wait_for_toast(self.s, text, timeout)

    def toasts(self):
        return harness.toast_texts(self.s)

    def group_state(self):
        return self.s.execute("""
            const group = document.querySelector('.nav-group');
            return {
              open: group.classList.contains('open'),
              height: document.querySelector('.nav-children').style.height,
              parentActive: group.querySelector('.nav-parent').classList.contains('active'),
            };""")

    def browser_cleaning_switch(self):
        return self.s.execute("return document.querySelector('input[aria-label=\"Browser Cleaning\"]').checked;")

    def dark(self):
        return self.s.execute("return document.documentElement.classList.contains('dark');")

    def shoot(self, name):
        time.sleep(0.8)  # entry animations
        self.desktop.screenshot(name)


class Navigation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop("frame").__enter__()
        try:
            cls.f = FrameSession(cls.desktop, cls.desktop.start_app())
        except BaseException:
            cls.desktop.__exit__(None, None, None)
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.f.app.close()
        finally:
            cls.desktop.__exit__(None, None, None)

    def test_1_sidebar_opens_every_page_and_marks_it_active(self):
        self.assertEqual(self.f.title(), "Dashboard")
        ids = self.f.s.execute("return [...document.querySelectorAll('.sidebar [data-page]')].map((b) => b.dataset.page);")
        self.assertEqual(ids, [p for p, _ in PAGES])
        for page_id, title in PAGES:
            with self.subTest(page=page_id):
                self.assertIn(title, self.f.open_page(page_id))
                active = self.f.s.execute(
                    "return [...document.querySelectorAll('.sidebar .nav-item.active')].map((e) =>"
                    " e.dataset.page || e.querySelector('[data-page]').dataset.page);")
                expected = ["shieldsecurity", page_id] if page_id in SHIELD_CHILDREN else [page_id]
                self.assertEqual(active, expected)

    def test_2_shield_group_opens_with_a_child_page_or_by_hand(self):
        f = self.f
        f.open_page("shield-device")
        self.assertEqual(f.group_state()["open"], True)
        self.assertTrue(f.group_state()["parentActive"])
        # The chevron cannot close the group while a child page is current.
        f.s.find(".nav-chevron").click()
        self.assertTrue(f.group_state()["open"])
        f.open_page("cleaner")
        self.assertEqual(f.group_state(), {"open": False, "height": "0px", "parentActive": False})

        # Opened by hand while no child is current, it stays open across pages.
        f.s.find(".nav-chevron").click()
        self.assertTrue(f.group_state()["open"])
        self.assertNotEqual(f.group_state()["height"], "0px")
        f.open_page("shield-data")
        f.open_page("healthcheck")
        self.assertTrue(f.group_state()["open"])
        self.assertEqual(f.s.find(".nav-status-dot").attribute("title"), "Protected")
        f.s.find(".nav-chevron").click()
        self.assertFalse(f.group_state()["open"])

    def test_3_help_dialog_views(self):
        f = self.f
        f.s.find(".help-button").click()
        f.s.wait_for("return document.querySelector('.help-modal') !== null")
        self.assertIn("Brisvane Pro", f.s.find(".help-header").text())
        f.s.find_all(".help-action")[1].click()
        f.s.wait_for("return document.querySelector('.help-body').textContent.includes('Email Support');")
        f.shoot("help-support.png")
        f.button("Back").click()
        f.s.wait_for("return document.querySelector('.help-body').textContent.includes('How It Works');")
        # A click inside keeps the dialog; one on the backdrop beside it closes it.
        f.s.find(".help-body").click()
        self.assertTrue(f.s.execute("return document.querySelector('.help-modal') !== null;"))
        f.app.click_at(f.s.find(".modal-backdrop"), (10, 10))
        f.s.wait_for("return document.querySelector('.help-modal') === null")

    def test_4_screenshots_of_every_page_in_both_themes(self):
        f = self.f
        for theme in ("Light", "Dark"):
            f.open_page("settings")
            f.button(theme).click()
            self.assertEqual(f.dark(), theme == "Dark")
            for page_id, _ in PAGES:
                f.open_page(page_id)
                f.shoot(f"{page_id}-{theme.lower()}.png")
        f.open_page("settings")
        f.button("Auto").click()


class Restarts(unittest.TestCase):
    def test_dark_theme_and_browser_cleaning_survive_a_restart(self):
        with Desktop("frame-restart") as desktop:
            f = FrameSession(desktop, desktop.start_app())
            f.open_page("settings")
            f.button("Dark").click()
            self.assertTrue(f.dark())
            self.assertTrue(f.browser_cleaning_switch())
            f.s.find(".setting-item .toggle-switch").click()
            self.assertFalse(f.browser_cleaning_switch())
            deadline = time.monotonic() + 10
            while _read(desktop).get("browserCleaning") is not False:
                self.assertLess(time.monotonic(), deadline, _read(desktop))
                time.sleep(0.05)
            self.assertEqual(f.toasts(), [])
            f.app.close()
            self.assertEqual(json.loads(desktop.read_settings_file())["browserCleaning"], False)

            f = FrameSession(desktop, desktop.start_app())
            self.assertTrue(f.dark())
            f.open_page("settings")
            self.assertIn("active", f.s.execute(
                "return [...document.querySelectorAll('.theme-button')].find((b) => b.textContent.trim() === 'Dark').className;"))
            f.s.wait_for("return document.querySelector('input[aria-label=\"Browser Cleaning\"]').checked === false")
            f.app.close()

    def test_failed_save_turns_the_switch_back(self):
        with Desktop("frame-readonly") as desktop:
            f = FrameSession(desktop, desktop.start_app())
            config = desktop.config_dir
            os.makedirs(config, exist_ok=True)
            # Read-only for root as well: a read-only bind mount of the settings folder.
            subprocess.run(["mount", "--bind", config, config], check=True)
            subprocess.run(["mount", "-o", "remount,bind,ro", config], check=True)
            try:
                f.open_page("settings")
                f.s.find(".setting-item .toggle-switch").click()
                f.wait_for_toast("Failed to save settings")
                f.s.wait_for("return document.querySelector('input[aria-label=\"Browser Cleaning\"]').checked === true")
                self.assertEqual(f.toasts(), ["Failed to save settings"])
                f.shoot("settings-save-failed.png")
            finally:
                subprocess.run(["umount", config], check=True)
            f.app.close()


class ActivityLog(unittest.TestCase):
    def test_three_samples_export_and_clear(self):
        with Desktop("frame-logs") as desktop:
            f = FrameSession(desktop, desktop.start_app())
            f.open_page("logs")
            self.assertIn("No activity logs yet", f.s.find(".logs-page").text())
            for _ in range(3):
                f.button("Add Sample Log").click()
                time.sleep(0.01)
            stored = json.loads(f.s.execute("return localStorage.getItem('tavrinholm-logs');"))
            self.assertEqual(len(stored), 3)
            self.assertEqual([e["id"] for e in stored], sorted((e["id"] for e in stored), reverse=True))
            self.assertEqual(f.s.execute("return document.querySelectorAll('.log-entry').length;"), 3)
            f.shoot("three.png")

            f.button("Export Logs").click()
            f.wait_for_toast("Logs exported")
            downloads = os.path.join(desktop.home, "Downloads")
            deadline = time.monotonic() + 10
            while not (os.path.isdir(downloads) and os.listdir(downloads)):
                self.assertLess(time.monotonic(), deadline, "no download arrived")
                time.sleep(0.05)
            names = os.listdir(downloads)
            self.assertEqual(len(names), 1)
            self.assertRegex(names[0], r"^tavrinholm-logs-\d{13}\.json$")
            expected = f.s.execute("return JSON.stringify(JSON.parse(localStorage.getItem('tavrinholm-logs')), null, 2);")
            path = os.path.join(downloads, names[0])
            deadline = time.monotonic() + 10
            while _text(path) != expected:
                self.assertLess(time.monotonic(), deadline, _text(path))
                time.sleep(0.05)

            f.button("Clear All Logs").click()
            self.assertEqual(f.s.wait_for_alert_text(), "Are you sure you want to clear all logs?")
            f.app.answer_dialog(accept=False)
            time.sleep(0.3)
            self.assertEqual(f.s.execute("return document.querySelectorAll('.log-entry').length;"), 3)
            self.assertIsNotNone(f.s.execute("return localStorage.getItem('tavrinholm-logs');"))

            f.button("Clear All Logs").click()
            f.app.answer_dialog(accept=True)
            f.wait_for_toast("Logs cleared")
            f.s.wait_for("return document.querySelector('.logs-page').textContent.includes('No activity logs yet');")
            self.assertIsNone(f.s.execute("return localStorage.getItem('tavrinholm-logs');"))
            f.app.close()


class StartUp(unittest.TestCase):
    def test_start_to_first_render(self):
        """Process start to the frame's first render, median of 10 starts (written to the artifacts)."""
        ticks = os.sysconf("SC_CLK_TCK")
        samples = []
        with Desktop("frame-startup") as desktop:
            for _ in range(10):
                app = desktop.start_app()
                with open(f"/proc/{app.pid}/stat") as stat:
                    start_ticks = int(stat.read().rsplit(")", 1)[1].split()[19])
                # Boot-time clock to wall clock, read back to back.
                boot_to_wall = time.time() - time.clock_gettime(time.CLOCK_BOOTTIME)
                started = (start_ticks / ticks + boot_to_wall) * 1000
                rendered = app.session.wait_for(
                    "const m = performance.getEntriesByName('app-first-render')[0];"
                    "return m ? performance.timeOrigin + m.startTime : null;")
                samples.append(rendered - started)
                app.close()
        median = statistics.median(samples)
        with open(desktop.artifact("startup.json"), "w") as out:
            json.dump({"median_ms": median, "samples_ms": samples}, out)
        print(f"start to first render: median {median:.0f} ms over {len(samples)} starts", flush=True)
        self.assertTrue(all(s > 0 for s in samples), samples)


def _read(desktop):
    try:
        return json.loads(desktop.read_settings_file())
    except (FileNotFoundError, ValueError):
        return {}


def _text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


if __name__ == "__main__":
    unittest.main()
