// The least a page can do that shows what the intro's page shows: a 320x200 picture that
// changes on every animation frame, put on the canvas the cheapest way (only the changed rows,
// from a worker on an OffscreenCanvas; ?draw=page from the page's thread),
// scaled by the compositor to the size the intro's page shows it at, and, after a click, sound
// through the same AudioWorklet queue fed at the same period. make test-web measures the
// browser's CPU with it beside the intro's page.
//
//   ?left=&top=&width=&height=   the canvas on the page, in CSS pixels
//   &rows=N                      rows changed a frame (a band that moves down)
//   &sound=1                     sound after a click
//   &draw=worker|page            the drawing in a worker on an OffscreenCanvas, or on the page
'use strict';
(() => {
  const params = new URLSearchParams(location.search);
  const number = (name, fallback) => Number(params.get(name) ?? fallback);
  const canvas = document.getElementById('canvas');
  Object.assign(canvas.style, {
    left: `${number('left', 0)}px`, top: `${number('top', 0)}px`,
    width: `${number('width', 960)}px`, height: `${number('height', 600)}px`,
  });
  const rows = Math.max(1, Math.min(200, Math.round(number('rows', 200))));
  const floor = { frames: 0, rowsDrawn: 0, sound: 'none', underruns: 0, depthMs: 0 };
  window.floor = floor;

  // The band of `rows` rows that moves down 3 rows a frame, put on the canvas with one call (two
  // where it wraps round the bottom). Runs on the page, or in a worker (?draw=worker).
  function drawing(context2d, rows, counted) {
    const image = new ImageData(320, 200);
    let first = 0;
    let frames = 0;
    function frame() {
      const shade = (frames * 7) & 0xFF;
      for (let i = 0; i < rows; ++i) {
        const y = (first + i) % 200;
        new Uint32Array(image.data.buffer, y * 320 * 4, 320).fill(0xFF000000 | (shade << 8) | (y & 0xFF));
      }
      const end = first + rows;
      context2d.putImageData(image, 0, 0, 0, first, 320, Math.min(end, 200) - first);
      if (end > 200) context2d.putImageData(image, 0, 0, 0, 0, 320, end - 200);
      first = (first + 3) % 200;
      counted(++frames, rows);
      requestAnimationFrame(frame);
    }
    requestAnimationFrame(frame);
  }
  if (params.get('draw') !== 'page') {
    const offscreen = canvas.transferControlToOffscreen();
    const source = `const drawing = ${drawing.toString()};
      onmessage = (event) => {
        let last = 0;
        drawing(event.data.canvas.getContext('2d', { alpha: false }), event.data.rows, (frames) => {
          if (frames - last >= 30) { postMessage(frames); last = frames; }
        });
      };`;
    const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    worker.onmessage = (event) => {
      floor.rowsDrawn += (event.data - floor.frames) * rows;
      floor.frames = event.data;
    };
    worker.postMessage({ canvas: offscreen, rows }, [offscreen]);
  } else {
    drawing(canvas.getContext('2d', { alpha: false }), rows, (frames) => {
      floor.frames = frames;
      floor.rowsDrawn += rows;
    });
  }

  // The card's rate, fed every 40 ms as the intro's page feeds it: a quiet tone.
  async function startSound() {
    const context = new AudioContext({ latencyHint: 'playback' });
    await context.audioWorklet.addModule('karvonia-audio.js');
    const node = new AudioWorkletNode(context, 'karvonia-card',
      { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1] });
    node.port.onmessage = (event) => Object.assign(floor, event.data);
    node.connect(context.destination);
    await context.resume();
    const rate = 22222;
    let phase = 0;
    let fed = performance.now();
    setInterval(() => {
      const now = performance.now();
      const count = Math.round(((now - fed) / 1000) * rate);
      fed += (count / rate) * 1000;
      const samples = new Float32Array(count);
      for (let i = 0; i < count; ++i, ++phase) samples[i] = 0.1 * Math.sin(phase * 0.05);
      node.port.postMessage({ rate, samples }, [samples.buffer]);
    }, 40);
    floor.sound = context.state;
  }
  if (params.get('sound') === '1') {
    document.addEventListener('click', () => startSound().catch((e) => { floor.sound = String(e); }), { once: true });
  }
})();
