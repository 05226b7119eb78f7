"""The window as a desktop app rather than a web page: the page's confirmations in the app's own
dialog (titled "Brisvane", in the current theme, Cancel ends there), no browser menu and no
reload, Ctrl+Q and Ctrl+W close the window, the keyboard in the page's dialogs (Escape, Tab kept
inside, the focus back on the opener), Tab reaching every row checkbox and button with a visible
ring, the Browser Cleaning switch, and a start in the dark theme without a light frame.
Screenshots of both confirmations and of the dark start-up go to the artifacts."""

import os
import re
import subprocess
import threading
import time
import unittest

import harness
from harness import Desktop
from test_frame import FrameSession


setUpModule = harness.private_tmp_module
tearDownModule = harness.release_private_tmp


def pixel(desktop, image_or_window, x, y):
    """The (r, g, b) of one pixel of a PNG file or of an X window."""
    if isinstance(image_or_window, int):
        args = ["import", "-window", str(image_or_window), "-crop", f"1x1+{x}+{y}", "txt:-"]
    else:
        args = ["convert", f"{image_or_window}[1x1+{x}+{y}]", "txt:-"]
    out = subprocess.run(args, env=desktop.env, check=True, capture_output=True, text=True).stdout
    hex_colour = re.search(r"#([0-9A-Fa-f]{6})", out).group(1)
    return tuple(int(hex_colour[i:i + 2], 16) for i in (0, 2, 4))


def is_light(rgb):
    return min(rgb) > 200


def is_dark(rgb):
    return max(rgb) < 60


# Records each element that takes the focus and whether it shows a ring of at least 2 px.
_RECORD_FOCUS = """
    window.__focusTrail = [];
    if (!window.__focusRecorder) {
      window.__focusRecorder = (e) => {
        const el = e.target;
        if (!(el instanceof HTMLElement)) return;
        if (!el.dataset.e2eId) el.dataset.e2eId = String(Math.random()).slice(2);
        const st = getComputedStyle(el);
        const ring = st.outlineStyle !== 'none' && parseFloat(st.outlineWidth) >= 2;
        window.__focusTrail.push({id: el.dataset.e2eId, ring, what: el.tagName + ' ' + (el.getAttribute('aria-label') || el.textContent.trim().slice(0, 30))});
      };
      document.addEventListener('focusin', window.__focusRecorder);
    }
    document.activeElement?.blur();
"""


