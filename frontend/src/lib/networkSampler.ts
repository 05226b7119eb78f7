// The live network figures of the shield overview: one sampler for the whole front end asks
// get_network_stats once a second while the network panel is shown and turns the cumulative byte
// counters into download and upload rates with a history of the last 60 samples. The panel
// starts it when it mounts and stops it when it unmounts; stopping keeps the last state, so a
// return shows it at once and its first rate is the average over the time away.
import { invokeCommand } from './invokeCommand';

export const SAMPLE_INTERVAL_MS = 1000;
export const HISTORY_LENGTH = 60;

export interface RatePoint {
  timestamp: number;
  download: number;
  upload: number;
}

export interface NetworkState {
  isConnected: boolean;
  isWifi: boolean;
  isEthernet: boolean;
  networkName: string;
  ipAddress: string;
  linkSpeedMbps: number;
  signalStrength: number | null;
  downloadRate: number;
  uploadRate: number;
  latency: number | null;
  history: RatePoint[];
}

interface PrevSample {
  timestamp: number;
  bytesReceived: number;
  bytesSent: number;
  adapterId: string;
}

export type NetworkListener = (state: NetworkState) => void;

export interface NetworkSampler {
  listeners: Set<NetworkListener>;
  timerId: ReturnType<typeof setInterval> | null;
  started: boolean;
  prev: PrevSample | null;
  state: NetworkState;
  start(): Promise<void>;
  stop(): void;
  subscribe(listener: NetworkListener): () => void;
  getSnapshot(): NetworkState;
  sample(): Promise<void>;
  emit(): void;
}

export function disconnectedState(): NetworkState {
  return {
    isConnected: false,
    isWifi: false,
    isEthernet: false,
    networkName: '',
    ipAddress: '',
    linkSpeedMbps: 0,
    signalStrength: null,
    downloadRate: 0,
    uploadRate: 0,
    latency: null,
    history: [],
  };
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && !Number.isNaN(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const count = (v: unknown): number => (isNumber(v) ? v : 0);

/** Megabits per second from two readings of a byte counter `seconds` apart; 0 when it went down. */
export function rateMbps(current: number, previous: number, seconds: number): number {
  const delta = current - previous;
  return delta > 0 ? (8 * delta) / 1_000_000 / seconds : 0;
}

type Invoke = (cmd: string) => Promise<unknown>;

export function createNetworkSampler(invoke: Invoke, now: () => number = Date.now): NetworkSampler {
  // Each start gets a number; the timer is set up only by the start that is still current when
  // its first sample ends, so a stop (or a stop and a new start) during that sample wins.
  let run = 0;

  const sampler: NetworkSampler = {
    listeners: new Set(),
    timerId: null,
    started: false,
    prev: null,
    state: disconnectedState(),

    async start() {
      if (sampler.started) return;
      sampler.started = true;
      const mine = ++run;
      await sampler.sample();
      if (mine !== run || !sampler.started || sampler.timerId !== null) return;
      sampler.timerId = setInterval(() => void sampler.sample(), SAMPLE_INTERVAL_MS);
    },

    stop() {
      run++;
      if (sampler.timerId !== null) clearInterval(sampler.timerId);
      sampler.timerId = null;
      sampler.started = false;
    },

    subscribe(listener) {
      sampler.listeners.add(listener);
      listener(sampler.state);
      return () => {
        sampler.listeners.delete(listener);
      };
    },

    getSnapshot() {
      return sampler.state;
    },

    async sample() {
      let reply: unknown = null;
      try {
        reply = await invoke('get_network_stats');
      } catch {
        reply = null;
      }
      const t = now();
      const r = reply as Record<string, unknown> | null;
      if (r === null || typeof r !== 'object' || typeof r.isConnected !== 'boolean') {
        sampler.prev = null;
        sampler.state = disconnectedState();
        sampler.emit();
        return;
      }
      const adapterId = text(r.adapterId);
      let adapterChanged = false;
      if (adapterId !== '' && sampler.prev !== null && sampler.prev.adapterId !== adapterId) {
        adapterChanged = true;
        sampler.prev = null;
      }
      const bytesReceived = count(r.bytesReceived);
      const bytesSent = count(r.bytesSent);
      let download = 0;
      let upload = 0;
      const prev = sampler.prev;
      if (r.isConnected && prev !== null) {
        const seconds = Math.max((t - prev.timestamp) / 1000, 0.001);
        download = rateMbps(bytesReceived, prev.bytesReceived, seconds);
        upload = rateMbps(bytesSent, prev.bytesSent, seconds);
      }
      if (!r.isConnected) {
        sampler.prev = null;
        sampler.state = disconnectedState();
        sampler.emit();
        return;
      }
      sampler.prev = { timestamp: t, bytesReceived, bytesSent, adapterId };
      const history = [...(adapterChanged ? [] : sampler.state.history), { timestamp: t, download, upload }].slice(-HISTORY_LENGTH);
      const isWifi = r.connectionType === 'wifi';
      sampler.state = {
        isConnected: true,
        isWifi,
        isEthernet: r.connectionType === 'ethernet',
        networkName: text(r.networkName),
        ipAddress: text(r.ipAddress),
        linkSpeedMbps: isNumber(r.linkSpeedMbps) ? r.linkSpeedMbps : 0,
        signalStrength: isWifi && isNumber(r.signalStrength) ? r.signalStrength : null,
        downloadRate: download,
        uploadRate: upload,
        latency: isNumber(r.latencyMs) ? r.latencyMs : null,
        history,
      };
      sampler.emit();
    },

    emit() {
      for (const listener of [...sampler.listeners]) listener(sampler.state);
    },
  };
  return sampler;
}

/** The one sampler of the front end. */
export const networkSampler = createNetworkSampler((cmd) => invokeCommand(cmd));
