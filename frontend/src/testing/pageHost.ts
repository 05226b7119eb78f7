import { vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';

/** A fresh element on the document body for a page under test to render into. */
export function makeHost(): HTMLElement {
  const host = document.createElement('div');
  document.body.appendChild(host);
  return host;
}

/** Unmounts what was rendered into `host`, takes it off the document and restores every spy. */
export function clearHost(host: HTMLElement) {
  render(null, host);
  host.remove();
  vi.restoreAllMocks();
}

/** Lets a few rounds of pending replies and the renders they cause finish. */
export const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
