// Texts and drawing rules of the network panel that do not depend on rendering.
import type { RatePoint } from '../lib/networkSampler';

/** A rate in Mbps: no decimals from 100, one from 10, else two; not finite or negative is 0. */
export function formatRate(rate: number): string {
  const r = Number.isFinite(rate) && rate >= 0 ? rate : 0;
  if (r >= 100) return r.toFixed(0);
  if (r >= 10) return r.toFixed(1);
  return r.toFixed(2);
}

export const MIN_GRAPH_SCALE = 0.1;

export interface RatePolylines {
  max: number;
  download: string;
  upload: string;
}

/**
 * The two lines of the activity graph in a 100 x 100 box: x spread evenly (a single point at
 * x 100), y from the bottom by the share of the largest rate, which is at least 0.1 Mbps.
 */
export function buildRatePolylines(history: readonly RatePoint[]): RatePolylines {
  let max = MIN_GRAPH_SCALE;
  for (const p of history) max = Math.max(max, p.download, p.upload);
  const n = history.length;
  const line = (value: (p: RatePoint) => number) =>
    history
      .map((p, i) => {
        const x = n <= 1 ? 100 : (i / (n - 1)) * 100;
        const y = 100 - Math.min(100, (value(p) / max) * 100);
        return `${x.toFixed(2)},${y.toFixed(2)}`;
      })
      .join(' ');
  return { max, download: line((p) => p.download), upload: line((p) => p.upload) };
}

/** "867 Mbps", "1.0 Gbps", or "Unavailable" for no speed. */
export function linkSpeedText(mbps: number): string {
  if (!Number.isFinite(mbps) || !(mbps > 0)) return 'Unavailable';
  if (mbps >= 1000) return `${(mbps / 1000).toFixed(1)} Gbps`;
  return `${Math.round(mbps)} Mbps`;
}

/** A download or upload figure of the activity card. */
export function rateText(isConnected: boolean, rate: number): string {
  return isConnected ? `${formatRate(rate)} Mbps` : '0 KB/s';
}

export function latencyText(isConnected: boolean, latency: number | null): string {
  return isConnected && latency !== null ? `${Math.round(latency)} ms` : 'Unavailable';
}
