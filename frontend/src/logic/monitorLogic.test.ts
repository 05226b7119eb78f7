import { describe, expect, it } from 'vitest';
import {
  allSelected,
  chipClass,
  CPU_CHIP_LIMIT,
  endOneQuestion,
  endSelectedQuestion,
  gaugeColor,
  gbCaption,
  healthIssues,
  healthVerdict,
  MEM_CHIP_LIMIT,
  toggleSelection,
  uptimeText,
  usageCell,
  usageLevel,
} from './monitorLogic';

describe('usage thresholds', () => {
  it.each([
    [0, '#4caf50', 'Good', 'status-good'],
    [59.9, '#4caf50', 'Good', 'status-good'],
    [60, '#ff9800', 'Warning', 'status-warning'],
    [79.9, '#ff9800', 'Warning', 'status-warning'],
    [80, '#ff3b3b', 'Critical', 'status-critical'],
    [100, '#ff3b3b', 'Critical', 'status-critical'],
  ])('%s', (value, colour, label, className) => {
    expect(gaugeColor(value)).toBe(colour);
    expect(usageLevel(value)).toEqual({ label, className });
  });
});

describe('uptimeText', () => {
  it.each([
    [86400 + 3600 + 60 + 1, '1d 1h 1m'],
    [3660, '1h 1m'],
    [59, '0m'],
    [0, '0m'],
    [86400, '1d 0h 0m'],
    [3 * 86400 + 59, '3d 0h 0m'],
  ])('%s s', (seconds, text) => expect(uptimeText(seconds)).toBe(text));
});

describe('health analysis', () => {
  it('uses strict limits and a fixed order', () => {
    expect(healthIssues({ cpu: 80, ram: { usage: 85 }, disk: { usage: 90 } })).toEqual([]);
    expect(healthIssues({ cpu: 80.1 })).toEqual(['High CPU usage detected']);
    expect(healthIssues({ cpu: 99, ram: { usage: 85.1 }, disk: { usage: 90.1 } })).toEqual([
      'High CPU usage detected',
      'High memory usage detected',
      'Disk space running low',
    ]);
    expect(healthIssues(null)).toEqual([]);
  });
  it('reports in one toast', () => {
    expect(healthVerdict([])).toEqual({ kind: 'success', text: 'System health is excellent!' });
    expect(healthVerdict(['High CPU usage detected'])).toEqual({
      kind: 'error',
      text: 'Found 1 issue(s): High CPU usage detected',
    });
    expect(healthVerdict(['a', 'b']).text).toBe('Found 2 issue(s): a, b');
  });
});

describe('figure texts', () => {
  it('inserts the values unchanged, missing ones as 0', () => {
    expect(gbCaption({ used: 1.13, total: 23.54 })).toBe('1.13 / 23.54 GB');
    expect(gbCaption(undefined)).toBe('0 / 0 GB');
    expect(usageCell({ usage: 4.8, used: 1.13, total: 23.5 })).toBe('4.8% (1.13/23.5 GB)');
    expect(usageCell({})).toBe('0% (0/0 GB)');
  });
  it('turns a chip red only above its limit', () => {
    expect(chipClass('50.0', CPU_CHIP_LIMIT)).toBe('usage-badge');
    expect(chipClass('50.1', CPU_CHIP_LIMIT)).toBe('usage-badge high');
    expect(chipClass('10.0', MEM_CHIP_LIMIT)).toBe('usage-badge');
    expect(chipClass('10.1', MEM_CHIP_LIMIT)).toBe('usage-badge high');
    expect(chipClass('242.4', CPU_CHIP_LIMIT)).toBe('usage-badge high');
  });
});

describe('selection', () => {
  it('keeps selection order and ids that left the list', () => {
    let s: number[] = [];
    s = toggleSelection(s, 7, true);
    s = toggleSelection(s, 3, true);
    s = toggleSelection(s, 7, true);
    expect(s).toEqual([7, 3]);
    s = toggleSelection(s, 7, false);
    expect(s).toEqual([3]);
    const listed = [{ pid: 5, name: 'a', cpu: '0.0', mem: '0.0', memMb: 1 }];
    // Counts decide, as the header box compares them: a stale id counts too.
    expect(allSelected([3], listed)).toBe(true);
    expect(allSelected([], listed)).toBe(false);
  });
  it('asks in the page’s words', () => {
    expect(endOneQuestion({ name: 'sleep', pid: 42 })).toBe('End process "sleep" (PID: 42)?');
    expect(endSelectedQuestion(30)).toBe('End 30 selected process(es)?');
  });
});
