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
  },
});
