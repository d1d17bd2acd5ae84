import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

// The host serves the page from memory by fixed names, so the build must give exactly
// index.html, app.js and app.css, referenced relatively; the crossorigin attribute would
// make the embedded web view ask for CORS headers that an in-memory scheme never sends.
function stripCrossorigin(): Plugin {
  return {
    name: 'strip-crossorigin',
    transformIndexHtml: (html) => html.replace(/\s+crossorigin(="[^"]*")?/g, ''),
  };
}

export default defineConfig({
  base: './',
  plugins: [svelte(), svelteTesting(), stripCrossorigin()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: '',
    assetsInlineLimit: () => true,
    cssCodeSplit: false,
    modulePreload: false,
    target: 'es2022',
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'app.js',
        assetFileNames: 'app[extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    pool: 'threads',
    globals: true,
    setupFiles: ['./tests/setup.ts'],
    include: ['tests/**/*.test.ts'],
  },
});
