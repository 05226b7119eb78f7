"""Every page fits its window from the minimum size up. At 900x600, 1600x1000 and 2560x1440, on
every page of the sidebar (after the page's scan where it has one, and on each of its tabs), no
visible element's box leaves its card or the page's column, every sidebar entry is in view with the
shield group open, and a text cut short carries its whole text as its hover title. The help dialog
stays inside the window at the minimum size.

The checks know nothing of a page but its sidebar id: pages still to be built are measured as they
stand, and measured again with their scans once they land. Fixture files give the scans something
to list: long temporary file names, duplicate copies on the Desktop, a running "chrome"."""

import os
import shutil
import subprocess
import time
import unittest

import harness
from test_frame import PAGES, FrameSession

SIZES = [(900, 600), (1600, 1000)]

# What is done on a page before it is measured, in order; the page is measured after each step.
# A step names a button by its text or an element by a CSS selector; a step whose button or
# element is not there, or is disabled, is passed over (a page still to be built has none).
STEPS = {
    "dashboard": ["Scan Now"],
    "duplicates": ["Add Folder", "Add Folder", "Scan for Duplicates"],
    "diskanalyzer": ["Start Analysis"],
    "performance": [".perf-tab[data-tab='processes']", ".process-table thead input[type='checkbox']",
                    ".perf-tab[data-tab='startup']"],
    "cleaner": ["Scan System"],
    "browser": ["Scan Browser Data"],
    "uninstaller": ["List Installed Programs"],
    "logs": ["Add Sample Log", "Add Sample Log"],
}
# Scans that outlast the tour: started on the first visit, measured finished on the way back.
LONG_SCANS = {"dashboard"}
BUSY_TEXTS = ["Scanning...", "Analyzing...", "Cleaning...", "Deleting...", "Loading..."]

# Measurements hold still: no animation or transition inside the frame while boxes are read.
# The page's content policy carries nonces, so a <style> element added by script is ignored;
# a constructed style sheet is not.
_STILL = """
    const sheet = new CSSStyleSheet();
    sheet.replaceSync('.app *, .app *::before, .app *::after { animation: none !important; transition: none !important; }');
    window.__e2eStill = sheet;
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    const probe = document.querySelector('.app *');
    return probe !== null && getComputedStyle(probe).animationName === 'none';
"""
_MOVING = """
    document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => s !== window.__e2eStill);
"""

# A list of faults, each one line naming the element and where it goes.
_MEASURE = """
    const tol = 0.5;
    const faults = [];
    const name = (el) => {
      const cls = (el.getAttribute('class') || '').trim().split(/\\s+/).filter(Boolean).join('.');
      const text = (el.textContent || '').trim().replace(/\\s+/g, ' ').slice(0, 40);
      return `${el.tagName.toLowerCase()}${cls ? '.' + cls : ''} "${text}"`;
    };
    const shown = (el) => {
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) return false;
      const st = getComputedStyle(el);
      return st.visibility !== 'hidden' && st.display !== 'none';
    };
    const fixed = (el) => {
      for (let e = el; e; e = e.parentElement) if (getComputedStyle(e).position === 'fixed') return true;
      return false;
    };
    const scrolls = (el) => {
      const st = getComputedStyle(el);
      return /auto|scroll/.test(st.overflowX) || /auto|scroll/.test(st.overflowY);
    };
    const past = (r, box) => {
      const sides = [];
      if (r.left < box.left - tol) sides.push(`left by ${(box.left - r.left).toFixed(1)}`);
      if (r.right > box.right + tol) sides.push(`right by ${(r.right - box.right).toFixed(1)}`);
      if (r.top < box.top - tol) sides.push(`top by ${(box.top - r.top).toFixed(1)}`);
      if (r.bottom > box.bottom + tol) sides.push(`bottom by ${(r.bottom - box.bottom).toFixed(1)}`);
      return sides.join(', ');
    };

    // The page's column: the main area without its scroll bar.
    const main = document.querySelector('.main-content');
    const mr = main.getBoundingClientRect();
    const column = {left: mr.left, right: mr.left + main.clientWidth, top: -Infinity, bottom: Infinity};
    const page = main.querySelector('.page');
    if (!page) return ['no page shown'];
    for (const el of [page, ...page.querySelectorAll('*')]) {
      if (!shown(el) || fixed(el)) continue;
      const r = el.getBoundingClientRect();
      const out = past(r, column);
      if (out) { faults.push(`${name(el)} leaves the page column (${out})`); continue; }
      // The nearest card holds the element, unless a scrolling box between them does.
      let card = null;
      for (let e = el.parentElement; e && e !== main; e = e.parentElement) {
        if (scrolls(e)) break;
        if (e.classList.contains('card')) { card = e; break; }
      }
      if (!card) continue;
      const outOfCard = past(r, card.getBoundingClientRect());
      if (outOfCard) faults.push(`${name(el)} leaves its card ${name(card)} (${outOfCard})`);
    }

    // A text cut short shows its whole text on hover.
    for (const el of document.querySelectorAll('.app *')) {
      if (!shown(el) || getComputedStyle(el).textOverflow !== 'ellipsis') continue;
      if (el.scrollWidth <= el.clientWidth) continue;
      const text = el.textContent.trim();
      const hover = el.closest('[title]');
      if (!hover || hover.getAttribute('title') !== text) faults.push(`${name(el)} is cut without a hover title`);
    }

    // Every sidebar entry and the footer are in view.
    const nav = document.querySelector('.sidebar-nav').getBoundingClientRect();
    for (const item of document.querySelectorAll('.sidebar [data-page]')) {
      if (!shown(item)) continue;
      const out = past(item.getBoundingClientRect(), nav);
      if (out) faults.push(`sidebar entry ${name(item)} is out of view (${out})`);
    }
    const footer = document.querySelector('.sidebar-footer').getBoundingClientRect();
    if (footer.bottom > innerHeight + tol) faults.push('the sidebar footer is out of view');
    if (document.documentElement.scrollWidth > innerWidth) faults.push('the window scrolls sideways');
    return faults;
"""


