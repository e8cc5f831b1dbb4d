// What every benchmark shares: order statistics, the process tree's memory, and the result rows that
// scripts/bench.sh gathers into one table (one JSON object per line in $VYK_BENCH_RESULTS).
import { execFileSync } from 'node:child_process';
import { appendFileSync, readdirSync, readFileSync } from 'node:fs';

/** The number after `--name` among a benchmark's arguments, or `fallback`. */
export function numberOption(args: string[], name: string, fallback: number): number {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : fallback;
}

export function percentile(values: number[], p: number): number {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const i = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[i];
}

export const median = (values: number[]): number => percentile(values, 50);

/** A figure of one benchmark, optionally beside the same figure of its peers. */
export interface ResultRow {
  benchmark: string;
  figure: string;
  unit: string;
  value: number;
  /** The same figure measured on a peer in the same run; the table prints value / peer value. */
  peers?: { name: string; value: number }[];
}

export function record(row: ResultRow): void {
  const peers = (row.peers ?? []).map((p) => `, ${p.name} ${format(p.value)} (ratio ${format(row.value / p.value)})`);
  console.log(`  ${row.benchmark}: ${row.figure} = ${format(row.value)} ${row.unit}${peers.join('')}`);
  const file = process.env.VYK_BENCH_RESULTS;
  if (file) appendFileSync(file, JSON.stringify(row) + '\n');
}

export function format(n: number): string {
  if (!Number.isFinite(n)) return String(n);
  const abs = Math.abs(n);
  const digits = abs >= 100 ? 0 : abs >= 10 ? 1 : 2;
  return n.toLocaleString('en-US', { minimumFractionDigits: 0, maximumFractionDigits: digits });
}

/** The pid and its descendants, found through the parent pids of /proc/<pid>/stat. */
export function processTree(root: number): number[] {
  const children = new Map<number, number[]>();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // The command name (field 2) is in parentheses and may hold spaces; the parent pid follows it.
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const list = children.get(ppid) ?? [];
      list.push(Number(name));
      children.set(ppid, list);
    } catch {
      // The process ended while the list was read.
    }
  }
  const tree: number[] = [];
  const queue = [root];
  while (queue.length > 0) {
    const pid = queue.shift()!;
    tree.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return tree;
}

export interface Memory {
  /** Proportional set size in MiB: shared pages divided among the processes sharing them. */
  pssMiB: number;
  rssMiB: number;
  processes: number;
}

/** Memory of one process, or of it and all its descendants, from /proc/<pid>/smaps_rollup. */
export function memoryOf(pid: number, withDescendants = true): Memory {
  let pssKiB = 0;
  let rssKiB = 0;
  let processes = 0;
  for (const p of withDescendants ? processTree(pid) : [pid]) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      pssKiB += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      rssKiB += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      processes += 1;
    } catch {
      // Gone, or a kernel thread without a rollup.
    }
  }
  return { pssMiB: pssKiB / 1024, rssMiB: rssKiB / 1024, processes };
}

const clockTicksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

/** CPU time one process (all its threads) has used so far, user and system, in ms (/proc/<pid>/stat). */
export function cpuMs(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  // Fields after the command name: state is field 3, utime field 14 and stime field 15.
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / clockTicksPerSecond;
}

/** Peak resident size of one process (VmHWM) in MiB. */
export function peakRssMiB(pid: number): number {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmHWM:\s+(\d+)/m.exec(status)?.[1] ?? NaN) / 1024;
}

/** Runs `task` on every item with at most `limit` at a time. */
export async function inPool<T>(items: T[], limit: number, task: (item: T, index: number) => Promise<void>): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      await task(items[i], i);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
}

/**
 * Runs `measure` `runs` times on every target after one warm-up round, the targets taking turns so
 * that a busy moment of the machine falls on all of them alike, and each round starting with the next
 * one, so that none always follows the same other (whose work may not have ended); the median of each
 * target's samples.
 */
export async function interleaved<T>(targets: T[], runs: number, measure: (target: T, run: number) => Promise<number>): Promise<number[]> {
  const samples = targets.map(() => [] as number[]);
  for (let run = 0; run < runs + 1; run++) {
    for (let k = 0; k < targets.length; k++) {
      const i = (k + run) % targets.length;
      const value = await measure(targets[i], run);
      if (run > 0) samples[i].push(value);
    }
  }
  return samples.map((values) => median(values));
}
