// Prints the figures that the benchmarks recorded ($VYK_BENCH_RESULTS: one JSON row per line) as one
// table: each figure with its value and, where it has peers, each peer's value and the ratio of ours
// to theirs (below 1: ours is smaller, i.e. faster in times and lighter in memory, fewer requests/s).
//
//   node bench/run-ts.mjs bench/support/table.ts results.jsonl
import { readFileSync } from 'node:fs';
import { format, type ResultRow } from './figures';

export async function main(args: string[]): Promise<void> {
  const rows: ResultRow[] = readFileSync(args[0], 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line));

  const header = ['Benchmark', 'Figure', 'Value', 'Compared with', 'Ratio'];
  const lines: string[][] = [];
  for (const row of rows) {
    const value = `${format(row.value)} ${row.unit}`;
    const peers = row.peers ?? [];
    if (peers.length === 0) lines.push([row.benchmark, row.figure, value, '', '']);
    peers.forEach((peer, i) => {
      lines.push([
        i === 0 ? row.benchmark : '',
        i === 0 ? row.figure : '',
        i === 0 ? value : '',
        `${peer.name}: ${format(peer.value)} ${row.unit}`,
        format(row.value / peer.value),
      ]);
    });
  }
  const widths = header.map((h, c) => Math.max(h.length, ...lines.map((l) => l[c].length)));
  const print = (cells: string[]) => console.log(`| ${cells.map((cell, c) => cell.padEnd(widths[c])).join(' | ')} |`);
  print(header);
  console.log(`|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`);
  for (const line of lines) print(line);
}
