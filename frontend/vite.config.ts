import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';
import { brandLogo } from './build/logo';
import { assetManifest } from './build/manifest';
import { licenseFile } from './build/licenses';

const root = fileURLToPath(new URL('.', import.meta.url));

// Output layout the desktop shell embeds: index.html, asset-manifest.json, static/js/*.js
// (+ the main script's licence file), static/css/main.<hash>.css, static/media/*.
function assetFileName(info: { names?: string[]; name?: string }): string {
  const name = info.names?.[0] ?? info.name ?? '';
  if (name.endsWith('.css')) return 'static/css/main.[hash:8][extname]';
  const font = /^inter-latin-(\d+)-normal\.woff2$/.exec(name);
  if (font) return `static/media/Inter-${font[1]}.[hash:20][extname]`;
  return 'static/media/[name].[hash:20][extname]';
}

export default defineConfig({
  root,
  base: './',
  plugins: [
    brandLogo(resolve(root, 'assets/logo.svg'), resolve(root, 'node_modules/.cache/brand-logo')),
    preact(),
    assetManifest(),
    licenseFile(root),
  ],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'static',
    // Fonts and the logo stay files of their own (the embedder serves each by path).
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    target: 'safari16',
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        hashCharacters: 'hex',
        entryFileNames: 'static/js/main.[hash:8].js',
        chunkFileNames: 'static/js/[name].[hash:8].chunk.js',
        assetFileNames: assetFileName,
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx', 'build/**/*.test.ts'],
    environment: 'node',
  },
});
