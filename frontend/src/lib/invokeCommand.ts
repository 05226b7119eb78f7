// The single way a page calls the back end. The command module is loaded once, on the first
// call; calls made while it loads share that load (ready() waits for it). When it cannot be loaded, every call for the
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

  async function invokeCommand<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T | null> {
    const fn = cached ?? (await loadOnce());
    return (await fn(cmd, args)) as T | null;
  }
  // Settles once the module is loaded or known unloadable; calls waiting for the load go out first.
  invokeCommand.ready = async (): Promise<void> => {
    await loadOnce();
  };
  return invokeCommand;
}

export const invokeCommand = createInvoker(() => import('../ipc/command'));
