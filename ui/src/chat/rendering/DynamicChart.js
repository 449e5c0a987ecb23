// A ChartData payload as a canvas that is drawn once it is in the document. Charts whose canvas
// has left the document are released, so a long conversation holds only the charts it shows.
import { Chart } from './chartSetup.js';
import { errorBox } from './TableRenderer.js';

const PALETTE = [
  'rgba(255, 99, 132, 0.6)', 'rgba(54, 162, 235, 0.6)', 'rgba(255, 206, 86, 0.6)', 'rgba(75, 192, 192, 0.6)',
  'rgba(153, 102, 255, 0.6)', 'rgba(255, 159, 64, 0.6)', 'rgba(199, 199, 199, 0.6)', 'rgba(83, 102, 255, 0.6)',
  'rgba(255, 99, 255, 0.6)', 'rgba(99, 255, 132, 0.6)',
];
const TYPES = ['bar', 'line', 'pie', 'doughnut', 'radar', 'polarArea', 'bubble', 'scatter'];
const BY_LOWER = new Map(TYPES.map((type) => [type.toLowerCase(), type]));
// Radial and round kinds have no x and y axes to title.
const NO_AXES = new Set(['pie', 'doughnut', 'radar', 'polararea']);
const BUBBLE_RADIUS = 6;

const live = new Set();

// Scatter and bubble charts take points; plain numbers are placed by their index.
function pointsOf(type, data) {
  if (type !== 'scatter' && type !== 'bubble') return data;
  return data.map((value, index) => {
    if (typeof value !== 'number') return value;
    return type === 'bubble' ? { x: index, y: value, r: BUBBLE_RADIUS } : { x: index, y: value };
  });
}

export const DynamicChart = {
  normalizeChartType(name) {
    const lower = String(name ?? '').toLowerCase();
    const type = BY_LOWER.get(lower);
    if (type) return type;
    console.warn(`Unknown chart type: ${name}, defaulting to 'bar'`);
    return 'bar';
  },

  generateColors(count) {
    return Array.from({ length: count }, (_, i) => PALETTE[i % PALETTE.length]);
  },

  config(data) {
    const type = DynamicChart.normalizeChartType(data.chart_type);
    const config = {
      type,
      data: {
        labels: data.labels,
        datasets: data.datasets.map((set) => ({
          label: set.label,
          data: pointsOf(type, set.data),
          backgroundColor: set.background_color ?? DynamicChart.generateColors(set.data.length),
          borderColor: set.border_color ?? '#1976d2',
          borderWidth: 2,
          fill: set.fill ?? false,
        })),
      },
      options: {
        responsive: true,
        maintainAspectRatio: false,
        plugins: {
          legend: { position: 'top' },
          title: { display: true, text: data.title ?? '', font: { size: 16, weight: 'bold' } },
        },
      },
    };
    if (!NO_AXES.has(String(data.chart_type).toLowerCase())) {
      config.options.scales = {
        x: { title: { display: !!data.x_axis_label, text: data.x_axis_label || '' } },
        y: { title: { display: !!data.y_axis_label, text: data.y_axis_label || '' } },
      };
    }
    return config;
  },

  create(data) {
    if (!data || !data.chart_type || !data.labels || !data.datasets || typeof data.chart_type !== 'string'
      || !Array.isArray(data.labels) || !Array.isArray(data.datasets)
      || !data.datasets.every((set) => set && Array.isArray(set.data))) {
      return errorBox('chart-error', 'Invalid chart data');
    }
    const wrapper = document.createElement('div');
    wrapper.className = 'chart-wrapper';
    const container = document.createElement('div');
    container.className = 'chart-container';
    const canvas = document.createElement('canvas');
    canvas.width = 800;
    canvas.height = 400;
    canvas.style.maxWidth = '100%';
    canvas.style.maxHeight = '400px';
    canvas.setAttribute('data-chart-config', JSON.stringify(DynamicChart.config(data)));
    canvas.classList.add('chart-needs-init');
    container.append(canvas);
    wrapper.append(container);
    return wrapper;
  },

  initializePendingCharts(root = document) {
    const pending = [...root.querySelectorAll('canvas.chart-needs-init')];
    for (const canvas of pending) {
      canvas.classList.remove('chart-needs-init');
      const text = canvas.getAttribute('data-chart-config');
      if (!text) {
        console.warn('[DynamicChart] No config found for canvas');
        continue;
      }
      try {
        const config = JSON.parse(text);
        console.log('[DynamicChart] Initializing chart:', config.type, canvas.isConnected,
          `${canvas.width}x${canvas.height}`);
        const chart = new Chart(canvas, config);
        live.add(chart);
        console.log('[DynamicChart] Chart created successfully:', chart.id);
      } catch (error) {
        console.error('[DynamicChart] Failed to initialize chart:', error);
        console.error('[DynamicChart] Stack trace:', error?.stack);
      }
    }
    if (pending.length > 0) console.log(`[DynamicChart] Initialized ${pending.length} charts`);
  },

  /** Destroys the charts whose canvas is no longer in the document. */
  releaseDetachedCharts() {
    for (const chart of [...live]) {
      if (chart.canvas?.isConnected) continue;
      chart.destroy();
      live.delete(chart);
    }
  },

  liveChartCount() {
    return live.size;
  },
};
