// The single way a page calls the back end. The command module is loaded once, on the first
// call; calls made while it loads share that load. When it cannot be loaded, every call for the
// rest of the page's life resolves to null ("no data").
export type CommandArgs = Record<string, unknown>;
export type CommandFn = (cmd: string, args: CommandArgs) => Promise<unknown>;
export type ModuleLoader = () => Promise<{ invoke: CommandFn }>;

const resolveNull: CommandFn = async () => null;

export function createInvoker(load: ModuleLoader) {
  let cached: CommandFn | null = null;
  let loading: Promise<CommandFn> | null = null;

  function loadOnce(): Promise<CommandFn> {
    if (!loading) {
      loading = load().then(
        (mod) => (typeof mod?.invoke === 'function' ? mod.invoke : resolveNull),
        () => resolveNull,
      ).then((fn) => {
        cached = fn;
        return fn;
      });
    }
    return loading;
  }

  return async function invokeCommand<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T | null> {
    const fn = cached ?? (await loadOnce());
    return (await fn(cmd, args)) as T | null;
  };
}

export const invokeCommand = createInvoker(() => import('../ipc/command'));
