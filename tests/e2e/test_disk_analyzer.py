"""Disk Analyzer page on the real app: pick a fixture folder from Quick Access, start the
analysis, read the tiles and the three result views."""

import os
import time
import unittest

import harness


class DiskAnalyzerPage(harness.SharedAppRun):
    DESKTOP = "disk"

    @classmethod
    def prepare(cls):
        docs = os.path.join(cls.desktop.home, "Documents")
        cls.docs = docs
        harness.write_file(os.path.join(docs, "photos", "a.png"), b"x" * 3000)
        harness.write_file(os.path.join(docs, "photos", "b.jpg"), b"x" * 1000)
        harness.write_file(os.path.join(docs, "code", "main.c"), b"x" * 500)
        harness.write_file(os.path.join(docs, "code", "node_modules", "x", "index.js"), b"x" * 200)
        harness.write_file(os.path.join(docs, "notes.txt"), b"x" * 100)
        harness.write_file(os.path.join(docs, ".gitignore"), b"x" * 10)
        for i in range(1200):
            harness.write_file(os.path.join(docs, "many", f"empty{i:04d}"), b"")

    def shoot(self, name):
        self.s.execute("document.querySelector('.disk-results').scrollIntoView();")
        time.sleep(1)  # let the rows and bars finish entering
        self.desktop.screenshot(name)

    def texts(self, css):
        return self.s.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);", css)

    def test_pick_a_folder_analyse_it_and_read_tiles_and_views(self):
        self.s.find('button.nav-item[data-page="diskanalyzer"]').click()
        # The first common folder, Desktop, is chosen at once.
        self.s.wait_for("return document.querySelector('.location-btn.selected') !== null;")
        self.assertEqual(self.texts(".location-btn.selected .location-name"), ["Desktop"])
        self.assertEqual(self.texts(".location-group h3")[-1], "Quick Access")

        harness.enabled_button(self.s, "📄Documents").click()
        self.assertEqual(self.texts(".selected-path")[0], self.docs)
        harness.enabled_button(self.s, "Start Analysis").click()
        expected_toast = "Analysis complete! Found 1,206 files in 5 folders"
        grouped = self.s.execute("return (1206).toLocaleString();")
        expected_toast = expected_toast.replace("1,206", grouped)
        harness.wait_for_toast(self.s, expected_toast, timeout=20)
        self.assertEqual(self.texts(".tile-value"), ["4.70 KB", grouped, "5"])

        rows = self.s.execute(
            "return [...document.querySelectorAll('.category-row')].map((r) => ["
            " r.querySelector('.category-name').textContent, r.querySelector('.category-count').textContent,"
            " r.querySelector('.category-percent').textContent, r.querySelector('.category-size').textContent]);")
        self.assertEqual(rows, [["Images", "2 files", "83.2%", "3.91 KB"],
                                ["Code", "2 files", "14.6%", "700.00 Bytes"],
                                ["Documents", "1 files", "2.1%", "100.00 Bytes"],
                                ["other", "1201 files", "0.2%", "10.00 Bytes"]])
        self.shoot("disk-by-type.png")

        harness.enabled_button(self.s, "Largest Files").click()
        self.assertEqual(self.texts(".result-row .result-name")[:6],
                         ["a.png", "b.jpg", "main.c", "index.js", "notes.txt", ".gitignore"])
        self.assertEqual(self.texts(".result-row .result-path")[0], os.path.join(self.docs, "photos", "a.png"))
        self.assertEqual(self.texts(".result-row .result-category")[:4], ["Images", "Images", "Code", "Code"])
        self.shoot("disk-largest-files.png")

        harness.enabled_button(self.s, "Largest Folders").click()
        self.assertEqual(self.texts(".result-row .result-name"), ["photos", "code"])
        self.assertEqual(self.texts(".result-row .result-stats"), ["2 files", "2 files"])
        self.assertEqual(self.texts(".result-row .result-size"), ["3.91 KB", "700.00 Bytes"])
        self.shoot("disk-largest-folders.png")


if __name__ == "__main__":
    unittest.main()