class DesktopSeams(harness.SharedAppRun):
    DESKTOP = "desktop"

    @classmethod
    def prepare(cls):
        tmp = cls.desktop.env["TMPDIR"]
        for i in range(4):
            harness.write_file(os.path.join(tmp, f"junk-{i}.tmp"), b"x" * 100)
        cls.cache = os.path.join(cls.desktop.home, ".cache", "google-chrome", "Default", "Cache", "f_000001")
        harness.write_file(cls.cache, b"c" * 500)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.f = FrameSession(cls.desktop, cls.app)

    def theme(self, name):
        self.f.open_page("settings")
        self.f.button(name).click()
        self.s.wait_for("return document.documentElement.classList.contains('dark') === arguments[0]", name == "Dark")

    def active(self):
        return self.s.execute("""
            const el = document.activeElement;
            return el ? {id: el.dataset.e2eId || null, cls: el.getAttribute('class') || '', text: el.textContent.trim(),
                         inDialog: el.closest('[role="dialog"]') !== null} : null;""")

    def focus_trail(self, length=None):
        """The focus trail once `length` entries are in (key presses reach the page a little
        after xdotool returns), or once it stops growing."""
        if length is not None:
            return self.s.wait_for("const t = window.__focusTrail; return t.length >= arguments[0] ? t : null;", length)
        trail = None
        while True:
            time.sleep(0.3)
            latest = self.s.execute("return window.__focusTrail;")
            if trail is not None and len(latest) == len(trail):
                return latest
            trail = latest

    # ---- the app's own dialog ----
    def check_dialog(self, text, dark, screenshot):
        dialog = self.app.dialog()
        props = harness._run("xprop", "-id", str(dialog), "WM_NAME", "_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR",
                             env=self.desktop.env)
        self.assertIn('WM_NAME(STRING) = "Brisvane"', props)
        self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", props)
        self.assertIn(f"window id # {hex(self.app.window)}", props)
        self.assertEqual(self.s.wait_for_alert_text(), text)
        time.sleep(0.3)
        background = pixel(self.desktop, dialog, 4, 4)
        self.assertTrue(is_dark(background) if dark else is_light(background), background)
        self.desktop.screenshot(screenshot)
        return dialog

    def test_end_process_confirmation_in_the_dark_theme(self):
        self.theme("Dark")
        sleeper = subprocess.Popen(["sleep", "600"])
        try:
            self.f.open_page("performance")
            self.s.wait_for("return document.querySelector('.perf-tab[data-tab=\"processes\"]') !== null", timeout=15)
            self.s.find('.perf-tab[data-tab="processes"]').click()
            self.f.button("Refresh").click()
            row = f'.process-table tr[data-pid="{sleeper.pid}"]'
            self.s.wait_for("return document.querySelector(arguments[0]) !== null", row, timeout=15)

            self.s.find(f"{row} .end-process-button").click()
            self.check_dialog(f'End process "sleep" (PID: {sleeper.pid})?', True, "confirm-end-process-dark.png")
            # Cancel: the process keeps running.
            self.app.answer_dialog(accept=False, by_button=True)
            self.s.wait_for("return document.querySelector(arguments[0]) !== null", row)
            time.sleep(0.5)
            self.assertIsNone(sleeper.poll())
            self.assertNotIn(f"Process {sleeper.pid} terminated", self.f.toasts())

            self.s.find(f"{row} .end-process-button").click()
            self.app.answer_dialog(accept=True, by_button=True)
            self.f.wait_for_toast(f"Process {sleeper.pid} terminated")
            self.assertEqual(sleeper.wait(10), -9)
        finally:
            if sleeper.poll() is None:
                sleeper.kill()
                sleeper.wait()

    def test_clear_logs_confirmation_in_the_light_theme(self):
        self.theme("Light")
        self.f.open_page("logs")
        self.f.button("Add Sample Log").click()
        self.f.button("Clear All Logs").click()
        self.check_dialog("Are you sure you want to clear all logs?", False, "confirm-clear-logs-light.png")
        self.app.answer_dialog(accept=False)
        self.assertEqual(self.s.execute("return document.querySelectorAll('.log-entry').length;"), 1)
        self.f.button("Clear All Logs").click()
        self.app.answer_dialog(accept=True)
        self.f.wait_for_toast("Logs cleared")

    # ---- no browser menu, no reload ----
    def test_context_menu_offers_only_editing(self):
        self.f.open_page("settings")
        # On the page's background: no menu at all.
        main = self.s.find(".main-content")
        width, height = self.s.execute("const r = arguments[0].getBoundingClientRect(); return [r.width, r.height];", main)
        self.app.click_at(main, (width - 40, height - 40), button=3)
        time.sleep(0.5)
        self.assertEqual(self.app.open_menus(), [])
        # On selected text: a menu (with Copy). Only what may be copied takes a selection (the
        # chrome, headers included, takes none): the host name on the health check page.
        self.f.open_page("healthcheck")
        self.s.wait_for("return document.querySelectorAll('.system-info-value').length === 3", timeout=15)
        value = self.s.element("return document.querySelectorAll('.system-info-value')[2];")
        width, height = self.s.execute("const r = arguments[0].getBoundingClientRect(); return [r.width, r.height];", value)
        point = (min(20, width / 2), height / 2)
        # A user's selection starts with a press on the text, which takes the focus from the
        # sidebar button just clicked; a press that moves the focus later clears the selection.
        self.app.click_at(value, point)
        self.s.execute("""
            const range = document.createRange();
            range.selectNodeContents(arguments[0]);
            getSelection().removeAllRanges();
            getSelection().addRange(range);""", value)
        self.app.click_at(value, point, button=3)
        deadline = time.monotonic() + 5
        while not self.app.open_menus():
            self.assertLess(time.monotonic(), deadline,
                            f"no menu over selected text; selected: {self.s.execute('return getSelection().toString();')!r}")
            time.sleep(0.05)
        harness._run("xdotool", "key", "Escape", env=self.desktop.env)
        while self.app.open_menus():
            self.assertLess(time.monotonic(), deadline + 5, "the menu stayed open")
            time.sleep(0.05)
        self.s.execute("getSelection().removeAllRanges();")

    def test_reload_keys_do_nothing(self):
        self.f.open_page("settings")
        self.s.execute("window.__stillHere = true;")
        for key in ("F5", "ctrl+r", "ctrl+shift+r"):
            self.app.press(key)
        time.sleep(1)
        self.assertTrue(self.s.execute("return window.__stillHere === true;"))
        self.assertEqual(self.f.title(), "Settings")

    # ---- the keyboard in the page ----
    def test_help_dialog_escape_tab_and_focus_back(self):
        self.s.execute(_RECORD_FOCUS)
        self.s.execute("document.querySelector('.help-button').focus();")
        self.app.press("Return")
        self.s.wait_for("return document.activeElement?.closest('.help-modal') != null")
        count = self.s.execute("return document.querySelectorAll('.help-modal button').length;")
        self.s.execute("window.__focusTrail = [];")
        try:
            self.app.press(*["Tab"] * (count + 1))
            self.focus_trail(count + 1)
            self.app.press("shift+Tab")
            trail = self.focus_trail(count + 2)
            self.assertEqual(len(trail), count + 2, trail)
            self.assertTrue(self.active()["inDialog"])
            # Round the dialog: the Tab after the last control is the first again, Shift+Tab back.
            self.assertEqual(len({t["id"] for t in trail}), count, trail)
            self.assertEqual(trail[count]["id"], trail[0]["id"])
            self.assertEqual(trail[count + 1]["id"], trail[count - 1]["id"])
            self.assertTrue(all(t["ring"] for t in trail), trail)
        finally:
            self.app.press("Escape")
        self.s.wait_for("return document.querySelector('.help-modal') === null")
        self.assertIn("help-button", self.active()["cls"])

    def test_browser_confirmation_keyboard_and_the_switch(self):
        f = self.f
        f.open_page("browser")
        f.button("Scan Browser Data").click()
        f.wait_for_toast("Browser scan complete!")
        self.s.execute(_RECORD_FOCUS)
        self.s.execute("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Clean Browser Cache').focus();")
        self.app.press("Return")
        self.s.wait_for("return document.activeElement?.closest('.confirm-dialog') != null")
        self.s.execute("window.__focusTrail = [];")
        try:
            self.app.press("Tab", "Tab", "Tab")
            trail = self.focus_trail(3)
            self.assertEqual([t["what"] for t in trail], ["BUTTON Clean Now", "BUTTON Cancel", "BUTTON Clean Now"])
            self.assertTrue(all(t["ring"] for t in trail), trail)
        finally:
            self.app.press("Escape")
        self.s.wait_for("return document.querySelector('.confirm-dialog') === null")
        self.assertEqual(self.active()["text"], "Clean Browser Cache")
        self.assertTrue(os.path.exists(self.cache))

        # Browser Cleaning off: the page still scans, but cleans nothing.
        f.open_page("settings")
        self.assertTrue(f.browser_cleaning_switch())
        self.s.find(".setting-item .toggle-switch").click()
        self.s.wait_for("return document.querySelector('input[aria-label=\"Browser Cleaning\"]').checked === false")
        try:
            f.open_page("browser")
            self.assertIn("Browser cleaning is turned off in Settings.", self.s.find(".browser-page").text())
            f.button("Scan Browser Data").click()
            self.s.wait_for("return document.querySelector('.browser-status') !== null")
            clean = self.s.execute("const b = [...document.querySelectorAll('button')].find((b) =>"
                                   " b.textContent.trim() === 'Clean Browser Cache'); return b ? b.disabled : null;")
            self.assertIs(clean, True)
            self.assertIn("Browser cleaning is turned off in Settings.", self.s.find(".browser-page").text())
            self.desktop.screenshot("browser-cleaning-off.png")
        finally:
            f.open_page("settings")
            self.s.find(".setting-item .toggle-switch").click()
            self.s.wait_for("return document.querySelector('input[aria-label=\"Browser Cleaning\"]').checked === true")
        f.open_page("browser")
        self.assertNotIn("Browser cleaning is turned off", self.s.find(".browser-page").text())

    def test_tab_reaches_every_row_checkbox_and_button_with_a_ring(self):
        f = self.f
        pages = [("cleaner", "Scan System", "Scan complete!"), ("browser", "Scan Browser Data", "Browser scan complete!"),
                 ("performance", None, None)]
        for page_id, scan, toast in pages:
            with self.subTest(page=page_id):
                f.open_page(page_id)
                if scan:
                    f.button(scan).click()
                    f.wait_for_toast(toast)
                else:
                    self.s.wait_for("return document.querySelector('.perf-tab[data-tab=\"processes\"]') !== null", timeout=15)
                    self.s.find('.perf-tab[data-tab="processes"]').click()
                    self.s.wait_for("return document.querySelector('.process-table') !== null", timeout=15)
                time.sleep(0.5)
                self.s.execute(_RECORD_FOCUS)
                targets = self.s.execute("""
                    const els = [...document.querySelectorAll('.main-content button:not([disabled]), .main-content input[type="checkbox"]')]
                      .filter((el) => el.getClientRects().length > 0);
                    for (const el of els) if (!el.dataset.e2eId) el.dataset.e2eId = String(Math.random()).slice(2);
                    return els.map((el) => ({id: el.dataset.e2eId, what: el.tagName + ' ' + (el.getAttribute('aria-label') || el.textContent.trim().slice(0, 30))}));""")
                presses = self.s.execute("return document.querySelectorAll('button, input, [tabindex]').length;") + 3
                self.app.press(*["Tab"] * presses)
                trail = self.focus_trail()
                reached = {t["id"] for t in trail}
                self.assertEqual([t["what"] for t in targets if t["id"] not in reached], [])
                self.assertEqual([t["what"] for t in trail if not t["ring"]], [])


