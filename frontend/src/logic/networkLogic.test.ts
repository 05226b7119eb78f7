import { describe, expect, it } from 'vitest';
import { buildRatePolylines, formatRate, latencyText, linkSpeedText, rateText } from './networkLogic';

describe('formatRate', () => {
  it.each([
    [0, '0.00'],
    [1.005, '1.00'],
    [9.999, '10.00'],
    [10, '10.0'],
    [12.34, '12.3'],
    [99.96, '100.0'],
    [100, '100'],
    [1000, '1000'],
    [-1, '0.00'],
    [Number.NaN, '0.00'],
    [Number.POSITIVE_INFINITY, '0.00'],
  ])('%s -> %s', (rate, text) => expect(formatRate(rate)).toBe(text));
});

describe('buildRatePolylines', () => {
  const p = (download: number, upload: number) => ({ timestamp: 0, download, upload });

  it('all-zero rates: the minimum scale and both lines on the bottom edge', () => {
    const lines = buildRatePolylines([p(0, 0), p(0, 0), p(0, 0)]);
    expect(lines.max).toBe(0.1);
    expect(formatRate(lines.max)).toBe('0.10');
    expect(lines.download).toBe('0.00,100.00 50.00,100.00 100.00,100.00');
    expect(lines.upload).toBe(lines.download);
  });

  it('one point sits at x 100', () => {
    const lines = buildRatePolylines([p(4, 1)]);
    expect(lines.download).toBe('100.00,0.00');
    expect(lines.upload).toBe('100.00,75.00');
  });

  it('scales to the largest value of either series', () => {
    const lines = buildRatePolylines([p(2, 8), p(4, 0), p(1, 2), p(0, 1), p(8, 0)]);
    expect(lines.max).toBe(8);
    expect(lines.download).toBe('0.00,75.00 25.00,50.00 50.00,87.50 75.00,100.00 100.00,0.00');
    expect(lines.upload).toBe('0.00,0.00 25.00,100.00 50.00,75.00 75.00,87.50 100.00,100.00');
  });

  it('no history, no points', () => {
    expect(buildRatePolylines([])).toEqual({ max: 0.1, download: '', upload: '' });
  });
});

describe('panel texts', () => {
  it.each([
    [866.7, '867 Mbps'],
    [1000, '1.0 Gbps'],
    [2500, '2.5 Gbps'],
    [10000, '10.0 Gbps'],
    [54, '54 Mbps'],
    [0, 'Unavailable'],
    [-5, 'Unavailable'],
    [Number.NaN, 'Unavailable'],
    [Number.POSITIVE_INFINITY, 'Unavailable'],
  ])('link speed %s -> %s', (mbps, text) => expect(linkSpeedText(mbps)).toBe(text));

  it('rates and latency when connected and not', () => {
    expect(rateText(true, 10)).toBe('10.0 Mbps');
    expect(rateText(false, 10)).toBe('0 KB/s');
    expect(latencyText(true, 2.6)).toBe('3 ms');
    expect(latencyText(true, null)).toBe('Unavailable');
    expect(latencyText(false, 3)).toBe('Unavailable');
  });
});
