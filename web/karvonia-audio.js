// The Sound Blaster's output on the page: the card's 8-bit bytes arrive from the program's thread
// as samples at the card's rate (22222 Hz) and are resampled to the context's rate by linear
// interpolation. The queue is held near a target depth by nudging the ratio by at most 0.5%, so
// the latency stays steady and the two clocks never drift apart; a queue that runs dry plays
// silence, counts an underrun and fills up to the target again.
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
  }

  static get targetSeconds() { return 0.08; }
  static get maxNudge() { return 0.005; }

  push(rate, samples) {
    if (rate > 0) this.rate = rate;
    const free = this.ring.length - 1 - (this.head - this.tail);
    if (samples.length > free) this.tail += samples.length - free;  // a stalled page: oldest go
    for (let i = 0; i < samples.length; ++i) this.ring[(this.head + i) & this.mask] = samples[i];
    this.head += samples.length;
  }

  // Fills `out` (a Float32Array of output samples).
  render(out) {
    const depth = this.head - this.tail;
    const target = this.rate * KarvoniaCardQueue.targetSeconds;
    let i = 0;
    if (!this.primed && depth >= target) this.primed = true;
    if (this.primed) {
      if (depth > 4 * target) {  // far behind after a pause: skip to the target depth
        this.tail = this.head - Math.floor(target);
        this.position = 0;
      }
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
      played: this.played, consumed: this.tail, nonZero: this.nonZero, underruns: this.underruns,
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
      this.port.onmessage = (event) => this.queue.push(event.data.rate, event.data.samples);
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
