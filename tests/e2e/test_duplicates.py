"""Duplicate Finder page on the real app: folders from "Add Folder" (the fixture home's Desktop and
Documents), a content scan, "Select Duplicates" on a group of three, deletion and the rescan."""

import os
import time
import unittest

import harness


class DuplicateFinder(harness.SharedAppRun):
    DESKTOP = "duplicates"

    @classmethod
    def prepare(cls):
        home = cls.desktop.home
        cls.desktop_dir = os.path.join(home, "Desktop")
        cls.documents_dir = os.path.join(home, "Documents")
        triple = bytes(range(256)) * 12  # 3072 bytes
        cls.kept = os.path.join(cls.desktop_dir, "photo.jpg")
        cls.copies = [os.path.join(cls.documents_dir, "photo.jpg"), os.path.join(cls.documents_dir, "old", "photo (copy).jpg")]
        for path in [cls.kept, *cls.copies]:
            harness.write_file(path, triple)
        cls.pair = [os.path.join(cls.desktop_dir, "notes.txt"), os.path.join(cls.documents_dir, "notes.txt")]
        for path in cls.pair:
            harness.write_file(path, b"meeting notes\n")
        harness.write_file(os.path.join(cls.documents_dir, "lookalike.txt"), b"meeting notez\n")  # same size, other content

    def button(self, text):
        return harness.enabled_button(self.s, text)

    def wait_for_toast(self, text, timeout=30):
        harness.wait_for_toast(self.s, text, timeout)

    def groups(self):
        return self.s.execute("""
            return [...document.querySelectorAll('.dup-group')].map((g) => ({
              info: g.querySelector('.dup-group-info').textContent,
              paths: [...g.querySelectorAll('.item-path')].map((p) => p.textContent)}));""")

    def test_add_two_folders_scan_select_a_group_of_three_delete_and_rescan(self):
        self.s.find('.sidebar [data-page="duplicates"]').click()
        self.s.wait_for("return document.querySelector('.duplicates-page .dup-config') !== null")
        self.button("Add Folder").click()
        self.s.wait_for("return document.querySelectorAll('.dup-folder').length === 1")
        self.button("Add Folder").click()
        self.s.wait_for("return document.querySelectorAll('.dup-folder').length === 2")
        folders = self.s.execute("return [...document.querySelectorAll('.dup-folder-path')].map((p) => p.textContent);")
        self.assertEqual(folders, [self.desktop_dir, self.documents_dir])
        active = self.s.execute("return document.querySelector('.dup-method.active strong').textContent;")
        self.assertEqual(active, "By Content (SHA-256)")

        self.button("Scan for Duplicates").click()
        self.wait_for_toast("Found 5 duplicates in 2 groups")
        # textContent: the card may still be fading in, and WebDriver reads no text of what is unseen.
        title = self.s.execute("return document.querySelector('.dup-results-head h3').textContent;")
        self.assertEqual(title, "Found 5 Duplicates in 2 Groups")
        groups = self.groups()
        self.assertEqual([g["info"] for g in groups], ["3 copies • 9.00 KB total", "2 copies • 28.00 Bytes total"])
        self.assertEqual(groups[0]["paths"][0], self.kept)
        self.assertEqual(sorted(groups[0]["paths"][1:]), sorted(self.copies))
        time.sleep(1)  # entry animations
        self.desktop.screenshot("duplicates-found.png")

        self.s.find(".dup-group .dup-select").click()
        self.button("Delete Selected (2)").click()
        self.wait_for_toast("Deleted 2 files and freed 6.00 KB")
        self.wait_for_toast("Found 2 duplicates in 1 groups")
        self.s.wait_for("return document.querySelectorAll('.dup-group').length === 1")
        self.assertEqual(self.groups(), [{"info": "2 copies • 28.00 Bytes total", "paths": self.pair}])
        self.assertTrue(os.path.exists(self.kept))
        for path in self.copies:
            self.assertFalse(os.path.exists(path), path)
        for path in self.pair:
            self.assertTrue(os.path.exists(path), path)
        time.sleep(1)
        self.desktop.screenshot("duplicates-after-delete.png")


if __name__ == "__main__":
    unittest.main()
