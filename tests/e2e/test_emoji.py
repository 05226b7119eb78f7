"""Emoji on the real window. Every emoji that the front end's sources hold paints in the colour
emoji font's own colours through the pages' font stack (without that font they paint as
monochrome "no glyph" boxes or outlines), and those of the help dialog show coloured on screen."""

import pathlib
import subprocess

import harness

SOURCES = pathlib.Path(__file__).resolve().parents[2] / "frontend" / "src"

# Emoji as the pages hold them: a pictograph that shows as emoji by default, or any pictograph
# asked for as emoji with U+FE0F. Digits, (c) and the like stay text.
FIND_EMOJI = r"/\p{Extended_Pictographic}\uFE0F|\p{Emoji_Presentation}/gu"

# Draws each text with the body's font stack in black and again in blue and compares the two. A
# colour glyph keeps its own colours whatever the fill; a glyph in one colour, or the box drawn
# for a missing glyph, takes the fill. Answers per text: whether it painted, and whether in colour.
PAINTS_IN_COLOUR = """
    const [texts, size] = arguments;
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = size * 2;
    const ctx = canvas.getContext('2d', {willReadFrequently: true});
    ctx.font = `${size}px ${getComputedStyle(document.body).fontFamily}`;
    ctx.textBaseline = 'middle';
    const paint = (fill, text) => {
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.fillStyle = fill;
      ctx.fillText(text, size / 4, size);
      return ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    };
    const out = {};
    for (const text of texts) {
      const black = paint('#000', text), blue = paint('#00f', text);
      let painted = 0, same = 0;
      for (let i = 0; i < black.length; i += 4) {
        if (black[i + 3] < 128) continue;
        painted++;
        if (Math.abs(black[i + 2] - blue[i + 2]) < 16) same++;
      }
      out[text] = painted > 0 && same === painted;
    }
    return out;
"""


def source_text():
    """The text of every front-end source file that goes into the page (tests left out)."""
    parts = []
    for path in sorted(SOURCES.rglob("*")):
        if path.suffix in (".ts", ".tsx", ".css") and ".test." not in path.name:
            parts.append(path.read_text(encoding="utf-8"))
    return "\n".join(parts)


def coloured_pixels(png, box):
    """Pixels of `box` (left, top, width, height) in the PNG whose channels differ widely."""
    left, top, width, height = (round(v) for v in box)
    ppm = subprocess.run(["convert", "png:-", "-crop", f"{width}x{height}+{left}+{top}", "+repage",
                          "-depth", "8", "ppm:-"], input=png, capture_output=True, check=True).stdout
    # P6 header: magic, width, height, maximum value, each followed by one blank.
    fields = ppm.split(maxsplit=4)
    pixels = fields[4]
    return sum(1 for i in range(0, len(pixels) - 2, 3)
               if max(pixels[i:i + 3]) - min(pixels[i:i + 3]) > 64)


class Emoji(harness.SharedAppRun):
    DESKTOP = "emoji"

    def test_every_emoji_of_the_pages_paints_in_colour(self):
        emoji = self.s.execute(f"return [...new Set(arguments[0].match({FIND_EMOJI}) || [])];", source_text())
        # The sources are read, not guessed: these stand on the pages today.
        for known in ("🔍", "⚠️", "🌐", "🔷", "🦊", "📦", "✅", "🗑️"):
            self.assertIn(known, emoji)
        coloured = self.s.execute(PAINTS_IN_COLOUR, emoji, 32)
        self.assertEqual([e for e in emoji if not coloured[e]], [], "painted without colour")

    def test_help_dialog_emoji_are_coloured_on_screen(self):
        self.s.wait_for("return getComputedStyle(document.getElementById('splash-screen')).opacity === '0'",
                        timeout=10)
        self.s.find(".help-button").click()
        self.s.wait_for("return document.querySelector('.help-modal') !== null")
        # The dialog opens with a short zoom: wait until its emoji stand still.
        boxes = self.s.wait_for("""
            const shown = [...document.querySelectorAll('.help-modal span')]
              .filter((s) => /^(\\p{Extended_Pictographic}\\uFE0F?)+$/u.test(s.textContent.trim()));
            const moving = document.getAnimations().some((a) => a.playState === 'running'
              && Number.isFinite(a.effect.getComputedTiming().endTime));
            if (shown.length === 0 || moving) return null;
            return shown.map((s) => { const r = s.getBoundingClientRect();
                                      return [s.textContent.trim(), [r.left, r.top, r.width, r.height]]; });
        """)
        png = self.s.screenshot()
        with open(self.desktop.artifact("help-emoji.png"), "wb") as f:
            f.write(png)
        boxes = dict(boxes)
        # Those drawn in strong colours (the wastebasket is grey by design).
        for text in ("📁", "🌐", "📦", "⚡", "🏥"):
            with self.subTest(text=text):
                self.assertGreater(coloured_pixels(png, boxes[text]), 10)
        self.s.execute("document.querySelector('.modal-backdrop').click();")
