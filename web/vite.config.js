import { resolve } from 'node:path';
import { defineConfig } from 'vite';

const src = resolve(import.meta.dirname, 'src');

// Every page loads one module script from a file and holds no inline script, so the
// compiled-in policy needs no hash for inline code.
export default defineConfig({
  root: src,
  base: '/',
  publicDir: resolve(import.meta.dirname, 'public'),
  build: {
    outDir: resolve(import.meta.dirname, 'dist'),
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        index: resolve(src, 'index.html'),
        notify: resolve(src, 'notify.html'),
        link: resolve(src, 'link.html'),
      },
    },
  },
});
