// Class names shared by the administration screens.
export const cardClass = 'bg-darkSidebar border border-darkBorder rounded-xl p-6 shadow-lg';
export const cardHeadingClass = 'flex items-center gap-2 text-lg font-semibold text-slate-100 mb-4';
export const labelClass = 'block text-xs font-medium text-slate-400 mb-1';
export const inputClass =
  'w-full bg-darkBg border border-darkBorder rounded-lg px-3 py-2 text-sm text-slate-100 placeholder-slate-500 focus:outline-none focus:border-blue-500';
export const primaryButtonClass =
  'flex items-center justify-center gap-2 bg-blue-600 hover:bg-blue-500 text-white text-sm font-medium rounded-lg px-4 py-2 transition-colors';
