import { ListProgress } from '../../bindings/quotation';
import { transferProgressEveryMs, useTransferProgress } from '../../components/use-transfer-progress';
import { listProgressText } from './list-progress';

export const listProgressEveryMs = transferProgressEveryMs;

/**
 * How far the archive list being read has come, asked of the host while `pending`: null until a
 * moment has passed and some of the list has come.
 */
export function useListProgress(pending: boolean): string | null {
  return useTransferProgress(pending, ListProgress, listProgressText);
}
