// Work that only shows on screen is done once a frame however often it is asked for: a key held
// down repeats faster than a slow page draws, and drawing at each repeat would queue the repeats
// behind one another, so the page went on moving long after the key was let go.

export interface Frames {
  request: (run: () => void) => number;
  cancel: (id: number) => void;
}

const animationFrames: Frames = {
  request: (run) => requestAnimationFrame(() => run()),
  cancel: (id) => cancelAnimationFrame(id),
};

/** Runs `work` in the next frame, once for every request made before it. */
export class FrameBatch {
  private frame: number | null = null;

  constructor(
    private readonly work: () => void,
    private readonly frames: Frames = animationFrames,
  ) {}

  get pending(): boolean {
    return this.frame !== null;
  }

  request() {
    if (this.frame !== null) return;
    this.frame = this.frames.request(() => {
      this.frame = null;
      this.work();
    });
  }

  /** Does the requested work now, when something else has to see its outcome first. */
  flush() {
    if (this.frame === null) return;
    this.cancel();
    this.work();
  }

  cancel() {
    if (this.frame === null) return;
    this.frames.cancel(this.frame);
    this.frame = null;
  }
}
