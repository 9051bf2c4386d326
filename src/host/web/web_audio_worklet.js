// kavro's sound on the browser's audio thread: plays the blocks the main
// thread mixed, in order, and says now and then (and at once when the queue
// had run dry) which of its frames went out at which frame of the audio
// context, and how many it had, so the main thread can tell what is heard
// now and never counts silence as heard.
class KavroOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];
    this.offset = 0;
    this.played = 0;
    this.blocks = 0;
    this.queued = 0;  // frames in the queue
    this.dry = true;  // the last quantum ran out of frames
    this.port.onmessage = (event) => {
      if (event.data && event.data.reset) {
        this.queue = [];
        this.offset = 0;
        this.played = event.data.played || 0;
        this.blocks = 0;
        this.queued = 0;
      } else {
        this.queue.push(event.data);
        this.queued += event.data.length / 2;
      }
    };
  }

  process(inputs, outputs) {
    const left = outputs[0][0];
    const right = outputs[0][1] || null;
    const playedBefore = this.played;
    const queuedBefore = this.queued;
    let i = 0;
    while (i < left.length && this.queue.length > 0) {
      const block = this.queue[0];
      const n = Math.min(left.length - i, block.length / 2 - this.offset);
      for (let k = 0; k < n; ++k) {
        const at = 2 * (this.offset + k);
        left[i + k] = block[at] / 32768;
        if (right) right[i + k] = block[at + 1] / 32768;
      }
      i += n;
      this.offset += n;
      this.played += n;
      this.queued -= n;
      if (this.offset * 2 >= block.length) {
        this.queue.shift();
        this.offset = 0;
      }
    }
    const dry = i < left.length;
    for (; i < left.length; ++i) {
      left[i] = 0;
      if (right) right[i] = 0;
    }
    if ((this.blocks++ % 16 === 0 || this.dry) && this.played > playedBefore) {
      this.port.postMessage({ played: playedBefore, frame: currentFrame, queued: queuedBefore });
    }
    this.dry = dry;
    return true;
  }
}

registerProcessor('kavro-output', KavroOutput);
