import { useState } from 'react';
import { Button, Modal } from '../components';
import { formatChord, loadShortcutBindings, shortcutGroups, shortcutLabel } from '../lib/shortcuts';

/** The overlay listing every shortcut; toggled by its own shortcut and closed by Escape. */
export function ShortcutHelpDialog({ onClose }: { onClose: () => void }) {
  const [bindings] = useState(loadShortcutBindings);
  return (
    <Modal
      label="Keyboard shortcuts"
      onBackdropClick={onClose}
      className="max-h-[80vh] w-full max-w-[760px] overflow-y-auto rounded-xl bg-white p-6 shadow-pop scroll-thin"
    >
      <div className="mb-4 flex items-center justify-between gap-3">
        <h2 className="text-title font-semibold text-ink-900">Keyboard shortcuts</h2>
        <Button variant="ghost" size="sm" onClick={onClose}>
          Close
        </Button>
      </div>
      <div className="grid gap-6 md:grid-cols-3">
        {shortcutGroups.map((group) => (
          <section key={group.title} aria-label={group.title}>
            <h3 className="mb-2 text-caption font-medium uppercase tracking-[0.14em] text-ink-500">{group.title}</h3>
            <ul className="flex flex-col gap-1.5">
              {group.ids.map((id) => (
                <li key={id} className="flex items-center justify-between gap-3 text-small text-ink-800">
                  <span>{shortcutLabel(id)}</span>
                  <kbd className="shrink-0 rounded-md border border-rule bg-paper-subtle px-1.5 py-0.5 font-mono text-caption text-ink-700">
                    {formatChord(bindings[id])}
                  </kbd>
                </li>
              ))}
            </ul>
          </section>
        ))}
      </div>
      <p className="mt-5 text-caption text-ink-500">
        Grid keys: arrows move, Tab advances right, Enter advances down, Shift reverses either. Change any binding in
        Account settings → Keyboard.
      </p>
    </Modal>
  );
}
