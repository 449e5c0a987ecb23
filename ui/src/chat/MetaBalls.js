// The welcome state's small animation: a few dots drifting inside a circle, in the theme colour.
export class MetaBalls {
  constructor(container, { lightColor = '#0a1421', darkColor = '#34E6B4', ballCount = 5, size = 50 } = {}) {
    this.container = container;
    this.options = { lightColor, darkColor, ballCount, size };
    this.frame = null;
    this.balls = [];
    container.replaceChildren();
    const wrapper = document.createElement('div');
    wrapper.className = 'metaballs-wrapper';
    Object.assign(wrapper.style, { width: `${size}px`, height: `${size}px`, position: 'relative',
      borderRadius: '50%', overflow: 'hidden' });
    this.canvas = document.createElement('canvas');
    this.canvas.width = size;
    this.canvas.height = size;
    Object.assign(this.canvas.style, { width: '100%', height: '100%' });
    wrapper.append(this.canvas);
    container.append(wrapper);
    this.context = this.canvas.getContext('2d');
    for (let i = 0; i < ballCount; i += 1) {
      this.balls.push({ x: Math.random() * size, y: Math.random() * size, vx: (Math.random() - 0.5) * 0.1,
        vy: (Math.random() - 0.5) * 0.1, radius: 3 + Math.random() * 2 });
    }
    this.color = this.#themeColor();
    this.observer = new MutationObserver(() => { this.color = this.#themeColor(); });
    this.observer.observe(document.body, { attributes: true, attributeFilter: ['class'] });
    this.frame = requestAnimationFrame(() => this.#step());
  }

  #themeColor() {
    return document.body.classList.contains('theme-dark') ? this.options.darkColor : this.options.lightColor;
  }

  #step() {
    const { size } = this.options;
    const context = this.context;
    if (context) {
      context.clearRect(0, 0, size, size);
      context.fillStyle = this.color;
    }
    for (const ball of this.balls) {
      ball.x += ball.vx;
      ball.y += ball.vy;
      if (ball.x < ball.radius || ball.x > size - ball.radius) {
        ball.vx = -ball.vx;
        ball.x = Math.min(Math.max(ball.x, ball.radius), size - ball.radius);
      }
      if (ball.y < ball.radius || ball.y > size - ball.radius) {
        ball.vy = -ball.vy;
        ball.y = Math.min(Math.max(ball.y, ball.radius), size - ball.radius);
      }
      if (context) {
        context.beginPath();
        context.arc(ball.x, ball.y, ball.radius, 0, Math.PI * 2);
        context.fill();
      }
    }
    this.frame = requestAnimationFrame(() => this.#step());
  }

  destroy() {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    this.observer?.disconnect();
    this.container.replaceChildren();
    this.balls = [];
  }
}
