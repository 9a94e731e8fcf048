// The page is served by the program itself from its embedded copy of this build's output, under a
// policy that allows script files only (each by its hash): nothing may be inlined as a script and
// nothing may come from another origin at run time.
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    target: 'es2022',
    sourcemap: false,
    // Fonts, images and styles stay files or data: URLs; scripts are always files.
    assetsInlineLimit: 4096,
    rollupOptions: {
      output: {
        manualChunks(id: string) {
          if (id.includes('node_modules/react') || id.includes('node_modules/scheduler')) return 'vendor-react';
          if (id.includes('node_modules/@tanstack')) return 'vendor-tanstack';
          return undefined;
        },
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
    // Worker threads instead of a child process a file: on two cores the run took 14 CPU-s where
    // the processes took 17 to 19, every test alike (the tests touch no process-wide state).
    pool: 'threads',
    // One module graph for the files a worker runs, not a fresh one for each file: on two cores the
    // 53 files took 11.3-12.8 s (13.1-13.8 CPU-s; one worker alike), nearly all of it each file's
    // own start and loading of the page's modules again, and take 2.2-2.5 s (2.5-2.9 CPU-s). It
    // holds while a test leaves the state of the page's modules as it found it, or as the next
    // file's setup sets it again (the log's sink, the transport, the notices, the theme's listener):
    // the files pass in any order in one worker (--sequence.shuffle).
    isolate: false,
  },
});
