// The gate's order of reloads, with loads that end when the test says so.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ReloadGate } from './reloadGate';

afterEach(() => {
  vi.useRealTimers();
});

/** A gate whose loads are noted by number and end when `end(n)` is called. */
function gateWithLoads(waitLimitMs = 1000) {
  const ends: (() => void)[] = [];
  const gate = new ReloadGate(() => new Promise<void>((resolve) => ends.push(resolve)), waitLimitMs);
  const started = () => ends.length;
  const end = async (n: number) => {
    ends[n - 1]();
    await vi.advanceTimersByTimeAsync(0);
  };
  return { gate, started, end };
}

describe('a reload gate', () => {
  it('starts one reload for every ask made while one is in flight, once that one has ended', async () => {
    vi.useFakeTimers();
    const { gate, started, end } = gateWithLoads();
    const first = gate.request();
    const asks = [gate.request(), gate.request(), gate.request()];
    expect(started()).toBe(1);
    await end(1);
    await first;
    expect(started()).toBe(2);
    let done = false;
    void Promise.all(asks).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    await end(2);
    expect(done).toBe(true);
    // Nothing was asked for after the second had started.
    await vi.advanceTimersByTimeAsync(5000);
    expect(started()).toBe(2);
  });

  it('stops waiting for a reload that never ends after its limit', async () => {
    vi.useFakeTimers();
    const { gate, started } = gateWithLoads(1000);
    void gate.request();
    void gate.request();
    await vi.advanceTimersByTimeAsync(999);
    expect(started()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(started()).toBe(2);
    // A third ask waits for the second, not for the one that never ends.
    void gate.request();
    await vi.advanceTimersByTimeAsync(999);
    expect(started()).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(started()).toBe(3);
  });

  it('lets a reload started at once stand for the queued one', async () => {
    vi.useFakeTimers();
    const { gate, started, end } = gateWithLoads();
    void gate.request();
    const queued = gate.request();
    void gate.startNow();
    expect(started()).toBe(2);
    let done = false;
    void queued.then(() => (done = true));
    await end(2);
    expect(done).toBe(true);
    await end(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(started()).toBe(2);
  });
});
