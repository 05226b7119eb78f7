import { describe, expect, it, vi } from 'vitest';
import { createInvoker, type CommandFn } from './invokeCommand';

describe('invokeCommand', () => {
  it('loads the module once and passes the call through unchanged', async () => {
    const fn = vi.fn<CommandFn>(async (cmd, args) => ({ cmd, args }));
    const load = vi.fn(async () => ({ invoke: fn }));
    const invoke = createInvoker(load);

    await expect(invoke('get_settings')).resolves.toEqual({ cmd: 'get_settings', args: {} });
    await expect(invoke('scan_browser', { browsers: [] })).resolves.toEqual({ cmd: 'scan_browser', args: { browsers: [] } });
    expect(load).toHaveBeenCalledTimes(1);
    expect(fn).toHaveBeenCalledTimes(2);
  });

  it('shares one load between calls made before the module arrived', async () => {
    let release!: (m: { invoke: CommandFn }) => void;
    const load = vi.fn(() => new Promise<{ invoke: CommandFn }>((r) => (release = r)));
    const invoke = createInvoker(load);

    const first = invoke('a');
    const second = invoke('b');
    release({ invoke: async (cmd) => cmd });
    await expect(Promise.all([first, second])).resolves.toEqual(['a', 'b']);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('resolves every call to null for good when the module cannot be loaded', async () => {
    const load = vi.fn(async () => {
      throw new Error('chunk failed');
    });
    const invoke = createInvoker(load);

    await expect(invoke('get_settings')).resolves.toBeNull();
    await expect(invoke('set_settings', { settings: {} })).resolves.toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('ready() shares the load, settles after the waiting call went out, and settles when the load fails', async () => {
    let release!: (m: { invoke: CommandFn }) => void;
    const load = vi.fn(() => new Promise<{ invoke: CommandFn }>((r) => (release = r)));
    const sent: string[] = [];
    const invoke = createInvoker(load);

    const call = invoke('get_settings');
    const ready = invoke.ready().then(() => [...sent]);
    release({ invoke: async (cmd) => (sent.push(cmd), cmd) });
    await expect(ready).resolves.toEqual(['get_settings']);
    await expect(call).resolves.toBe('get_settings');
    expect(load).toHaveBeenCalledTimes(1);

    const failing = createInvoker(async () => {
      throw new Error('chunk failed');
    });
    await expect(failing.ready()).resolves.toBeUndefined();
    await expect(failing('get_settings')).resolves.toBeNull();
  });

  it('hands a rejection of the command through unchanged, as the plain text it is', async () => {
    const invoke = createInvoker(async () => ({
      invoke: async () => {
        throw 'Command nope not found';
      },
    }));
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
  });
});
