// A signature pad over pointer events: pen, finger and mouse. The signature is kept as the
// strokes the service draws: straight segments {mx, my, lx, ly} in whole pixels of the pad,
// origin at its top-left corner.

export class SignaturePad {
  // width, height: the pad's size in CSS pixels, which is also the size of the stamp bitmap.
  constructor(canvas, width, height) {
    this.canvas = canvas;
    this.width = Math.round(width);
    this.height = Math.round(height);
    this.strokes = [];
    this.active = null; // { id, x, y }
    this.penSeen = false;
    this.onchange = null;
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(this.width * ratio);
    canvas.height = Math.round(this.height * ratio);
    canvas.style.aspectRatio = `${this.width} / ${this.height}`;
    this.context = canvas.getContext('2d');
    this.context.scale(ratio, ratio);
    this.context.lineCap = 'round';
    this.context.lineJoin = 'round';
    this.context.lineWidth = 2.5;
    this.context.strokeStyle = '#0a1f44';
    this.handlers = {
      pointerdown: (e) => this.down(e),
      pointermove: (e) => this.move(e),
      pointerup: (e) => this.up(e),
      pointercancel: (e) => this.up(e),
      lostpointercapture: (e) => this.up(e),
    };
    for (const [name, fn] of Object.entries(this.handlers)) canvas.addEventListener(name, fn);
  }

  destroy() {
    for (const [name, fn] of Object.entries(this.handlers)) this.canvas.removeEventListener(name, fn);
  }

  point(e) {
    const rect = this.canvas.getBoundingClientRect();
    const x = ((e.clientX - rect.left) / rect.width) * this.width;
    const y = ((e.clientY - rect.top) / rect.height) * this.height;
    return {
      x: Math.max(0, Math.min(this.width - 1, Math.round(x))),
      y: Math.max(0, Math.min(this.height - 1, Math.round(y))),
    };
  }

  down(e) {
    // Once a pen has touched the pad, a resting hand is not ink.
    if (e.pointerType === 'pen') this.penSeen = true;
    else if (e.pointerType === 'touch' && this.penSeen) return;
    if (this.active || (e.pointerType === 'mouse' && e.button !== 0)) return;
    e.preventDefault();
    this.canvas.setPointerCapture?.(e.pointerId);
    const p = this.point(e);
    this.active = { id: e.pointerId, ...p };
    this.segment(p, p); // a dot is a stroke too
  }

  move(e) {
    if (!this.active || e.pointerId !== this.active.id) return;
    e.preventDefault();
    const events = e.getCoalescedEvents ? e.getCoalescedEvents() : [];
    for (const event of events.length ? events : [e]) {
      const p = this.point(event);
      if (p.x === this.active.x && p.y === this.active.y) continue;
      this.segment(this.active, p);
      this.active.x = p.x;
      this.active.y = p.y;
    }
  }

  up(e) {
    if (!this.active || e.pointerId !== this.active.id) return;
    this.active = null;
    this.onchange?.();
  }

  segment(from, to) {
    this.strokes.push({ mx: from.x, my: from.y, lx: to.x, ly: to.y });
    const c = this.context;
    c.beginPath();
    c.moveTo(from.x, from.y);
    c.lineTo(to.x, to.y);
    c.stroke();
  }

  clear() {
    this.strokes = [];
    this.active = null;
    this.context.clearRect(0, 0, this.width, this.height);
    this.onchange?.();
  }

  get empty() {
    return this.strokes.length === 0;
  }
}

// Draws strokes made on a pad of size into a canvas of any size (the preview in a box).
export function drawStrokes(canvas, strokes, size) {
  const rect = canvas.getBoundingClientRect();
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.max(1, Math.round(rect.width * ratio));
  canvas.height = Math.max(1, Math.round(rect.height * ratio));
  const c = canvas.getContext('2d');
  c.scale(canvas.width / size.w, canvas.height / size.h);
  c.lineCap = 'round';
  c.lineWidth = 2.5;
  c.strokeStyle = '#0a1f44';
  for (const s of strokes) {
    c.beginPath();
    c.moveTo(s.mx, s.my);
    c.lineTo(s.lx, s.ly);
    c.stroke();
  }
}
