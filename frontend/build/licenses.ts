// Writes "<main script>.LICENSE.txt" with the licence notices of the third-party packages
// bundled into the main script, and puts a comment pointing to it at the script's head.
import { existsSync, readFileSync } from 'node:fs';
import { basename, join, sep } from 'node:path';
import type { Plugin } from 'vite';

const LICENSE_FILES = ['LICENSE', 'LICENSE.md', 'LICENSE.txt', 'LICENCE', 'license'];

interface PackageNotice {
  name: string;
  version: string;
  license: string;
  text: string;
}

/** The package folder of a module path inside node_modules, or null for our own sources. */
export function packageRoot(moduleId: string): string | null {
  const marker = `${sep}node_modules${sep}`;
  const at = moduleId.lastIndexOf(marker);
  if (at < 0) return null;
  const rest = moduleId.slice(at + marker.length).split(sep);
  const depth = rest[0].startsWith('@') ? 2 : 1;
  if (rest.length <= depth) return null;
  return moduleId.slice(0, at + marker.length) + rest.slice(0, depth).join(sep);
}

// Some licence files append the notices of the package's own bundled dependencies; only the
// package's own notice applies to the code taken into the script.
function ownNotice(text: string): string {
  const cut = text.search(/^#+ Licenses of bundled dependencies/m);
  return (cut >= 0 ? text.slice(0, cut) : text).trim();
}

function readNotice(root: string): PackageNotice | null {
  const pkgFile = join(root, 'package.json');
  if (!existsSync(pkgFile)) return null;
  const pkg = JSON.parse(readFileSync(pkgFile, 'utf8')) as Record<string, unknown>;
  const file = LICENSE_FILES.map((f) => join(root, f)).find((f) => existsSync(f));
  return {
    name: String(pkg.name ?? basename(root)),
    version: String(pkg.version ?? ''),
    license: String(pkg.license ?? 'UNKNOWN'),
    text: file ? ownNotice(readFileSync(file, 'utf8')) : '',
  };
}

export function licenseFile(viteRoot: string): Plugin {
  return {
    name: 'license-file',
    enforce: 'post',
    apply: 'build',
    generateBundle(_options, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk' || !chunk.isEntry) continue;
        const roots = new Set<string>();
        for (const id of Object.keys(chunk.modules)) {
          // Vite's own runtime helpers (module preloading) are virtual modules.
          if (id.startsWith('\0vite/')) roots.add(join(viteRoot, 'node_modules', 'vite'));
          const root = packageRoot(id.replace(/^\0/, '').split('?')[0]);
          if (root) roots.add(root);
        }
        const notices = [...roots]
          .map(readNotice)
          .filter((n): n is PackageNotice => n !== null)
          .sort((a, b) => a.name.localeCompare(b.name));
        const body = notices
          .map((n) => `${n.name} ${n.version}\nLicense: ${n.license}\n\n${n.text}\n`)
          .join('\n' + '-'.repeat(72) + '\n\n');
        const licenseName = `${chunk.fileName}.LICENSE.txt`;
        this.emitFile({ type: 'asset', fileName: licenseName, source: body });
        chunk.code = `/*! For license information please see ${basename(licenseName)} */\n${chunk.code}`;
      }
    },
  };
}

