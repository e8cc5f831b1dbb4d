/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  theme: {
    extend: {
      colors: {
        darkBg: '#0f172a',
        darkSidebar: '#1e293b',
        darkBorder: '#334155',
      },
    },
  },
  plugins: [],
};
