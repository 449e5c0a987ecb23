// The data-analysis libraries, published as page globals once the user is in: the chart library
// with the parts its dashboards use, d3 and d3-sankey. The graph libraries are chunks of their
// own, fetched only here, so nothing before the sign-in gate waits for them.
import {
  ArcElement, CategoryScale, Chart, DoughnutController, Filler, Legend, LineElement, LinearScale, PieController,
  PointElement, RadialLinearScale, Title, Tooltip,
} from 'chart.js';
import { BaseManager } from '../lib/shared/BaseManager.js';

export const CHART_PARTS = [
  CategoryScale, LinearScale, RadialLinearScale, PointElement, LineElement, ArcElement,
  Title, Tooltip, Legend, Filler, PieController, DoughnutController,
];

export class DataAnalysisManager extends BaseManager {
  constructor(dependencies = {}, {
    loadD3 = () => import('d3'),
    loadD3Sankey = () => import('d3-sankey'),
  } = {}) {
    super('DataAnalysisManager', dependencies);
    this.loaders = { loadD3, loadD3Sankey };
  }

  async onInit() {
    try {
      const [d3, d3Sankey] = await Promise.all([this.loaders.loadD3(), this.loaders.loadD3Sankey()]);
      Chart.register(...CHART_PARTS);
      window.Chart = Chart;
      window.d3 = d3;
      window.d3Sankey = d3Sankey;
      this.logger.success('Chart libraries loaded successfully');
    } catch (error) {
      this.logger.error('Failed to load chart libraries:', null, error);
      throw error;
    }
    this.logger.success('Data analysis manager initialized successfully');
  }
}
