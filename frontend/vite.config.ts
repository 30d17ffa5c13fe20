import { defineConfig } from 'vitest/config';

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
    testTimeout: 60000,
    // A worker that has not answered within a minute of its start fails the run, and a loaded CI
    // machine can take that long to start one per test file. These workers start once and give each
    // file a fresh context of its own; half the cores leave room for the machine's other work.
    pool: 'vmThreads',
    maxWorkers: '50%',
  },
});
