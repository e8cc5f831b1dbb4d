// Asset protocol: runs the Google Benchmark program vyk_asset_bench (asset_bench.cpp) and records its
// figures: requests per second by asset, the decode time of the script bundle, and the stored and
// decoded sizes of the bundle and the style sheet.
//
//   node bench/run-ts.mjs bench/assets/assets.ts <path of vyk_asset_bench> [--min-time 0.5]
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { record } from '../support/figures';

const benchmark = 'Asset protocol';

interface BenchmarkRun {
  name: string;
  real_time: number;
  time_unit: string;
  items_per_second?: number;
  stored_bytes?: number;
  decoded_bytes?: number;
  error_occurred?: boolean;
  error_message?: string;
}

export async function main(args: string[]): Promise<void> {
  const program = args[0];
  if (!program) throw new Error('usage: assets.ts <path of vyk_asset_bench> [--min-time seconds]');
  const i = args.indexOf('--min-time');
  const minTime = i >= 0 ? args[i + 1] : '0.5';
  const { stdout } = await promisify(execFile)(program, ['--benchmark_format=json', `--benchmark_min_time=${minTime}`], {
    maxBuffer: 16 * 1024 * 1024,
  });
  const runs = new Map<string, BenchmarkRun>();
  for (const run of JSON.parse(stdout).benchmarks as BenchmarkRun[]) {
    if (run.error_occurred) throw new Error(`${run.name}: ${run.error_message}`);
    runs.set(run.name, run);
  }
  const get = (name: string): BenchmarkRun => {
    const run = runs.get(name);
    if (!run) throw new Error(`vyk_asset_bench printed no ${name}`);
    return run;
  };
  const perSecond = [
    ['BM_ServeStartPage', 'start page "/"'],
    ['BM_ServeScriptBundle', 'script bundle'],
    ['BM_ServeStyleSheet', 'style sheet'],
    ['BM_ServeUnknownPath', 'unknown path (start page fallback)'],
  ];
  for (const [name, what] of perSecond) {
    record({ benchmark, figure: `requests/s, ${what}`, unit: 'req/s', value: get(name).items_per_second ?? NaN });
  }
  const decode = get('BM_DecodeScriptBundle');
  const toMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1000 }[decode.time_unit] ?? NaN;
  record({ benchmark, figure: 'decode time of the script bundle', unit: 'ms', value: decode.real_time * toMs });
  for (const [name, what] of [['BM_ServeScriptBundle', 'script bundle'], ['BM_ServeStyleSheet', 'style sheet']]) {
    const run = get(name);
    const kib = (bytes?: number) => (bytes ?? NaN) / 1024;
    record({
      benchmark,
      figure: `${what} stored (Brotli) beside decoded size`,
      unit: 'KiB',
      value: kib(run.stored_bytes),
      peers: [{ name: 'decoded', value: kib(run.decoded_bytes) }],
    });
  }
}
