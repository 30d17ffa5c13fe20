// The options, texts and shared core of the quotation editor's controller hooks. Every hook
// reads the latest state and options through the core's refs, so their callbacks stay stable
// while the keyboard dispatcher and the page root hold on to them.
import type { Dispatch, MutableRefObject } from 'react';
import type { ToastType } from '../../components';
import type { CurrencyRow } from '../../lib/money';
import { highestSubItemId } from './draft-payload';
import type { Option, QuotationDefaults } from './editor-model';
import type { EditorAction, EditorState, LoadedQuotation } from './editor-state';

export const practiceMessage = 'Features Tutorial practice — nothing is saved to your workspace.';
export const missingCurrencyMessage =
  'The currency list could not be loaded, so amounts cannot be shown or used. Choose Try again to reload it.';
export const exportDirKey = 'kivo-export-dir';
export const recoverySaveDelayMs = 1500;

export interface QuotationEditorOptions {
  /** The signed-in user's id; 0 when nobody is signed in. */
  userId: number;
  customerOptions: readonly Option<number>[];
  /** The company currency code, already normalised. */
  currencyCode: string;
  /** The company currency row; null hides amounts and refuses prepare and export. */
  currency: CurrencyRow | null;
  /** Unit options; null while loading. */
  units: readonly Option<string>[] | null;
  canonicalUnit: string;
  defaults?: QuotationDefaults;
  /** The quotation tour's practice mode: nothing reaches the host. */
  practice?: boolean;
  toast: (type: ToastType, message: string) => void;
  /** Shows the editor page. */
  openEditor?: () => void;
  /** Clears the user's recovery snapshot (App also drops a pending offer); the host call by default. */
  clearRecovery?: (userId: number) => void;
  /** The drafts count App shows: +1 after a first save, −1 after exporting an opened draft. */
  onDraftCountChange?: (delta: number) => void;
  /** A recovery offer is showing: edits are not snapshotted until it is answered. */
  recoveryOfferPending?: boolean;
  /** Whether this controller writes the recovery snapshot itself; off when the page root writes it. */
  recoverySnapshots?: boolean;
}

/** A paste as both React and the document deliver it. */
export interface PasteEvent {
  clipboardData: DataTransfer | null;
  preventDefault(): void;
  stopPropagation(): void;
}

export const pastedText = (event: PasteEvent) => event.clipboardData?.getData('text/plain') ?? '';

/** Host calls whose failure changes nothing the user sees. */
export const ignore = (p: Promise<unknown>) => p.catch(() => {});

export type LoadRequest = Omit<LoadedQuotation, 'nextSubItemId'> & { nextSubItemId?: number };

/** What every controller hook reads and writes; built once per editor. */
export interface EditorCore {
  dispatch: Dispatch<EditorAction>;
  stateRef: MutableRefObject<EditorState>;
  opts: MutableRefObject<QuotationEditorOptions>;
  /** The unit a new line or part takes. */
  unitRef: MutableRefObject<string>;
  dirtyRef: MutableRefObject<boolean>;
  toast: (type: ToastType, message: string) => void;
  openEditor: () => void;
  /** Replaces what the editor shows; a missing next part id follows the loaded parts. */
  load: (q: LoadRequest) => void;
}

export function makeEditorCore(refs: Pick<EditorCore, 'dispatch' | 'stateRef' | 'opts' | 'unitRef' | 'dirtyRef'>): EditorCore {
  const { dispatch, opts } = refs;
  return {
    ...refs,
    toast: (type, message) => opts.current.toast(type, message),
    openEditor: () => opts.current.openEditor?.(),
    load: (q) =>
      dispatch({
        type: 'load',
        quotation: { ...q, nextSubItemId: q.nextSubItemId ?? highestSubItemId(q.items) + 1 },
      }),
  };
}
