// Prints the figures that the benchmarks recorded (one JSON row per line, see bench/support/figures.ts)
// as one table: each figure with its value and, where it has peers, each peer's value and the ratio
// of ours to theirs (below 1: ours is smaller, i.e. faster in times and lighter in memory).
//
//   node bench/table.mjs results.jsonl
import { readFileSync } from 'node:fs';

function format(n) {
  if (typeof n !== 'number' || !Number.isFinite(n)) return String(n);
  const abs = Math.abs(n);
  const digits = abs >= 100 ? 0 : abs >= 10 ? 1 : 2;
  return n.toLocaleString('en-US', { minimumFractionDigits: 0, maximumFractionDigits: digits });
}

const rows = readFileSync(process.argv[2], 'utf8')
  .split('\n')
  .filter((line) => line.trim() !== '')
  .map((line) => JSON.parse(line));

const header = ['Benchmark', 'Figure', 'Value', 'Compared with', 'Ratio'];
const lines = [];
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
const print = (cells) => console.log(`| ${cells.map((cell, c) => cell.padEnd(widths[c])).join(' | ')} |`);
print(header);
console.log(`|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`);
for (const line of lines) print(line);
