import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { subscribeToasts, toast, type ToastItem } from './toast';

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows success and error toasts for 3000 ms each', () => {
    let shown: ToastItem[] = [];
    const unsubscribe = subscribeToasts((items) => (shown = items));
    toast.success('Sample log added');
    vi.advanceTimersByTime(1000);
    toast.error('Failed to save settings');
    expect(shown.map((t) => [t.kind, t.text])).toEqual([
      ['success', 'Sample log added'],
      ['error', 'Failed to save settings'],
    ]);
    vi.advanceTimersByTime(1999);
    expect(shown).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(shown.map((t) => t.text)).toEqual(['Failed to save settings']);
    vi.advanceTimersByTime(1000);
    expect(shown).toEqual([]);
    unsubscribe();
  });
});
