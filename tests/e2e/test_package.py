"""The program as the Debian package installs it, started once on the real window. The package
(built by the CTest fixture of tests/package, folder named by TAVRINHOLM_PACKAGE_DIR) is unpacked
with dpkg -x into the desktop's throw-away folder, never into this machine's root."""

import glob
import os
import subprocess
import unittest

import harness

PACKAGE_DIR = os.environ.get("TAVRINHOLM_PACKAGE_DIR")


class InstalledProgram(unittest.TestCase):
    def test_installed_program_opens_its_window_and_answers(self):
        if not PACKAGE_DIR:
            self.skipTest("no package: run through CTest, which builds it first")
        debs = glob.glob(os.path.join(PACKAGE_DIR, "*.deb"))
        self.assertEqual(len(debs), 1, debs)
        with harness.Desktop("package") as desktop:
            root = os.path.join(desktop.root, "installed")
            subprocess.run(["dpkg-deb", "-x", debs[0], root], check=True)
            program = os.path.join(root, "usr", "bin", "tavrinholm")
            app = desktop.start_app(binary=program)
            try:
                self.assertEqual(os.readlink(f"/proc/{app.pid}/exe"), program)
                self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", app.xprop("_NET_WM_STATE"))
                settings = app.invoke("get_settings")
                self.assertEqual(set(settings), {"dryRun", "browserCleaning", "testMode", "safeMode", "customFolders"})
                app.session.wait_for("return document.querySelector('.sidebar .nav-item.active') !== null"
                                     " && getComputedStyle(document.getElementById('splash-screen')).opacity === '0'",
                                     timeout=10)
                desktop.screenshot("installed-window.png")
            finally:
                app.close()
