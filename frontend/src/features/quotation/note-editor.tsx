// The quotation note as formatted text. The field holds HTML for editing comfort but
// reports only note markup, so what the user sees is what the document prints.
import { useEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent } from 'react';
import { Card, cx, inputClass } from '../../components';
import {
  cleanPlainNote,
  codePointLength,
  nodeToNoteMarkup,
  noteLimit,
  noteMarkupToHtml,
  htmlToNoteMarkup,
  parseNoteMarkup,
  type Line,
} from './note-markup';

type Format = 'bold' | 'italic' | 'insertUnorderedList' | 'insertOrderedList';

const tools: { format: Format; label: string; title: string; glyph: string }[] = [
  { format: 'bold', label: 'Bold', title: 'Bold (Ctrl+B or Cmd+B)', glyph: 'B' },
  { format: 'italic', label: 'Italic', title: 'Italic (Ctrl+I or Cmd+I)', glyph: 'I' },
  { format: 'insertUnorderedList', label: 'Bullet list', title: 'Bullet list (Ctrl+Shift+8 or Cmd+Shift+8)', glyph: '•' },
  { format: 'insertOrderedList', label: 'Numbered list', title: 'Numbered list (Ctrl+Shift+7 or Cmd+Shift+7)', glyph: '1.' },
];

export interface NoteEditorProps {
  value: string;
  onChange: (markup: string) => void;
  hint?: string;
  revealToolbarOnFocus?: boolean;
}

export function NoteEditor({ value, onChange, hint, revealToolbarOnFocus = false }: NoteEditorProps) {
  const ref = useRef<HTMLDivElement>(null);
  const accepted = useRef({ markup: value, html: noteMarkupToHtml(value) });
  const [length, setLength] = useState(codePointLength(value));
  const [alert, setAlert] = useState(false);
  const [focused, setFocused] = useState(false);
  const [everFocused, setEverFocused] = useState(false);
  const [active, setActive] = useState<Record<Format, boolean>>({ bold: false, italic: false, insertUnorderedList: false, insertOrderedList: false });

  // A value from outside replaces the content unless the field is being edited or already says it.
  useEffect(() => {
    const el = ref.current;
    if (!el || focused) return;
    if (nodeToNoteMarkup(el) === value) return;
    el.innerHTML = noteMarkupToHtml(value);
    accepted.current = { markup: value, html: el.innerHTML };
    setLength(codePointLength(value));
  }, [value, focused]);

  const readBack = () => {
    const el = ref.current;
    if (!el) return;
    const markup = nodeToNoteMarkup(el);
    if (codePointLength(markup) > noteLimit) {
      el.innerHTML = accepted.current.html;
      setAlert(true);
      return;
    }
    accepted.current = { markup, html: el.innerHTML };
    setAlert(false);
    setLength(codePointLength(markup));
    onChange(markup);
  };

  const refreshActive = () => {
    const next = { ...active };
    for (const t of tools) {
      try {
        next[t.format] = document.queryCommandState(t.format);
      } catch {
        next[t.format] = false;
      }
    }
    setActive(next);
  };

  useEffect(() => {
    if (!focused) return;
    document.addEventListener('selectionchange', refreshActive);
    return () => document.removeEventListener('selectionchange', refreshActive);
  });

  const apply = (format: Format) => {
    document.execCommand(format);
    readBack();
    refreshActive();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
    const key = event.key.toLowerCase();
    let format: Format | null = null;
    if (!event.shiftKey && key === 'b') format = 'bold';
    else if (!event.shiftKey && key === 'i') format = 'italic';
    else if (event.shiftKey && (key === '8' || key === '*')) format = 'insertUnorderedList';
    else if (event.shiftKey && (key === '7' || key === '&')) format = 'insertOrderedList';
    if (format === null) return;
    event.preventDefault();
    apply(format);
  };

  const onPaste = (event: ClipboardEvent<HTMLDivElement>) => {
    event.preventDefault();
    const html = event.clipboardData.getData('text/html');
    const markup = (html ? htmlToNoteMarkup(html) : null) ?? cleanPlainNote(event.clipboardData.getData('text/plain'));
    if (markup.trim() === '') return;
    document.execCommand('insertHTML', false, noteMarkupToHtml(markup));
    readBack();
  };

  const showToolbar = !revealToolbarOnFocus || everFocused;

  return (
    <div data-tutorial="quotation-note">
      <div className="mb-1 flex items-center justify-between gap-2">
        <span id="quotation-note-label" className="text-small font-medium text-ink-700">
          Note
        </span>
        <span className="text-caption text-ink-400 tnum">
          {length}/{noteLimit}
        </span>
      </div>
      {showToolbar && (
        <div role="toolbar" aria-label="Note formatting" data-tutorial="quotation-note-toolbar" className="mb-1 flex gap-1">
          {tools.map((t) => (
            <button
              key={t.format}
              type="button"
              aria-label={t.label}
              title={t.title}
              aria-pressed={active[t.format]}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => apply(t.format)}
              className={cx(
                'min-w-8 rounded-md border px-2 py-0.5 text-small',
                t.format === 'bold' && 'font-semibold',
                active[t.format] ? 'border-accent-200 bg-accent-50 text-accent-700' : 'border-rule bg-white text-ink-700 hover:bg-paper-muted',
              )}
            >
              <span aria-hidden="true" data-glyph={t.glyph} className="glyph" />
            </button>
          ))}
        </div>
      )}
      <div
        ref={ref}
        role="textbox"
        aria-multiline="true"
        aria-labelledby="quotation-note-label"
        contentEditable
        suppressContentEditableWarning
        onInput={readBack}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
        onFocus={() => {
          setFocused(true);
          setEverFocused(true);
        }}
        onBlur={() => setFocused(false)}
        className={cx(inputClass, 'note-content min-h-20')}
      />
      {alert && (
        <p role="alert" className="mt-1 text-caption text-danger-600">
          The note is limited to {noteLimit} characters. The last edit was undone.
        </p>
      )}
      {hint && <p className="mt-1 text-caption text-ink-500">{hint}</p>}
      <p className="mt-0.5 text-caption text-ink-400">Bold Ctrl+B · Italic Ctrl+I · Bullet list Ctrl+Shift+8 · Numbered list Ctrl+Shift+7 (Cmd on macOS)</p>
    </div>
  );
}

