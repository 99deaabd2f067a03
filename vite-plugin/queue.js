// One generator run at a time. A request during a run is served by one more
// run after it, however many requests come meanwhile: an edit made while the
// generator reads must not be missed, and a burst of edits needs one run.
export class RunQueue {
  /** @param {() => Promise<any>} runOnce */
  constructor(runOnce) {
    this.runOnce = runOnce;
    this.running = null;
    this.pending = null;
  }

  /** Resolves with the result of a run that starts now or after the current one. */
  request() {
    if (this.pending) return this.pending;
    if (this.running) {
      this.pending = this.running.then(() => {
        this.pending = null;
        return this.start();
      });
      return this.pending;
    }
    return this.start();
  }

  start() {
    const run = (async () => this.runOnce())();
    const settled = run.then(
      () => {},
      () => {},
    );
    this.running = settled;
    settled.then(() => {
      if (this.running === settled) this.running = null;
    });
    return run;
  }
}
