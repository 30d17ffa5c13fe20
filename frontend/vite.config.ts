import { defineConfig } from 'vitest/config';

const waitLimitMs = 60_000;

// The host embeds dist/index.html, dist/assets/index.js and dist/assets/index.css
// by name, so the bundle must keep exactly these three files with fixed names.
export default defineConfig({
  base: '/',
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    cssCodeSplit: false,
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/index.js',
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css')) ? 'assets/index.css' : 'assets/[name][extname]',
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test-setup.ts'],
    // The stylesheet test reads the CSS source as text.
    css: { include: [/index\.css/] },
    restoreMocks: true,
    // One limit for every wait: a test, a hook and a wait for the page (test-setup.ts reads it), so
    // no verdict rests on a shorter time-out than the test's own on a loaded machine.
    testTimeout: waitLimitMs,
    hookTimeout: waitLimitMs,
    provide: { waitLimitMs },
    // Each test file runs in a worker of its own. Workers shared between files (the vm pools) let one
    // file's module mocks reach another file's imports, so a file's verdict depended on which files
    // ran before it in the same worker; with one worker, as on a two-core machine, it always did.
    // Half the cores leave room for the machine's other work.
    pool: 'threads',
    maxWorkers: '50%',
  },
});