function Runs({ line }: { line: Line }) {
  return (
    <>
      {line.map((s, i) => (s.bold ? <strong key={i}>{s.text}</strong> : s.italic ? <em key={i}>{s.text}</em> : <span key={i}>{s.text}</span>))}
    </>
  );
}

function ItemLines({ lines }: { lines: Line[] }) {
  return (
    <>
      {lines.map((line, i) => (
        <span key={i}>
          {i > 0 && <br />}
          <Runs line={line} />
        </span>
      ))}
    </>
  );
}

export function NoteView({ source, className }: { source: string; className?: string }) {
  const blocks = parseNoteMarkup(source);
  if (blocks.length === 0) return null;
  return (
    <Card className={cx('p-5', className)}>
      <h3 className="mb-2 text-small font-semibold text-ink-900">Note</h3>
      <div className="note-content text-body text-ink-800">
        {blocks.map((b, i) =>
          b.kind === 'paragraph' ? (
            <p key={i}>
              <ItemLines lines={b.items[0]} />
            </p>
          ) : b.kind === 'bullets' ? (
            <ul key={i}>
              {b.items.map((item, j) => (
                <li key={j}>
                  <ItemLines lines={item} />
                </li>
              ))}
            </ul>
          ) : (
            <ol key={i} start={b.start}>
              {b.items.map((item, j) => (
                <li key={j}>
                  <ItemLines lines={item} />
                </li>
              ))}
            </ol>
          ),
        )}
      </div>
    </Card>
  );
}
