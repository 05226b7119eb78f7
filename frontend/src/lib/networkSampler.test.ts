import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createNetworkSampler, disconnectedState } from './networkSampler';

function reply(bytesReceived: number, bytesSent = 0, extra: Record<string, unknown> = {}) {
  return {
    isConnected: true,
    connectionType: 'ethernet',
    adapterId: 'eth0',
    networkName: 'eth0',
    adapterDescription: 'e1000e',
    ipAddress: '192.168.1.20',
    linkSpeedMbps: 1000,
    signalStrength: null,
    bytesReceived,
    bytesSent,
    latencyMs: 3,
    ...extra,
  };
}

/** A sampler fed from a list of replies (a function reply is called), with a clock the test sets. */
function fixture() {
  const clock = { t: 1_000_000 };
  const replies: unknown[] = [];
  const invoke = vi.fn(async () => {
    const next = replies.shift();
    return typeof next === 'function' ? next() : next;
  });
  const sampler = createNetworkSampler(invoke, () => clock.t);
  /** One sample `ms` after the previous one. */
  const step = async (r: unknown, ms = 1000) => {
    clock.t += ms;
    replies.push(r);
    await sampler.sample();
    return sampler.state;
  };
  return { clock, invoke, sampler, step };
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('networkSampler rates', () => {
  it.each([
    ['1,250,000 bytes in one second', 1_250_000, 1000, 10],
    ['125,000,000 bytes in one second', 125_000_000, 1000, 1000],
    ['500,000 bytes in two seconds', 500_000, 2000, 2],
    ['a counter that went down', -4000, 1000, 0],
  ])('%s', async (_name, delta, ms, mbps) => {
    const { step } = fixture();
    const first = await step(reply(10_000_000, 5000));
    expect(first.downloadRate).toBe(0);
    const s = await step(reply(10_000_000 + delta, 5000 + delta), ms);
    expect(s.downloadRate).toBeCloseTo(mbps, 9);
    expect(s.uploadRate).toBeCloseTo(mbps, 9);
  });

  it('counts the time between replies as at least a millisecond', async () => {
    const { step } = fixture();
    await step(reply(0));
    expect((await step(reply(125), 0)).downloadRate).toBeCloseTo(1, 9);
  });

  it('keeps the last 60 samples, oldest dropped', async () => {
    const { step } = fixture();
    let s = disconnectedState();
    for (let i = 0; i < 61; i++) s = await step(reply(i * 125_000));
    expect(s.history).toHaveLength(60);
    expect(s.history[0].timestamp).toBe(1_000_000 + 2 * 1000);
    expect(s.history[59].download).toBeCloseTo(1, 9);
  });

  it('restarts the history with one point of rate 0 on a new adapter', async () => {
    const { step } = fixture();
    await step(reply(0));
    await step(reply(1_250_000));
    const s = await step(reply(9_999_999_999, 0, { adapterId: 'wlan0', connectionType: 'wifi', signalStrength: 70 }));
    expect(s.history).toHaveLength(1);
    expect(s.history[0].download).toBe(0);
    expect(s.isWifi).toBe(true);
    expect(s.signalStrength).toBe(70);
    expect((await step(reply(10_001_249_999, 0, { adapterId: 'wlan0' }))).downloadRate).toBeCloseTo(10, 9);
  });

  it.each([
    ['a null reply', null],
    ['a rejected call', () => Promise.reject(new Error('boom'))],
    ['no isConnected', { connectionType: 'ethernet' }],
    ['isConnected not a bool', { ...reply(0), isConnected: 'yes' }],
    ['not connected', { ...reply(0), isConnected: false }],
  ])('%s resets to disconnected, and the next good reply has rate 0', async (_name, bad) => {
    const { step } = fixture();
    await step(reply(0));
    await step(reply(1_250_000));
    expect(await step(bad)).toEqual(disconnectedState());
    const s = await step(reply(2_500_000));
    expect(s.downloadRate).toBe(0);
    expect(s.history).toHaveLength(1);
  });

  it('takes only well-typed fields of a reply', async () => {
    const { step } = fixture();
    const s = await step({
      isConnected: true,
      connectionType: 'ethernet',
      adapterId: 7,
      networkName: null,
      linkSpeedMbps: '1000',
      signalStrength: 80,
      bytesReceived: 'x',
      latencyMs: null,
    });
    expect(s).toMatchObject({
      isConnected: true,
      isEthernet: true,
      isWifi: false,
      networkName: '',
      ipAddress: '',
      linkSpeedMbps: 0,
      signalStrength: null,
      latency: null,
    });
  });
});

describe('networkSampler start and stop', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('samples at once, then every second, and notifies subscribers', async () => {
    const { invoke, sampler } = fixture();
    invoke.mockResolvedValue(reply(0));
    const seen: boolean[] = [];
    const unsubscribe = sampler.subscribe((s) => seen.push(s.isConnected));
    expect(seen).toEqual([false]);
    await sampler.start();
    await sampler.start();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(3000);
    expect(invoke).toHaveBeenCalledTimes(4);
    unsubscribe();
    sampler.stop();
    expect(vi.getTimerCount()).toBe(0);
    expect(seen).toEqual([false, true, true, true, true]);
    // The last state stays for the next visit.
    expect(sampler.getSnapshot().isConnected).toBe(true);
  });

  it('a stop during the first sample leaves no timer; coming back starts exactly one', async () => {
    const { invoke, sampler } = fixture();
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    invoke.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise).mockResolvedValue(reply(0));

    const leaving = sampler.start();
    sampler.stop();
    const back = sampler.start();
    first.resolve(reply(0));
    await leaving;
    expect(vi.getTimerCount()).toBe(0);
    second.resolve(reply(0));
    await back;
    expect(vi.getTimerCount()).toBe(1);
    expect(sampler.started).toBe(true);

    sampler.stop();
    const third = deferred<unknown>();
    invoke.mockReturnValueOnce(third.promise);
    const again = sampler.start();
    sampler.stop();
    third.resolve(reply(0));
    await again;
    expect(sampler.timerId).toBeNull();
    expect(sampler.started).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });
});
