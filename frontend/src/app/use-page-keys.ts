import { useEffect, useRef } from 'react';
import { loadShortcutBindings, matchShortcut } from '../lib/shortcuts';
import type { EditorPort } from './editor-port';
import type { PageId } from './pages';

export interface PageKeysOptions {
  enabled: boolean;
  page: PageId;
  isAdmin: boolean;
  guardPending: boolean;
  keepEditing: () => void;
  request: (target: PageId, after?: () => void) => void;
  openAccountSettings: () => void;
  editor: EditorPort;
  /** Closers of what Escape may close, or null when it is not open. */
  closeWhatsNew: (() => void) | null;
  closeHelp: (() => void) | null;
  toggleHelp: () => void;
  /** A direct page change without the guard or history. */
  showPage: (page: PageId) => void;
}

/** Line-grid cells carry this attribute; Escape inside one belongs to the grid. */
export const gridCellSelector = '[data-grid-cell]';

/** The page-wide keyboard dispatcher: Escape's closing order and the global shortcuts. */
export function usePageKeys(options: PageKeysOptions) {
  const ref = useRef(options);
  ref.current = options;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const o = ref.current;
      if (!o.enabled) return;
      if (o.guardPending) {
        if (event.key === 'Escape') o.keepEditing();
        return;
      }
      if (event.key === 'Escape' && !event.metaKey && !event.ctrlKey && !event.altKey) {
        const target = event.target instanceof Element ? event.target : null;
        if (target?.closest(gridCellSelector)) return;
        if (o.closeWhatsNew) return o.closeWhatsNew();
        if (o.closeHelp) return o.closeHelp();
        if (o.editor.cancelDiscard()) return;
        if (o.editor.cancelPendingPaste()) return;
        if (o.page === 'detail') o.showPage('archive');
        return;
      }
      const action = matchShortcut(event, loadShortcutBindings(), 'global');
      switch (action) {
        case 'exportPdf':
        case 'prepare':
          if (o.page !== 'create') return;
          event.preventDefault();
          if (action === 'exportPdf') o.editor.exportQuotation();
          else o.editor.prepare();
          return;
        case 'newQuotation':
          event.preventDefault();
          if (o.page === 'create') o.editor.requestNewQuotation();
          else
            o.request('create', () => {
              ref.current.showPage('create');
              ref.current.editor.requestNewQuotation();
            });
          return;
        case 'gotoHome':
          return o.request('home');
        case 'gotoEditor':
          return o.request('create');
        case 'gotoDrafts':
          return o.request('drafts');
        case 'gotoArchive':
          return o.request('archive');
        case 'gotoPurchaseOrder':
          return o.request('po');
        case 'gotoAdmin':
          if (o.isAdmin) o.request('admin-clients');
          return;
        case 'gotoSettings':
          return o.openAccountSettings();
        case 'toggleHelp':
          return o.toggleHelp();
        default:
          return;
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
