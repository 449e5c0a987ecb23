// The chart library, registered once when the page loads with every kind the chat draws.
import {
  ArcElement, BarController, BarElement, BubbleController, CategoryScale, Chart, DoughnutController, Filler,
  Legend, LineController, LineElement, LinearScale, PieController, PointElement, PolarAreaController,
  RadarController, RadialLinearScale, ScatterController, Title, Tooltip,
} from 'chart.js';

Chart.register(
  BarController, LineController, PieController, DoughnutController, RadarController, PolarAreaController,
  BubbleController, ScatterController,
  CategoryScale, LinearScale, RadialLinearScale,
  PointElement, LineElement, BarElement, ArcElement,
  Tooltip, Legend, Title, Filler,
);

export { Chart };
