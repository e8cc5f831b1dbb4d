// Reloads of one thing the page shows (the conversation list, the open thread), at most one in flight
// and one queued: a reload asked for while another is in flight waits for it and then goes once for
// every ask that came meanwhile, so the page never fetches, parses and draws answers that a newer one
// already replaces, and yet every ask is followed by a reload that starts after it.

/** How long a queued reload waits for the one in flight before it goes anyway. */
export const reloadWaitLimitMs = 4_000;
/** The time limit of a reload's request: a request that gets no answer ends, freeing its connection. */
export const reloadRequestTimeoutMs = 10_000;

interface Queued {
  promise: Promise<void>;
  start: (started: Promise<void>) => void;
}

export class ReloadGate {
  private inFlight: Promise<void> | null = null;
  private queued: Queued | null = null;

  /** `load` must not reject (a failed reload is the loader's to report). */
  constructor(
    private readonly load: () => Promise<void>,
    private readonly waitLimitMs: number = reloadWaitLimitMs,
  ) {}

  /**
   * A reload that starts after this call: at once when none is in flight, else once the one in flight
   * has ended or `waitLimitMs` has passed, whichever comes first (an answer that never comes holds
   * nothing back for good). Resolves when that reload has ended.
   */
  request(): Promise<void> {
    if (this.queued) return this.queued.promise;
    const current = this.inFlight;
    if (!current) return this.begin();
    let start!: Queued['start'];
    const promise = new Promise<void>((resolve) => {
      start = (started) => resolve(started);
    });
    const queued: Queued = { promise, start };
    this.queued = queued;
    void this.settledOrLimit(current).then(() => {
      // Taken over meanwhile by a reload started at once (startNow).
      if (this.queued !== queued) return;
      this.queued = null;
      queued.start(this.begin());
    });
    return promise;
  }

  /**
   * A reload that starts now whatever is in flight: for a change of what is shown, whose older
   * answers the loader no longer draws. It also stands for the queued reload, which it starts after.
   */
  startNow(): Promise<void> {
    const started = this.begin();
    const queued = this.queued;
    if (queued) {
      this.queued = null;
      queued.start(started);
    }
    return started;
  }

  private begin(): Promise<void> {
    const ended = () => {
      if (this.inFlight === run) this.inFlight = null;
    };
    const run: Promise<void> = this.load().then(ended, ended);
    this.inFlight = run;
    return run;
  }

  private settledOrLimit(current: Promise<void>): Promise<void> {
    return new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, this.waitLimitMs);
      void current.then(() => {
        clearTimeout(timer);
        resolve();
      });
    });
  }
}
