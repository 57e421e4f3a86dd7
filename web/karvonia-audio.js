// The Sound Blaster's output on the page: the card's line output arrives from the program's
// thread as samples at the card's rate (22222 Hz) and is resampled to the context's rate by
// linear interpolation. The queue is held near a target depth by nudging the ratio by at most
// 0.5%, so the latency stays steady and the two clocks never drift apart; a queue that runs dry
// plays silence, counts an underrun and fills up to the target again; one that has grown well
// past it (the page came back from a hidden tab) drops its oldest samples down to the target.
//
// Loaded twice: as an AudioWorklet module (the queue runs on the audio thread), and as a page
// script for browsers without AudioWorklet (the page drives the queue from a ScriptProcessor).
'use strict';

class KarvoniaCardQueue {
  constructor(outputRate) {
    this.outputRate = outputRate;
    this.ring = new Float32Array(1 << 16);
    this.mask = this.ring.length - 1;
    this.head = 0;  // input samples written
    this.tail = 0;  // input sample at the read position
    this.position = 0;  // fraction of the way from tail to tail + 1
    this.rate = 22222;
    this.primed = false;
    this.played = 0;
    this.nonZero = 0;
    this.underruns = 0;
    this.trimmed = 0;
    this.dropped = 0;  // input samples skipped, never played
  }

  // Empty, as for a new run.
  reset() {
    this.dropped += this.head - this.tail;
    this.tail = this.head;
    this.position = 0;
    this.primed = false;
  }

  // Drops the oldest samples beyond the target depth.
  trim() {
    const target = Math.floor(this.rate * KarvoniaCardQueue.targetSeconds);
    if (this.head - this.tail > target) {
      this.dropped += this.head - target - this.tail;
      this.tail = this.head - target;
      this.position = 0;
      ++this.trimmed;
    }
  }

  static get targetSeconds() { return 0.08; }
  static get maxNudge() { return 0.005; }
  // Deeper than this the queue is trimmed at once; the nudge alone would take seconds.
  static get trimFactor() { return 1.5; }

  push(rate, samples) {
    if (rate > 0) this.rate = rate;
    const free = this.ring.length - 1 - (this.head - this.tail);
    if (samples.length > free) {  // a stalled page: the oldest go
      this.tail += samples.length - free;
      this.dropped += samples.length - free;
    }
    for (let i = 0; i < samples.length; ++i) this.ring[(this.head + i) & this.mask] = samples[i];
    this.head += samples.length;
  }

  // Fills `out` (a Float32Array of output samples).
  render(out) {
    const target = this.rate * KarvoniaCardQueue.targetSeconds;
    let i = 0;
    if (!this.primed && this.head - this.tail >= target) this.primed = true;
    if (this.primed) {
      if (this.head - this.tail > KarvoniaCardQueue.trimFactor * target) this.trim();
      const depth = this.head - this.tail;
      const lean = Math.max(-1, Math.min(1, (depth - target) / target));
      const step = (this.rate / this.outputRate) * (1 + lean * KarvoniaCardQueue.maxNudge);
      for (; i < out.length; ++i) {
        if (this.tail + 1 >= this.head) {
          ++this.underruns;
          this.primed = false;
          break;
        }
        const a = this.ring[this.tail & this.mask];
        const b = this.ring[(this.tail + 1) & this.mask];
        const v = a + (b - a) * this.position;
        out[i] = v;
        if (v > 1 / 256 || v < -1 / 256) ++this.nonZero;
        this.position += step;
        const whole = Math.floor(this.position);
        this.tail += whole;
        this.position -= whole;
      }
      this.played += i;
    }
    out.fill(0, i);
  }

  figures() {
    return {
      played: this.played, consumed: this.tail - this.dropped, nonZero: this.nonZero, underruns: this.underruns,
      trimmed: this.trimmed,
      depthMs: ((this.head - this.tail) / this.rate) * 1000,
    };
  }
}
globalThis.KarvoniaCardQueue = KarvoniaCardQueue;

if (typeof registerProcessor === 'function') {
  const kReportSeconds = 0.25;
  class KarvoniaCard extends AudioWorkletProcessor {
    constructor() {
      super();
      this.queue = new KarvoniaCardQueue(sampleRate);
      this.sinceReport = 0;
      const push = (message) => this.queue.push(message.rate, message.samples);
      // The samples come on this port, or on a port of their own from the machine's thread
      // (handed over as { feed }) while this one carries the page's resets and trims.
      this.port.onmessage = (event) => {
        const message = event.data;
        if (message.reset) this.queue.reset();
        else if (message.trim) this.queue.trim();
        else if (message.feed) message.feed.onmessage = (e) => push(e.data);
        else push(message);
      };
    }

    process(inputs, outputs) {
      const out = outputs[0][0];
      this.queue.render(out);
      this.sinceReport += out.length;
      if (this.sinceReport >= sampleRate * kReportSeconds) {
        this.sinceReport = 0;
        this.port.postMessage(this.queue.figures());
      }
      return true;
    }
  }
  registerProcessor('karvonia-card', KarvoniaCard);
}
