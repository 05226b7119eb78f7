import { toast } from '../components/toast';
import { cleaningFailureText, NO_REPLY_TEXT, rejectionText, type CleanBrowserResult, type CleanResult } from '../logic/cleanerLogic';

/**
 * Runs a scan call and reports it: a successful reply goes to `onReply`, then the `doneText`
 * toast; no reply or a rejection shows an error toast.
 */
export async function runScan<R extends { success: boolean }>(
  call: () => Promise<R | null>,
  onReply: (reply: R) => void,
  doneText: string,
) {
  try {
    const reply = await call();
    if (reply === null) {
      toast.error(`Error: ${NO_REPLY_TEXT}`);
    } else if (reply.success) {
      onReply(reply);
      toast.success(doneText);
    }
  } catch (e) {
    toast.error(`Error: ${rejectionText(e)}`);
  }
}

/**
 * Runs a cleaning call and reports it: on success the `doneText` toast, then `afterSuccess`; a
 * failed reply shows "Cleaning failed: …", no reply or a rejection an error toast.
 */
export async function runCleaning<R extends CleanResult | CleanBrowserResult>(
  call: () => Promise<R | null>,
  doneText: (reply: R) => string,
  afterSuccess: () => void,
) {
  try {
    const reply = await call();
    if (reply === null) {
      toast.error(`Error: ${NO_REPLY_TEXT}`);
    } else if (reply.success) {
      toast.success(doneText(reply));
      afterSuccess();
    } else {
      toast.error(`Cleaning failed: ${cleaningFailureText(reply)}`);
    }
  } catch (e) {
    toast.error(`Error: ${rejectionText(e)}`);
  }
}
