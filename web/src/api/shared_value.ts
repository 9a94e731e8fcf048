// A value the page asks the desktop side for once and then keeps: one load at a time, a second
// caller waits for the running load's result, and a load that gave nothing is tried again by the
// next caller.
export class SharedValue<T> {
  private value: T | undefined;
  private inflight: Promise<T | undefined> | null = null;

  constructor(private readonly load: () => Promise<T | undefined>) {}

  get(): Promise<T | undefined> {
    if (this.value !== undefined) return Promise.resolve(this.value);
    if (!this.inflight) {
      this.inflight = this.load()
        .then((value) => {
          this.value = value;
          return value;
        })
        .finally(() => {
          this.inflight = null;
        });
    }
    return this.inflight;
  }

  forget(): void {
    this.value = undefined;
  }
}
