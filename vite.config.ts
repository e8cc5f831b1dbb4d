import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The desktop host embeds dist/ as one start page, one script bundle and one style sheet: no extra
// chunks (dynamic imports are inlined), no inlined assets, one CSS file.
export default defineConfig({
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
});
