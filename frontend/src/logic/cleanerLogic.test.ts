import { describe, expect, it } from 'vitest';
import {
  allSelected,
  categoryKeys,
  cleaningFailureText,
  rejectionText,
  runningBrowserNames,
  selectedRecords,
  toggleCategory,
  toggleKey,
  type ScanSystemResult,
} from './cleanerLogic';

function scan(counts: number[]): ScanSystemResult {
  return {
    success: true,
    categories: counts.map((n, c) => ({
      category: `C${c}`,
      filesFound: n,
      totalSize: '0 Bytes',
      items: Array.from({ length: n }, (_, i) => ({ path: `/t/${c}/${i}`, sizeBytes: i, size: `${i}.00 Bytes`, category: `C${c}` })),
    })),
  };
}

describe('selection', () => {
  it('toggles a key in click order without duplicates', () => {
    expect(toggleKey([], '0-1')).toEqual(['0-1']);
    expect(toggleKey(['0-1', '0-2'], '0-1')).toEqual(['0-2']);
    expect(toggleKey(['0-2'], '0-1')).toEqual(['0-2', '0-1']);
  });

  it('select all appends only the missing keys, and clears when all are selected', () => {
    const result = scan([3, 2]);
    const keys = categoryKeys(result, 0);
    expect(toggleCategory(['1-0', '0-1'], keys)).toEqual(['1-0', '0-1', '0-0', '0-2']);
    expect(toggleCategory(['0-2', '1-0', '0-0', '0-1'], keys)).toEqual(['1-0']);
  });

  it('an empty category counts as all selected and selects nothing', () => {
    const keys = categoryKeys(scan([0]), 0);
    expect(allSelected([], keys)).toBe(true);
    expect(toggleCategory([], keys)).toEqual([]);
  });

  it('covers items past the tenth and sends the records in selection order', () => {
    const result = scan([25]);
    const all = toggleCategory([], categoryKeys(result, 0));
    expect(all).toHaveLength(25);
    const records = selectedRecords(result, ['0-24', '0-3']);
    expect(records).toEqual([result.categories[0].items[24], result.categories[0].items[3]]);
    expect(records[0]).toBe(result.categories[0].items[24]);
  });

  it('multi-digit positions split at the hyphen', () => {
    const result = scan([1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 13]);
    expect(selectedRecords(result, ['11-12'])[0].path).toBe('/t/11/12');
  });
});

describe('texts', () => {
  it('running names come from the last scan in its order', () => {
    expect(
      runningBrowserNames({
        success: true,
        totalSizeFormatted: '0 Bytes',
        browsers: [
          { name: 'Mozilla Firefox', key: 'firefox', isRunning: true, cacheSizeFormatted: '0 Bytes' },
          { name: 'Microsoft Edge', key: 'edge', isRunning: false, cacheSizeFormatted: '0 Bytes' },
          { name: 'Google Chrome', key: 'chrome', isRunning: true, cacheSizeFormatted: '0 Bytes' },
        ],
      }),
    ).toEqual(['Mozilla Firefox', 'Google Chrome']);
    expect(runningBrowserNames(null)).toEqual([]);
  });

  it('a failed clean names the summary and the first reason', () => {
    expect(
      cleaningFailureText({
        success: false,
        cleaned: 0,
        totalSizeFreedFormatted: '0 Bytes',
        message: 'Deleted 0 items, freed 0 Bytes (2 failed)',
        failed: [
          { path: '/a', error: 'Permission denied (os error 13)' },
          { path: '/b', error: 'Device or resource busy (os error 16)' },
        ],
      }),
    ).toBe('Deleted 0 items, freed 0 Bytes (2 failed): Permission denied (os error 13)');
    expect(
      cleaningFailureText({
        success: false,
        totalSizeFreedFormatted: '0 Bytes',
        message: 'Cleaned 0 browser(s), freed 0 Bytes (1 failed)',
        failed: [{ browser: 'Google Chrome', reason: 'Browser is running. Please close it first.' }],
      }),
    ).toBe('Cleaned 0 browser(s), freed 0 Bytes (1 failed): Browser is running. Please close it first.');
    expect(cleaningFailureText({ success: false, totalSizeFreedFormatted: '0 Bytes' })).toBe('unknown error');
  });

  it('a rejection shows its own text', () => {
    expect(rejectionText('invalid args `items` for command `clean_items`: x')).toBe('invalid args `items` for command `clean_items`: x');
    expect(rejectionText(new Error('boom'))).toBe('boom');
  });
});
