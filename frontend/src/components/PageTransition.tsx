import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';

export const PAGE_TRANSITION_MS = 300;

/**
 * Shows the page of `pageKey`. On a change the old page fades out moving up, then the new
 * page, built anew (keyed by its id), fades in from below; 0.3 s each, one after the other.
 */
export function PageTransition({ pageKey, render }: { pageKey: string; render: (key: string) => ComponentChildren }) {
  const [shown, setShown] = useState(pageKey);
  const leaving = shown !== pageKey;

  useEffect(() => {
    if (!leaving) return undefined;
    const timer = setTimeout(() => setShown(pageKey), PAGE_TRANSITION_MS);
    return () => clearTimeout(timer);
  }, [pageKey, leaving]);

  return (
    <div key={shown} class={`page-transition${leaving ? ' page-exit' : ' page-enter'}`} data-page-id={shown}>
      {render(shown)}
    </div>
  );
}
