"""System Cleaner and Browser Cleaner pages on the real app, with fixture temporary and cache
folders. The module mounts an empty /tmp of its own first (run.sh gives it a private mount
namespace), so "Select All" can only ever reach files this test made."""

import glob
import os
import shutil
import subprocess
import time
import unittest

import harness


setUpModule = harness.private_tmp_module
tearDownModule = harness.release_private_tmp


class CleanerPages(harness.SharedAppRun):
    DESKTOP = "cleaner"

    @classmethod
    def prepare(cls):
        # Xvfb's lock file is a file of this user in the shared /tmp: hand it to nobody, so the
        # scan lists exactly the fixture files.
        for lock in glob.glob("/tmp/.X*-lock"):
            os.chown(lock, 65534, 65534)
        tmp = cls.desktop.env["TMPDIR"]
        cls.listed = []
        for i in range(8):
            cls.listed.append(os.path.join(tmp, f"file{i}.tmp"))
        for i in range(6):
            cls.listed.append(os.path.join(tmp, "sub", f"inner{i}.log"))
        for path in cls.listed:
            harness.write_file(path, b"x" * 1000)
        cls.kept = [os.path.join(tmp, "sub", "deeper", "too-deep.tmp"), os.path.join(tmp, ".git", "index")]
        for path in cls.kept:
            harness.write_file(path, b"x" * 10)

    def open_page(self, page_id):
        harness.open_page(self.s, page_id)

    def button(self, text):
        return harness.enabled_button(self.s, text)

    def screenshot(self, name):
        time.sleep(1)  # let the entry animations finish
        self.desktop.screenshot(name)

    def wait_for_toast(self, text, timeout=20):
        harness.wait_for_toast(self.s, text, timeout)

    def test_1_scan_select_all_and_clean_deletes_exactly_the_listed_files(self):
        self.open_page("cleaner")
        self.button("Scan System").click()
        self.wait_for_toast("Scan complete!")
        rows = self.s.execute("return [...document.querySelectorAll('.item-row .item-path')].map((p) => p.textContent);")
        self.assertEqual(len(rows), 10)
        self.assertTrue(set(rows) <= set(self.listed), rows)
        header = self.s.execute("return document.querySelector('.category-header').textContent;")
        self.assertIn("Temporary Files", header)
        self.assertIn("14 items • 13.67 KB", header)
        self.assertEqual(self.s.find(".more-items").text(), "+ 4 more items")
        self.screenshot("cleaner-scanned.png")

        self.button("Select All").click()
        self.button("Clean Selected (14)").click()
        self.wait_for_toast("Cleaned 14 items, freed 13.67 KB")
        for path in self.listed:
            self.assertFalse(os.path.exists(path), path)
        for path in self.kept:
            self.assertTrue(os.path.exists(path), path)
        # The follow-up scan finds nothing left.
        self.s.wait_for("return (document.querySelector('.category-header') || {}).textContent?.includes('0 items • 0 Bytes');")

    def test_2_running_browser_is_refused_and_cleaned_after_it_stops(self):
        cache = os.path.join(self.desktop.home, ".cache", "google-chrome", "Default")
        harness.write_file(os.path.join(cache, "Cache", "Cache_Data", "f_000001"), b"x" * 1000)
        harness.write_file(os.path.join(cache, "Code Cache", "js", "index"), b"x" * 200)
        gpu_cache = os.path.join(self.desktop.home, ".config", "google-chrome", "Default", "GPUCache")
        harness.write_file(os.path.join(gpu_cache, "data_0"), b"x" * 30)
        fake = os.path.join(self.desktop.root, "bin", "chrome")
        os.makedirs(os.path.dirname(fake))
        shutil.copy("/bin/sleep", fake)
        chrome = subprocess.Popen([fake, "600"])
        try:
            self.open_page("browser")
            self.button("Scan Browser Data").click()
            self.wait_for_toast("Browser scan complete!")
            statuses = self.s.execute(
                "return [...document.querySelectorAll('.browser-row')].map((r) =>"
                " [r.querySelector('.browser-name').textContent, r.querySelector('.status-badge').textContent]);")
            self.assertEqual(statuses, [["Google Chrome", "🔴 Running"], ["Microsoft Edge", "✅ Ready"],
                                        ["Mozilla Firefox", "✅ Ready"]])
            self.button("Clean Browser Cache").click()
            self.wait_for_toast("Please close: Google Chrome")
            self.screenshot("browser-running.png")
            self.assertTrue(os.path.exists(os.path.join(cache, "Cache", "Cache_Data", "f_000001")))
        finally:
            chrome.kill()
            chrome.wait()

        self.button("Scan Browser Data").click()
        self.s.wait_for("return document.querySelectorAll('.status-badge.ready').length === 3;")
        self.button("Clean Browser Cache").click()
        self.screenshot("browser-confirm.png")
        self.button("Clean Now").click()
        self.wait_for_toast("Cleaned browser cache, freed 1.20 KB")
        for folder in (os.path.join(cache, "Cache"), os.path.join(cache, "Code Cache"),
                       os.path.join(self.desktop.home, ".config", "google-chrome", "Default", "GPUCache")):
            self.assertEqual(os.listdir(folder), [], folder)

    def test_3_with_no_browser_ticked_cleaning_cannot_be_pressed(self):
        home = self.desktop.home
        cached = [os.path.join(home, ".cache", "google-chrome", "Default", "Cache", "Cache_Data", "f_000002"),
                  os.path.join(home, ".cache", "google-chrome", "Default", "Code Cache", "js", "index"),
                  os.path.join(home, ".config", "google-chrome", "Default", "GPUCache", "data_1")]
        for path in cached:
            harness.write_file(path, b"x" * 100)
        # Leaving the page and coming back starts it afresh: no scan, every browser ticked.
        self.open_page("cleaner")
        self.open_page("browser")
        self.button("Scan Browser Data").click()
        self.s.wait_for("return document.querySelector('.browser-status') !== null")
        clean = self.button("Clean Browser Cache")
        for box in self.s.find_all(".browser-option input"):
            self.app.click_at(box)
        self.s.wait_for("return document.querySelector('.browser-option.selected') === null")
        self.assertIs(self.s.execute("return arguments[0].disabled;", clean), True)

        # Press it with the real pointer anyway. Ticking Chrome again afterwards goes through the
        # same queue of pointer events, so once it shows, the press has been handled.
        point = self.s.execute("""
            const b = arguments[0], r = b.getBoundingClientRect();
            const x = r.left + r.width / 2, y = r.top + r.height / 2;
            return document.elementFromPoint(x, y)?.closest('button') === b ? [x, y] : null;""", clean)
        self.assertIsNotNone(point, "something covers the button")
        x, y = point
        harness._run("xdotool", "mousemove", "--window", str(self.app.window), str(round(x)), str(round(y)),
                     "click", "1", env=self.desktop.env)
        chrome = self.s.element("return [...document.querySelectorAll('.browser-option')]"
                                ".find((o) => o.textContent.includes('Google Chrome')).querySelector('input');")
        self.app.click_at(chrome)
        self.s.wait_for("return document.querySelectorAll('.browser-option.selected').length === 1")
        self.assertIsNone(self.s.execute("return document.querySelector('.confirm-dialog');"))
        for path in cached:
            self.assertTrue(os.path.exists(path), path)


if __name__ == "__main__":
    unittest.main()