class KeysAndStartUp(unittest.TestCase):
    def test_ctrl_q_and_ctrl_w_close_the_window(self):
        with Desktop("desktop-keys") as desktop:
            for key in ("ctrl+q", "ctrl+w"):
                with self.subTest(key=key):
                    app = desktop.start_app()
                    FrameSession(desktop, app)
                    app.press(key)
                    deadline = time.monotonic() + 10
                    while app.running():
                        self.assertLess(time.monotonic(), deadline, f"{key} left the app running")
                        time.sleep(0.05)
                    try:
                        app.session.delete()
                    except (harness.wd.WebDriverError, OSError):
                        pass

    def frames_of_a_start(self, desktop, name):
        """Starts the app and takes screenshots from the moment its window shows until the page is
        ready; returns the app, the screenshot files and a point of the main area to look at."""
        started = {}
        thread = threading.Thread(target=lambda: started.setdefault("app", desktop.start_app()))
        thread.start()
        window = desktop.wait_for_window()
        frames = []
        while thread.is_alive() or len(frames) < 3:
            frames.append(desktop.screenshot(f"{name}-{len(frames)}.png"))
            if len(frames) > 40:
                break
        thread.join()
        app = started["app"]
        FrameSession(desktop, app)
        geometry = harness._run("xwininfo", "-id", str(window), env=desktop.env)
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", geometry).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", geometry).group(1))
        width, height = app.geometry()
        # In the main area, clear of the splash screen's white logo in the middle.
        return app, frames, (x + width * 3 // 4, y + height // 4)

    def assert_no_light_frame(self, desktop, app, frames, point, name):
        colours = [pixel(desktop, frame, *point) for frame in frames]
        self.assertEqual([c for c in colours if is_light(c)], [], colours)
        # And the page itself ends in the dark theme.
        self.assertTrue(app.session.execute("return document.documentElement.classList.contains('dark');"))
        with open(desktop.artifact(f"{name}-page.png"), "wb") as out:
            out.write(app.session.screenshot())

    def test_start_in_the_dark_theme_shows_no_light_frame(self):
        with Desktop("desktop-dark") as desktop:
            app = desktop.start_app()
            f = FrameSession(desktop, app)
            f.open_page("settings")
            f.button("Dark").click()
            kept = os.path.join(desktop.data_dir, "window-theme")
            deadline = time.monotonic() + 10
            while not (os.path.exists(kept) and "18,18,20" in open(kept).read()):
                self.assertLess(time.monotonic(), deadline, "the dark theme was not kept")
                time.sleep(0.05)
            app.close()

            app, frames, point = self.frames_of_a_start(desktop, "startup-dark")
            self.assert_no_light_frame(desktop, app, frames, point, "startup-dark")
            app.close()

    def test_first_start_follows_the_systems_dark_preference(self):
        with Desktop("desktop-system-dark") as desktop:
            desktop.driver.stop()
            desktop.env["GTK_THEME"] = "Adwaita:dark"
            desktop.driver = harness.wd.Driver(desktop.env, desktop.artifact("webdriver.log"))
            app, frames, point = self.frames_of_a_start(desktop, "startup-system-dark")
            self.assert_no_light_frame(desktop, app, frames, point, "startup-system-dark")
            app.close()


if __name__ == "__main__":
    unittest.main()
