import { describe, expect, it } from 'vitest';
import { exportFileName, exportText, formatLogTime, parseLogs, sampleEntry, statusClass } from './activityLog';

describe('parseLogs', () => {
  const entry = sampleEntry(Date.UTC(2026, 11, 10, 21, 56));

  it.each([
    ['nothing stored', null, []],
    ['a stored list', JSON.stringify([entry]), [entry]],
    ['not JSON', '[{"id":', []],
    ['JSON that is no list', '{"id":1}', []],
    ['a JSON text', '"hello"', []],
    ['items that are no objects are passed over', JSON.stringify([1, null, 'x', [entry], entry]), [entry]],
  ])('%s', (_name, text, expected) => {
    expect(parseLogs(text)).toEqual(expected);
  });
});

describe('activity log entries', () => {
  it('makes the sample entry with the seven fields in order', () => {
    const now = Date.UTC(2026, 0, 2, 3, 4, 5, 6);
    const entry = sampleEntry(now);
    expect(Object.keys(entry)).toEqual(['id', 'timestamp', 'action', 'status', 'details', 'filesScanned', 'sizeFound']);
    expect(entry).toEqual({
      id: now,
      timestamp: '2026-01-02T03:04:05.006Z',
      action: 'System Scan',
      status: 'Success',
      details: 'Found 450 MB of junk files across 234 items',
      filesScanned: 234,
      sizeFound: '450 MB',
    });
  });

  it('exports the list indented by two spaces under a time-stamped name', () => {
    const logs = [sampleEntry(2), sampleEntry(1)];
    const text = exportText(logs);
    expect(JSON.parse(text)).toEqual(logs);
    expect(text.split('\n')[1]).toBe('  {');
    expect(text.split('\n')[2]).toBe('    "id": 2,');
    expect(exportFileName(1765403760000)).toBe('tavrinholm-logs-1765403760000.json');
  });

  it.each([
    ['2026-12-10T21:56:00.000Z', 'UTC', /^Dec 10, 2026, 09:56\sPM$/],
    ['2026-12-10T21:56:00.000Z', 'Asia/Tokyo', /^Dec 11, 2026, 06:56\sAM$/],
    ['not a date', 'UTC', /^not a date$/],
    [undefined, 'UTC', /^$/],
  ])('shows %s in %s', (timestamp, zone, expected) => {
    expect(formatLogTime(timestamp, zone)).toMatch(expected);
  });

  it.each([
    ['Success', 'success'],
    ['Error', 'error'],
    [undefined, ''],
    [42, '42'],
  ])('status %s has the class "%s"', (status, cls) => {
    expect(statusClass(status)).toBe(cls);
  });
});
