// App-wide status every page can read: the health scan (which keeps running while the user is on
// other pages), the overview of its last completed run, and the protection view derived from the
// shield switches.
import { createContext, type ComponentChildren } from 'preact';
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { computeProtection, type ProtectionView } from '../security/securityState';
import { useSecurity } from '../security/SecurityProvider';
import { toast } from '../components/toast';
import { rejectionText } from '../logic/cleanerLogic';
import { healthScanStages, isAbortError, runHealthScan, type ScanResult } from './healthScan';
import { buildHealthOverview, type HealthValue } from './healthOverview';

export interface ScanState {
  status: 'idle' | 'running' | 'completed';
  progress: number;
  stageIndex: number;
  message: string;
  result: ScanResult | null;
}

export interface AppStatusValue {
  scan: ScanState;
  startScan: () => Promise<void>;
  health: HealthValue | null;
  protection: ProtectionView;
}

export const initialScan: ScanState = { status: 'idle', progress: 0, stageIndex: 0, message: '', result: null };

const AppStatusContext = createContext<AppStatusValue | null>(null);

export function AppStatusProvider({ children }: { children: ComponentChildren }) {
  const { state } = useSecurity();
  const protection = useMemo(() => computeProtection(state), [state]);
  // The scan counts its recommendations with the shield summary of the moment it gets there.
  const protectionNow = useRef(protection);
  protectionNow.current = protection;
  const [scan, setScan] = useState<ScanState>(initialScan);
  // The running scan's cancellation handle; null while no scan runs.
  const running = useRef<AbortController | null>(null);

  useEffect(() => () => running.current?.abort(), []);

  const startScan = useCallback(async () => {
    if (running.current) return;
    const handle = new AbortController();
    running.current = handle;
    setScan((s) => ({ ...s, status: 'running', progress: 0, stageIndex: 0, message: healthScanStages[0].pending }));
    try {
      const result = await runHealthScan(
        handle.signal,
        (update) => setScan((s) => ({ ...s, ...update })),
        () => protectionNow.current.shield,
      );
      setScan((s) => ({ ...s, status: 'completed', progress: 100, result }));
      toast.success('PC health scan complete');
    } catch (error) {
      if (isAbortError(error)) return;
      toast.error(`Scan failed: ${rejectionText(error)}`);
      setScan((s) => ({ ...s, status: s.result ? 'completed' : 'idle' }));
    } finally {
      if (running.current === handle) running.current = null;
    }
  }, []);

  const health = useMemo(
    () => (scan.result ? buildHealthOverview(scan.result.raw, protection.shield) : null),
    [scan.result, protection],
  );
  const value = useMemo(() => ({ scan, startScan, health, protection }), [scan, startScan, health, protection]);
  return <AppStatusContext.Provider value={value}>{children}</AppStatusContext.Provider>;
}

export function useAppStatus(): AppStatusValue {
  const value = useContext(AppStatusContext);
  if (!value) throw new Error('useAppStatus must be used within AppStatusProvider');
  return value;
}
