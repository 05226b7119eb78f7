import { useEffect, useRef } from 'preact/hooks';

/** A ref that is true while the component is mounted and false once it has been unmounted. */
export function useMounted() {
  const mounted = useRef(true);
  useEffect(() => () => {
    mounted.current = false;
  }, []);
  return mounted;
}
