// Rasterises the logo drawing into the 500x500 RGBA PNG that the page imports as
// "virtual:brand-logo". The PNG is made at build time (never committed) with rsvg-convert.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, renameSync, statSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import type { Plugin } from 'vite';

const LOGO_ID = 'virtual:brand-logo';
const SIZE = 500;

export function brandLogo(svgPath: string, cacheDir: string): Plugin {
  // The file name becomes the asset's name in the output ("brisvane-source.<hash>.png").
  const pngPath = resolve(cacheDir, 'brisvane-source.png');
  return {
    name: 'brand-logo',
    enforce: 'pre',
    resolveId(id) {
      if (id !== LOGO_ID) return null;
      const stale = !existsSync(pngPath) || statSync(pngPath).mtimeMs < statSync(svgPath).mtimeMs;
      if (stale) {
        mkdirSync(dirname(pngPath), { recursive: true });
        // Builds of several build folders may run at once: each writes its own file and
        // renames it into place, so no build ever reads a half-written image.
        const partial = `${pngPath}.${process.pid}.tmp`;
        execFileSync('rsvg-convert', [
          '--width', String(SIZE), '--height', String(SIZE),
          '--keep-aspect-ratio', '--format', 'png', '--output', partial, svgPath,
        ]);
        renameSync(partial, pngPath);
      }
      this.addWatchFile(svgPath);
      return pngPath;
    },
  };
}
