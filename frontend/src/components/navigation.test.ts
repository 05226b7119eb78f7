import { describe, expect, it } from 'vitest';
import { NAV_ITEMS, shieldGroupOpen } from './navigation';

describe('sidebar', () => {
  it('lists the fifteen pages once each', () => {
    const ids = NAV_ITEMS.map((i) => i.id);
    expect(new Set(ids).size).toBe(15);
  });

  it.each([
    ['closed on a page outside the group', false, 'cleaner', false],
    ['open while a child page is current, whatever the flag', false, 'shield-device', true],
    ['open by hand on any page', true, 'cleaner', true],
    ['the parent page alone does not open it', false, 'shieldsecurity', false],
  ])('%s', (_name, manualOpen, page, expected) => {
    expect(shieldGroupOpen(manualOpen, page)).toBe(expected);
  });
});
