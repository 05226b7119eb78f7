"""The window reads as an application: on every page, select-all (Ctrl+A on the keyboard) takes no
text of the chrome (sidebar, headers, buttons, labels, badges, the faded splash screen), while what
a user may copy (a path, a process name, a log entry, a figure) is still selected. Pages with a
scan are measured with its results on show."""

import os
import time
import unittest

import harness
from test_frame import PAGES, FrameSession

setUpModule = harness.private_tmp_module
tearDownModule = harness.release_private_tmp

# What is clicked on a page before select-all, in order (a CSS selector, a button's text, or a CSS
# selector with a text the element holds), and an element whose text must be part of the selection
# afterwards (None: the page shows nothing to copy).
CASES = {
    "dashboard": ([], ".monitor-metric-detail"),
    "shieldsecurity": ([], ".np-stat-value"),
    "healthcheck": ([], ".system-info-value"),
    "performance": ([".perf-tab[data-tab='processes']"], ".process-name"),
    "cleaner": (["Scan System"], ".item-path"),
    "browser": (["Scan Browser Data"], ".browser-cache strong"),
    "duplicates": (["Add Folder", "Add Folder", "Scan for Duplicates"], ".dup-file .item-path"),
    "diskanalyzer": ([(".location-btn", "Desktop"), "Start Analysis"], ".category-size"),
    "logs": (["Add Sample Log"], ".log-details"),
}

# The chrome: every line of these elements' rendered text must stay out of the selection.
CHROME = """
    const selectors = ['.sidebar', '#splash-screen', '.page-title', '.page-subtitle', 'button', '.card-title',
      '.status-badge', '.log-status', '.dup-original-badge', '[class*="label"]', 'th', '.scan-check',
      '.system-monitor-title', '.security-overview-title', '.security-feature-title', '.np-title', '.empty-state'];
    const lines = new Set();
    for (const el of document.querySelectorAll(selectors.join(', '))) {
      for (const line of (el.innerText || el.textContent).split('\\n')) {
        if (line.trim()) lines.add(line.trim());
      }
    }
    return [...lines];
"""


class SelectAll(harness.SharedAppRun):
    DESKTOP = "selection"

    @classmethod
    def prepare(cls):
        home, tmp = cls.desktop.home, cls.desktop.env["TMPDIR"]
        harness.write_file(os.path.join(tmp, "a-temporary-file.tmp"), b"t" * 2000)
        for folder in ("Desktop", "Documents"):
            harness.write_file(os.path.join(home, folder, "the-same-picture.jpg"), b"p" * 4096)
        harness.write_file(os.path.join(home, ".cache", "google-chrome", "Default", "Cache", "data_1"), b"c" * 2048)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.f = FrameSession(cls.desktop, cls.app)

    def do(self, step):
        s = self.s
        if isinstance(step, tuple) or step[0] in ".#[":
            css, text = step if isinstance(step, tuple) else (step, "")
            found = s.wait_for("return [...document.querySelectorAll(arguments[0])]"
                               ".find((e) => e.textContent.includes(arguments[1])) || null;", css, text, timeout=30)
            time.sleep(0.5)  # the element's entrance
            harness.wd.Element(s, found[harness.wd.ELEMENT_KEY]).click()
        else:
            harness.enabled_button(s, step).click()
        # Whatever the step started (a scan, an analysis) is over before the next one.
        s.wait_for("return ![...document.querySelectorAll('.main-content button')]"
                   ".some((b) => /Scanning|Analyzing|Loading/.test(b.textContent));", timeout=60)

    def test_select_all_takes_no_chrome_on_any_page(self):
        for page_id, _ in PAGES:
            with self.subTest(page=page_id):
                self.f.open_page(page_id)
                steps, copyable = CASES.get(page_id, ([], None))
                for step in steps:
                    self.do(step)
                sample = None
                if copyable:
                    sample = self.s.wait_for("const el = document.querySelector(arguments[0]);"
                                             "return el && el.textContent.trim() ? el.textContent.trim() : null;",
                                             copyable, timeout=30)
                time.sleep(0.5)  # entrance animations
                self.s.execute("getSelection().removeAllRanges();")
                self.app.press("ctrl+a")
                time.sleep(0.3)
                selected = self.s.execute("return getSelection().toString();")
                lines = {line.strip() for line in selected.split("\n")}
                chrome = self.s.execute(CHROME)
                self.assertGreater(len(chrome), 20)
                self.assertEqual(sorted(lines.intersection(chrome)), [], selected)
                if sample:
                    self.assertIn(sample, selected)
                self.desktop.screenshot(f"select-all-{page_id}.png")
        self.s.execute("getSelection().removeAllRanges();")

    def test_a_path_can_be_selected_by_dragging_a_label_cannot(self):
        self.f.open_page("duplicates")
        self.do("Add Folder")
        path = self.s.wait_for("return document.querySelector('.dup-folder-path')?.textContent || null;")
        self.assertEqual(self.drag_across(".dup-folder-path"), path)
        self.assertEqual(self.drag_across(".dup-label"), "")
        self.assertEqual(self.drag_across('.sidebar [data-page="cleaner"] .nav-label'), "")

    def drag_across(self, css):
        """Presses the mouse at the left end of the element's text, drags to its right end and
        returns what that selected."""
        self.s.execute("getSelection().removeAllRanges();")
        box = self.s.execute("""
            const r = document.querySelector(arguments[0]).getBoundingClientRect();
            return [Math.round(r.left + 2), Math.round(r.top + r.height / 2), Math.round(r.right - 2)];""", css)
        env = self.desktop.env
        window = str(self.app.window)
        harness._run("xdotool", "mousemove", "--window", window, str(box[0]), str(box[1]), "mousedown", "1", env=env)
        for x in range(box[0], box[2] + 1, max(1, (box[2] - box[0]) // 8)):
            harness._run("xdotool", "mousemove", "--window", window, str(x), str(box[1]), env=env)
        harness._run("xdotool", "mousemove", "--window", window, str(box[2]), str(box[1]), "mouseup", "1", env=env)
        time.sleep(0.2)
        return self.s.execute("return getSelection().toString();").strip()


if __name__ == "__main__":
    unittest.main()
