// Writes asset-manifest.json: the logical names of the output files and the entry points.
// Nothing reads it at run time; it documents the output for the embedding step.
import type { Plugin } from 'vite';

const FONT_NAME = /^static\/media\/(Inter-\d+)\.[0-9a-f]+\.woff2$/;
const MEDIA_NAME = /^static\/media\/([^.]+)\.[0-9a-f]+(\.\w+)$/;

export function assetManifest(): Plugin {
  return {
    name: 'asset-manifest',
    enforce: 'post',
    apply: 'build',
    generateBundle(_options, bundle) {
      const files: Record<string, string> = {};
      const entrypoints: string[] = [];
      let mainCss = '';
      let mainJs = '';
      for (const item of Object.values(bundle)) {
        const name = item.fileName;
        if (item.type === 'chunk') {
          if (item.isEntry) mainJs = name;
          else files[name] = `./${name}`;
        } else if (name.endsWith('.css')) {
          mainCss = name;
        } else {
          const font = FONT_NAME.exec(name);
          const media = MEDIA_NAME.exec(name);
          if (font) files[`static/media/${font[1]}.woff2`] = `./${name}`;
          else if (media) files[`static/media/${media[1]}${media[2]}`] = `./${name}`;
        }
      }
      const ordered: Record<string, string> = {};
      if (mainCss) ordered['main.css'] = `./${mainCss}`;
      if (mainJs) ordered['main.js'] = `./${mainJs}`;
      for (const key of Object.keys(files).sort()) ordered[key] = files[key];
      ordered['index.html'] = './index.html';
      if (mainCss) entrypoints.push(mainCss);
      if (mainJs) entrypoints.push(mainJs);
      this.emitFile({
        type: 'asset',
        fileName: 'asset-manifest.json',
        source: `${JSON.stringify({ files: ordered, entrypoints }, null, 2)}\n`,
      });
    },
  };
}
