// Page-side command module: loaded on first use as a script file of its own. The desktop
// shell defines the entry before any page script runs; without it (a plain browser) this
// module fails to load and the caller falls back to "no data".
export type InvokeOptions = Record<string, unknown>;

type InvokeEntry = (cmd: string, args: Record<string, unknown>, options?: InvokeOptions) => Promise<unknown>;

declare global {
  interface Window {
    __TAVRINHOLM_INVOKE__?: InvokeEntry;
  }
}

const entry = window.__TAVRINHOLM_INVOKE__;
if (typeof entry !== 'function') {
  throw new Error('command entry unavailable');
}

export async function invoke(
  cmd: string,
  args: Record<string, unknown> = {},
  options?: InvokeOptions,
): Promise<unknown> {
  return window.__TAVRINHOLM_INVOKE__!(cmd, args, options);
}