# The same for an open dialog: it stays in the window, and what it holds stays inside it (it may
# scroll up and down).
_MEASURE_DIALOG = """
    const tol = 0.5;
    const faults = [];
    const name = (el) => `${el.tagName.toLowerCase()}.${(el.getAttribute('class') || '').trim().split(/\\s+/).join('.')} "${(el.textContent || '').trim().slice(0, 40)}"`;
    for (const dialog of document.querySelectorAll('[role="dialog"]')) {
      const d = dialog.getBoundingClientRect();
      if (d.left < -tol || d.top < -tol || d.right > innerWidth + tol || d.bottom > innerHeight + tol) {
        faults.push(`${name(dialog)} leaves the window`);
      }
      for (const el of dialog.querySelectorAll('*')) {
        const r = el.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        if (r.left < d.left - tol || r.right > d.right + tol) faults.push(`${name(el)} leaves its dialog sideways`);
      }
    }
    return faults;
"""


setUpModule = harness.private_tmp_module
tearDownModule = harness.release_private_tmp


class FitFromTheMinimumUp(harness.SharedAppRun):
    DESKTOP = "fit"
    SCREEN = "2640x1520x24"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.f = FrameSession(cls.desktop, cls.app)

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.chrome.kill()
            cls.chrome.wait()

    @classmethod
    def prepare(cls):
        home, tmp = cls.desktop.home, cls.desktop.env["TMPDIR"]
        long = "a-temporary-file-with-a-rather-long-name-that-no-column-can-hold-in-full"
        for i in range(12):
            harness.write_file(os.path.join(tmp, f"{long}-{i}.tmp"), b"x" * (1000 + i))
        harness.write_file(os.path.join(tmp, "folder-with-a-long-name-as-well", f"{long}.log"), b"y" * 5000)
        for folder in ("Desktop", "Documents"):
            for i in range(3):
                harness.write_file(os.path.join(home, folder, f"copy-{i}", "the-same-picture-under-a-long-name.jpg"),
                                   b"z" * 4096)
            harness.write_file(os.path.join(home, folder, "notes.txt"), b"notes")
        cache = os.path.join(home, ".cache", "google-chrome", "Default", "Cache", "Cache_Data", "f_000001")
        harness.write_file(cache, b"c" * 2048)
        fake = os.path.join(cls.desktop.root, "bin", "chrome")
        os.makedirs(os.path.dirname(fake))
        shutil.copy("/bin/sleep", fake)
        cls.chrome = subprocess.Popen([fake, "600"])

    def open_page(self, page_id):
        # As a user would, scroll the entry into view first: an entry out of view is a fault that
        # the measurement reports.
        self.f.s.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'nearest'});",
                         f'.sidebar [data-page="{page_id}"]')
        self.f.open_page(page_id)

    # ---- steps ----
    def do_step(self, step):
        """Clicks the step's element as a user would; False when it is not there or is disabled."""
        if step[0] in ".#[":
            found = self.f.s.element("const el = document.querySelector(arguments[0]);"
                                     "return el && !el.disabled ? el : null;", step)
        else:
            found = self.f.s.element("return [...document.querySelectorAll('.main-content button')]"
                                     ".find((b) => b.textContent.trim() === arguments[0] && !b.disabled) || null;", step)
        if found is None:
            return False
        found.click()
        return True

    def wait_until_idle(self, timeout=30):
        self.f.s.wait_for("""
            const busy = [...document.querySelectorAll('.main-content button')]
              .some((b) => arguments[0].some((t) => b.textContent.includes(t)));
            return !busy && !document.querySelector('.main-content .monitor-loading');""", BUSY_TEXTS, timeout=timeout)

    def measure(self, label):
        env = self.desktop.env
        # The pointer rests on the sidebar's header, where no hover effect moves anything.
        subprocess.run(["xdotool", "mousemove", "--window", str(self.f.app.window), "140", "20"], env=env, check=True)
        s = self.f.s
        self.assertTrue(s.execute(_STILL), "animations were not stopped")
        try:
            faults = s.execute(_MEASURE)
        finally:
            s.execute(_MOVING)
        if faults:
            self.desktop.screenshot(f"{label}-faults.png")
        return [f"{label}: {fault}" for fault in faults]

    def tour(self, width, height):
        self.f.app.set_inner_size(width, height)
        size = f"{width}x{height}"
        faults = []
        long_scans = []
        # The shield group stays open, so its children count among the entries that must show.
        if not self.f.group_state()["open"]:
            self.f.s.find(".nav-chevron").click()
        for page_id, _ in PAGES:
            self.open_page(page_id)
            self.wait_until_idle()
            faults += self.measure(f"{size}-{page_id}")
            for n, step in enumerate(STEPS.get(page_id, [])):
                if not self.do_step(step):
                    continue
                time.sleep(0.3)
                if page_id in LONG_SCANS:
                    faults += self.measure(f"{size}-{page_id}-running")
                    long_scans.append(page_id)
                    continue
                self.wait_until_idle()
                time.sleep(0.3)
                faults += self.measure(f"{size}-{page_id}-{n + 1}")
            self.desktop.screenshot(f"{size}-{page_id}.png")
        for page_id in long_scans:
            self.open_page(page_id)
            self.wait_until_idle(timeout=150)
            faults += self.measure(f"{size}-{page_id}-done")
        return faults

    def test_1_every_page_fits_900x600(self):
        faults = self.tour(900, 600)
        self.assertEqual(faults, [], "\n".join(faults))

    def test_2_every_page_fits_1600x1000(self):
        faults = self.tour(1600, 1000)
        self.assertEqual(faults, [], "\n".join(faults))

    def test_3_every_page_fits_2560x1440(self):
        faults = self.tour(2560, 1440)
        self.assertEqual(faults, [], "\n".join(faults))

    def test_4_help_fits_900x600(self):
        s = self.f.s
        self.f.app.set_inner_size(900, 600)
        s.find(".help-button").click()
        s.wait_for("return document.querySelector('.help-modal') !== null")
        faults = []
        try:
            for view in (None, "Documentation", "Back", "Get Support"):
                if view:
                    s.element("return [...document.querySelectorAll('.help-modal button')]"
                              ".find((b) => b.textContent.trim().startsWith(arguments[0]));", view).click()
                time.sleep(0.5)
                self.assertTrue(s.execute(_STILL), "animations were not stopped")
                try:
                    faults += [f"help {view or 'main'}: {fault}" for fault in s.execute(_MEASURE_DIALOG)]
                finally:
                    s.execute(_MOVING)
            self.desktop.screenshot("900x600-help.png")
        finally:
            s.execute("document.querySelector('.modal-backdrop').click();")
        self.assertEqual(faults, [], "\n".join(faults))


if __name__ == "__main__":
    unittest.main()
