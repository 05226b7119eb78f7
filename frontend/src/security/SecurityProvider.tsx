import { createContext, type ComponentChildren } from 'preact';
import { useCallback, useContext, useEffect, useMemo, useState } from 'preact/hooks';
import { createSecurityStateStore, type SecurityState, type SecurityStateStore } from './securityState';
import { pageStorage } from '../lib/storage';

export interface SecurityValue {
  state: SecurityState;
  setFeature: (key: string, value: boolean) => void;
}

// One store for the whole page, created when the front end starts.
let pageStore: SecurityStateStore | null = null;
export function securityStore(): SecurityStateStore {
  if (!pageStore) pageStore = createSecurityStateStore(pageStorage());
  return pageStore;
}

const SecurityContext = createContext<SecurityValue | null>(null);

export function SecurityProvider({ children, store = securityStore() }: { children: ComponentChildren; store?: SecurityStateStore }) {
  const [state, setState] = useState(() => store.getSnapshot());
  useEffect(() => {
    setState(store.getSnapshot());
    return store.subscribe(() => setState(store.getSnapshot()));
  }, [store]);
  const setFeature = useCallback((key: string, value: boolean) => store.setFeature(key, value), [store]);
  const value = useMemo(() => ({ state, setFeature }), [state, setFeature]);
  return <SecurityContext.Provider value={value}>{children}</SecurityContext.Provider>;
}

export function useSecurity(): SecurityValue {
  const value = useContext(SecurityContext);
  if (!value) throw new Error('useSecurity must be used within SecurityProvider');
  return value;
}
