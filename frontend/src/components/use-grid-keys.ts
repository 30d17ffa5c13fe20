// The keys of a windowed table. They move the focus, and with it the tab stop and the caller's
// highlight, not the view alone: the next key, Enter or Tab goes on from the row the person sees.
//
// A press only chooses the item; the table draws the choice in the next frame. A held key repeats
// faster than a slow window draws a move (WebKitGTK painting without compositing), and a drawing
// at each repeat queued the repeats behind one another: the highlight went on moving long after the
// key was let go. Now each repeat moves the choice on from the last one, at once and however long
// the frame takes, and the frame shows where the last one left it, skipping the rows in between.
// A repeat the window took only after the next one was due is dropped (KeyRepeats): the window
// had fallen behind the key, and what waited in its queue would go on moving after the release.
import { useEffect, useState, type KeyboardEvent, type KeyboardEventHandler } from 'react';
import { flushSync } from 'react-dom';
import { FrameBatch } from './frame-batch';
import { controlTakesKey, gridMove, KeyRepeats, type KeyPress } from './grid-keys';
import type { ItemKey } from './row-window';
import type { FocusKeeper } from './use-focus-keeper';
import type { ScrollAnchor, TableElements } from './use-scroll-anchor';

export interface GridKeyHandlers {
  /** Runs first; a key it handles (default prevented) is not taken by the table. */
  onKeyDown?: KeyboardEventHandler<HTMLTableElement>;
  /** Told, in the drawing that shows it, of the item the keys took the focus to. */
  onFocusMove?: (key: ItemKey) => void;
}

export class GridKeys {
  handlers: GridKeyHandlers = {};
  // The item the keys chose that no frame has drawn yet.
  private chosen: ItemKey | null = null;
  private readonly frame = new FrameBatch(() => this.draw());
  private readonly repeats = new KeyRepeats();

  constructor(
    private readonly dom: TableElements,
    private readonly view: ScrollAnchor,
    private readonly focus: FocusKeeper,
    private readonly redraw: () => void,
  ) {}

  /** The item the keys go on from: the one they chose last, else the one holding the focus; -1 for none. */
  current(): number {
    const chosen = this.chosen === null ? -1 : this.view.items.indexOf(this.chosen);
    if (chosen >= 0) return chosen;
    const row = this.focusedRow();
    return row ? Number(row.dataset.windowItem) : -1;
  }

  /** Whether a key's move is to be made: false for a held key's repeat the window took late. */
  takes(press: KeyPress): boolean {
    return !this.repeats.late(press, performance.now());
  }

  /** Takes the focus (its control at `place`) to item `index` in the next frame; `held` for a held key's repeat. */
  moveTo(index: number, place: number, held = false) {
    const key = this.view.items.keyAt(index);
    if (key === undefined) return;
    this.focus.moveTo(key, place, held);
    this.chosen = key;
    this.frame.request();
  }

  /** Draws a choice waiting for its frame now. */
  flush() {
    this.frame.flush();
  }

  /** Forgets a choice waiting for its frame: something else takes the focus. */
  cancel() {
    this.frame.cancel();
    this.chosen = null;
  }

  onKeyDown = (e: KeyboardEvent<HTMLTableElement>) => {
    // A key pressed anew (not a held key's repeat) acts on what the person sees: the last choice
    // is drawn first.
    if (!e.repeat) this.flush();
    this.handlers.onKeyDown?.(e);
    if (e.defaultPrevented) return;
    const focused = document.activeElement;
    if (!(focused instanceof HTMLElement) || !this.dom.body.current?.contains(focused) || controlTakesKey(focused, e.key)) return;
    const row = this.focusedRow();
    if (!row) return;
    const from = this.current();
    const { items } = this.view;
    const move = gridMove(e, from, items.rows, this.view.want, this.view.visibleHeight());
    if (move === null) return;
    e.preventDefault();
    if (!this.takes(e)) return;
    if (move.index < 0 || move.index >= items.rows.count || move.index === from) return;
    if (move.scrollTop !== null) this.view.want = move.scrollTop;
    this.moveTo(move.index, this.focus.placeOf(focused, Number(row.dataset.windowItem)), e.repeat);
  };

  private focusedRow(): HTMLTableRowElement | null {
    const focused = document.activeElement;
    const row = focused?.closest<HTMLTableRowElement>('tr[data-window-item]') ?? null;
    return row && row.parentElement === this.dom.body.current ? row : null;
  }

  private draw() {
    const key = this.chosen;
    this.chosen = null;
    flushSync(() => {
      // Unless the person put the focus on another item meanwhile (a click): that one is theirs.
      if (key !== null && this.focus.key === key) this.handlers.onFocusMove?.(key);
      this.redraw();
    });
  }
}

export function useGridKeys(dom: TableElements, view: ScrollAnchor, focus: FocusKeeper, redraw: () => void, handlers: GridKeyHandlers): GridKeys {
  const [keys] = useState(() => new GridKeys(dom, view, focus, redraw));
  keys.handlers = handlers;
  useEffect(() => () => keys.cancel(), [keys]);
  return keys;
}
