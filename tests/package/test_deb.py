"""The Debian package as a user receives it: its control fields, its dependencies against the
shared libraries the program really loads, and the files it installs, unpacked with dpkg -x into
a folder of the test's own (never into this machine's root).

TAVRINHOLM_PACKAGE_DIR names the folder holding the one .deb (tests/package/tests.cmake)."""

import glob
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import tempfile
import unittest

PACKAGE_DIR = os.environ.get("TAVRINHOLM_PACKAGE_DIR", "")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
EMOJI_FONT = "fonts-noto-color-emoji"


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def the_package():
    debs = glob.glob(os.path.join(PACKAGE_DIR, "*.deb"))
    if len(debs) != 1:
        raise AssertionError(f"expected one .deb in {PACKAGE_DIR!r}, found {debs}")
    return debs[0]


def parse_depends(field):
    """{package: version constraint or ''} of a Depends field (no alternatives are expected)."""
    out = {}
    for item in field.split(","):
        m = re.fullmatch(r"\s*([a-z0-9][a-z0-9.+-]+)\s*(?:\(([^)]*)\))?\s*", item)
        if not m:
            raise AssertionError(f"unexpected Depends entry {item!r}")
        out[m.group(1)] = m.group(2) or ""
    return out


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def owner_of(soname):
    """The installed Debian package that ships the library the loader finds for `soname`."""
    for line in run("ldconfig", "-p").splitlines():
        m = re.match(r"\s*(\S+) \(libc6,x86-64[^)]*\) => (\S+)", line)
        if m and m.group(1) == soname:
            path = m.group(2)
            break
    else:
        raise AssertionError(f"the loader does not know {soname}")
    for candidate in (path, os.path.realpath(path)):
        # /lib is a link to /usr/lib on Debian 12: dpkg knows the path as the package wrote it.
        for spelling in {candidate, re.sub(r"^/usr/lib/", "/lib/", candidate), re.sub(r"^/lib/", "/usr/lib/", candidate)}:
            result = subprocess.run(["dpkg", "-S", spelling], capture_output=True, text=True)
            if result.returncode == 0:
                return result.stdout.split(":")[0]
    raise AssertionError(f"no package owns {path}")


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = the_package()
        cls.root = tempfile.mkdtemp(prefix="tavrinholm-deb-")
        run("dpkg-deb", "-x", cls.deb, cls.root)
        cls.program = os.path.join(cls.root, "usr", "bin", "tavrinholm")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).strip()

    def test_control_fields_follow_the_configuration(self):
        with open(os.path.join(SOURCE, "config", "app.json"), encoding="utf-8") as f:
            package = json.load(f)["package"]
        self.assertEqual(self.field("Package"), package["packageName"])
        self.assertEqual(self.field("Version"), package["version"])
        self.assertEqual(self.field("Architecture"), run("dpkg", "--print-architecture").strip())
        self.assertEqual(self.field("Description").splitlines()[0], package["description"])
        self.assertRegex(self.field("Maintainer"), r"^" + re.escape(package["authors"]) + r" <[^@>\s]+@[^@>\s]+>$")
        self.assertEqual(self.field("Section"), "utils")
        self.assertEqual(os.path.basename(self.deb), f"{package['packageName']}_{package['version']}_"
                                                     f"{self.field('Architecture')}.deb")

    def test_dependencies_are_the_program_libraries_and_the_emoji_font(self):
        depends = parse_depends(self.field("Depends"))
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run("readelf", "-d", self.program))
        self.assertIn("libwebkit2gtk-4.1.so.0", needed)
        owners = {owner_of(soname) for soname in needed}
        # Exactly the owners of the libraries the program loads, plus the font no library asks
        # for: no development package, nothing left over from an older build.
        self.assertEqual(set(depends) - {EMOJI_FONT}, owners)
        self.assertIn(EMOJI_FONT, depends)
        for name in ("libc6", "libstdc++6", "libwebkit2gtk-4.1-0"):
            self.assertRegex(depends[name], r"^>= \S+$", name)

    def test_files_modes_and_owners(self):
        found = set()
        for folder, _, files in os.walk(self.root):
            for name in files:
                found.add(os.path.relpath(os.path.join(folder, name), self.root))
        icons = {f"usr/share/icons/hicolor/{n}x{n}/apps/tavrinholm.png" for n in ICON_SIZES}
        self.assertEqual(found, {"usr/bin/tavrinholm", "usr/share/applications/tavrinholm.desktop",
                                 "usr/share/icons/hicolor/scalable/apps/tavrinholm.svg"} | icons)
        for path in found:
            mode = stat.S_IMODE(os.stat(os.path.join(self.root, path)).st_mode)
            self.assertEqual(oct(mode), oct(0o755 if path == "usr/bin/tavrinholm" else 0o644), path)
        for n in ICON_SIZES:
            self.assertEqual(png_size(os.path.join(self.root, f"usr/share/icons/hicolor/{n}x{n}/apps/tavrinholm.png")),
                             (n, n))
        # Every entry of the archive belongs to root, however the build folder is owned.
        listing = run("dpkg-deb", "-c", self.deb).splitlines()
        self.assertTrue(listing)
        for line in listing:
            self.assertEqual(line.split()[1], "root/root", line)
        # Shipped without symbols or debug sections.
        sections = run("readelf", "-S", "-W", self.program)
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".debug_info", sections)

    def test_desktop_entry_is_valid_and_names_the_program(self):
        entry = os.path.join(self.root, "usr/share/applications/tavrinholm.desktop")
        # Hints count too: a second main category lists the program twice in some menus.
        result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        with open(entry, encoding="utf-8") as f:
            keys = dict(line.strip().split("=", 1) for line in f if "=" in line)
        self.assertEqual(keys["Exec"], "tavrinholm")
        self.assertEqual(keys["Icon"], "tavrinholm")
        self.assertEqual(keys["StartupWMClass"], "tavrinholm")


if __name__ == "__main__":
    unittest.main()
