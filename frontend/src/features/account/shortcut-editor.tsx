import { useState, type KeyboardEvent } from 'react';
import { Button, Card, Notice, SectionHeader, cx, useToast } from '../../components';
import {
  chordFromKeyEvent,
  defaultShortcutBindings,
  findShortcutConflict,
  formatChord,
  loadShortcutBindings,
  resetShortcutBindings,
  sameChord,
  saveShortcutBindings,
  shortcutGroups,
  shortcutHint,
  shortcutLabel,
  shortcutOverrides,
  type ShortcutBindings,
  type ShortcutId,
} from '../../lib/shortcuts';

const defaults = defaultShortcutBindings();

/** The Keyboard tab of account settings: rebinds the page's shortcuts on this device. */
export function ShortcutEditor() {
  const { pushToast } = useToast();
  const [bindings, setBindings] = useState<ShortcutBindings>(loadShortcutBindings);
  const [message, setMessage] = useState('');
  const [capturing, setCapturing] = useState<ShortcutId | null>(null);

  const save = (next: ShortcutBindings): boolean => {
    try {
      saveShortcutBindings(shortcutOverrides(next));
    } catch {
      pushToast('error', "We couldn't save this setting on this device.");
      return false;
    }
    setBindings(next);
    pushToast('success', 'Shortcut updated. It works immediately.');
    return true;
  };

  const onCaptureKey = (id: ShortcutId, event: KeyboardEvent<HTMLButtonElement>) => {
    if (capturing !== id) return;
    // While capturing, the key press belongs to the editor alone.
    event.preventDefault();
    event.stopPropagation();
    if (event.key === 'Escape') {
      setCapturing(null);
      return;
    }
    const chord = chordFromKeyEvent(event);
    if (chord === null) return;
    const candidates = { ...bindings, [id]: chord };
    const clash = findShortcutConflict(candidates, id);
    if (clash !== '') {
      setMessage(clash);
      return;
    }
    setMessage('');
    setCapturing(null);
    save(candidates);
  };

  const resetAll = () => {
    resetShortcutBindings();
    setMessage('');
    setCapturing(null);
    setBindings(loadShortcutBindings());
    pushToast('success', 'Shortcuts reset to defaults.');
  };

  return (
    <Card className="p-5">
      <SectionHeader title="Keyboard" />
      {message !== '' && (
        <Notice tone="danger" className="mb-4">
          {message}
        </Notice>
      )}
      <div className="grid gap-6 lg:grid-cols-3">
        {shortcutGroups.map((group) => (
          <section key={group.title} aria-label={group.title}>
            <h3 className="mb-2 text-caption font-medium uppercase tracking-[0.14em] text-ink-500">{group.title}</h3>
            <ul className="flex flex-col gap-2">
              {group.ids.map((id) => {
                const label = shortcutLabel(id);
                const hint = shortcutHint(id);
                const formatted = formatChord(bindings[id]);
                const active = capturing === id;
                const rebound = !sameChord(bindings[id], defaults[id]);
                return (
                  <li key={id} className="flex items-center justify-between gap-3">
                    <div className="min-w-0">
                      <div className="text-small text-ink-800">{label}</div>
                      {hint !== '' && <div className="text-caption text-ink-400">{hint}</div>}
                    </div>
                    <div className="flex shrink-0 items-center gap-2">
                      {rebound && (
                        <button
                          type="button"
                          aria-label={`Reset ${label} to default`}
                          onClick={() => save({ ...bindings, [id]: { ...defaults[id] } })}
                          className="text-caption text-accent-700 underline hover:text-accent-600"
                        >
                          Reset
                        </button>
                      )}
                      <button
                        type="button"
                        aria-label={`Rebind ${label}. Currently ${formatted}`}
                        onClick={() => {
                          setMessage('');
                          setCapturing(id);
                        }}
                        onKeyDown={(e) => onCaptureKey(id, e)}
                        onBlur={() => active && setCapturing(null)}
                        className={cx(
                          'min-h-8 min-w-16 rounded-md border px-2 py-1 font-mono text-caption transition duration-150 ease-out-quart',
                          active
                            ? 'border-accent-500 bg-accent-50 text-accent-800'
                            : 'border-rule bg-paper-subtle text-ink-700 hover:border-ink-300',
                        )}
                      >
                        {active ? 'Press keys…' : formatted}
                      </button>
                    </div>
                  </li>
                );
              })}
            </ul>
          </section>
        ))}
      </div>
      <div className="mt-5 flex flex-wrap items-center gap-3">
        <Button size="sm" onClick={resetAll}>
          Reset all to defaults
        </Button>
        <span className="text-caption text-ink-400">
          Stored on this device only. Enter always moves down in the grid; everything else rebinds above.
        </span>
      </div>
    </Card>
  );
}
