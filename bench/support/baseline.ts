// The baseline: a built checkout of another commit (scripts/bench.sh --baseline REV makes one), whose
// programs a benchmark runs beside this checkout's in the same run, so that a change is judged by
// side-by-side figures rather than by times taken on another day.
import { existsSync } from 'node:fs';
import path from 'node:path';

/** Root of the baseline checkout, or undefined when the run has none. */
export const baselineRoot: string | undefined = process.env.VYK_BENCH_BASELINE || undefined;

/** A path inside the baseline checkout (e.g. "build/backend/vyk-chat-service"), or undefined without one. */
export function baselinePath(relative: string): string | undefined {
  if (!baselineRoot) return undefined;
  const full = path.join(baselineRoot, relative);
  if (!existsSync(full)) throw new Error(`the baseline checkout has no ${relative} (${full})`);
  return full;
}

/** The label the figures of the baseline carry in the table, e.g. "baseline 222b5ad". */
export const baselineName = `baseline ${process.env.VYK_BENCH_BASELINE_REV ?? ''}`.trim();
