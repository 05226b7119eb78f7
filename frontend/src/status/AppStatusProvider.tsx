// App-wide status every page can read: the protection view derived from the shield switches.
// The dashboard's scan state joins this value when the dashboard is built.
import { createContext, type ComponentChildren } from 'preact';
import { useContext, useMemo } from 'preact/hooks';
import { computeProtection, type ProtectionView } from '../security/securityState';
import { useSecurity } from '../security/SecurityProvider';

export interface AppStatusValue {
  protection: ProtectionView;
}

const AppStatusContext = createContext<AppStatusValue | null>(null);

export function AppStatusProvider({ children }: { children: ComponentChildren }) {
  const { state } = useSecurity();
  const protection = useMemo(() => computeProtection(state), [state]);
  const value = useMemo(() => ({ protection }), [protection]);
  return <AppStatusContext.Provider value={value}>{children}</AppStatusContext.Provider>;
}

export function useAppStatus(): AppStatusValue {
  const value = useContext(AppStatusContext);
  if (!value) throw new Error('useAppStatus must be used within AppStatusProvider');
  return value;
}
