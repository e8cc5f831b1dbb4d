import { Check, CircleAlert } from 'lucide-react';
import type { Notice } from './types';

interface NoticeStripProps {
  notice: Notice;
  compact?: boolean;
}

/** One notice of an administration screen: green with a check on success, red otherwise. */
export function NoticeStrip({ notice, compact = false }: NoticeStripProps) {
  if (!notice.text) return null;
  const success = notice.type === 'success';
  const Icon = success ? Check : CircleAlert;
  const tone = success
    ? 'bg-emerald-500/10 border-emerald-500/30 text-emerald-400'
    : 'bg-red-500/10 border-red-500/30 text-red-400';
  const size = compact ? 'px-3 py-2 text-xs mb-3' : 'px-4 py-2.5 text-sm mb-4';
  return (
    <div role={success ? 'status' : 'alert'} className={`flex items-center gap-2 rounded-lg border ${tone} ${size}`}>
      <Icon size={compact ? 14 : 16} className="shrink-0" />
      <span>{notice.text}</span>
    </div>
  );
}
