import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The desktop host embeds dist/ as one start page, one script bundle and one style sheet: no extra
// chunks (dynamic imports are inlined), no inlined assets, one CSS file. Script and sheet are both
// named after the entry, "assets/index-<hash>.js" and "assets/index-<hash>.css".
export default defineConfig({
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
});
