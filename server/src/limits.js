// In-memory rate limits, timed by the server clock so tests move through a
// window without waiting. They are lost on restart, which only ever loosens
// them for a moment; none of them guards data.

// Occurrences per key within a sliding window: "at most max in windowMs".
export class WindowLimit {
  constructor(clock, { max, windowMs }) {
    this.clock = clock;
    this.max = max;
    this.windowMs = windowMs;
    this.events = new Map();
    this.sinceSweep = 0;
  }

  live(key, now) {
    const list = this.events.get(key);
    if (!list) return [];
    while (list.length > 0 && list[0] <= now - this.windowMs) list.shift();
    if (list.length === 0) this.events.delete(key);
    return list;
  }

  // 0 when one more occurrence is allowed now, else the seconds until it is.
  retryAfter(key) {
    const now = this.clock.now();
    const list = this.live(key, now);
    if (list.length < this.max) return 0;
    return (list[list.length - this.max] + this.windowMs - now) / 1000;
  }

  record(key) {
    const now = this.clock.now();
    const list = this.live(key, now);
    list.push(now);
    // Keep only what can still matter, so one busy key stays small.
    if (list.length > this.max) list.splice(0, list.length - this.max);
    this.events.set(key, list);
    if (++this.sinceSweep >= 1000) this.sweep(now);
  }

  // Records the occurrence when allowed; returns what retryAfter returned.
  take(key) {
    const wait = this.retryAfter(key);
    if (wait === 0) this.record(key);
    return wait;
  }

  // Drops keys whose window has passed, so many one-off keys do not pile up.
  sweep(now) {
    this.sinceSweep = 0;
    for (const key of [...this.events.keys()]) this.live(key, now);
  }

  clear() {
    this.events.clear();
  }
}

// A token bucket per key: bursts up to `burst`, then `perSecond` on average.
export class TokenBucket {
  constructor(clock, { burst, perSecond }) {
    this.clock = clock;
    this.burst = burst;
    this.perSecond = perSecond;
    this.buckets = new Map();
    this.sinceSweep = 0;
  }

  level(bucket, now) {
    const refill = ((now - bucket.at) / 1000) * this.perSecond;
    return Math.min(this.burst, bucket.tokens + Math.max(0, refill));
  }

  // True when the key may act now (and spends one token).
  take(key) {
    const now = this.clock.now();
    const bucket = this.buckets.get(key) ?? { tokens: this.burst, at: now };
    const tokens = this.level(bucket, now);
    if (++this.sinceSweep >= 1000) this.sweep(now);
    if (tokens < 1) {
      this.buckets.set(key, { tokens, at: now });
      return false;
    }
    this.buckets.set(key, { tokens: tokens - 1, at: now });
    return true;
  }

  // A full bucket is the same as no bucket.
  sweep(now) {
    this.sinceSweep = 0;
    for (const [key, bucket] of this.buckets) {
      if (this.level(bucket, now) >= this.burst) this.buckets.delete(key);
    }
  }

  clear() {
    this.buckets.clear();
  }
}
