import { useEffect, useRef, useState, type FocusEvent, type KeyboardEvent } from 'react';
import { DownloadTemplateSample, PreviewTemplateHTML } from '../../bindings/quotation';
import { Badge, Button, Card, Notice, Pulse, SaveButton, SaveStatus, SectionHeader, cx, inputClass } from '../../components';
import { errorText } from '../../lib/error-text';
import {
  colourPreviewProblem,
  colourRoles,
  groupWording,
  isBuiltInEntry,
  isChangedEntry,
  isHexColour,
  labelErrorSummary,
  labelProblems,
  placeholdersOf,
  sectionColours,
  type ColourKey,
  type ColourSection,
  type Colours,
  type LabelEntry,
} from './wording';

// ---------- colours ----------

export interface ColourFieldProps {
  section: ColourSection;
  label: string;
  hint: string;
  value: string;
  fallback: string;
  onChange: (value: string) => void;
}

export function ColourField({ section, label, hint, value, fallback, onChange }: ColourFieldProps) {
  const trimmed = value.trim();
  const swatch = isHexColour(trimmed) ? trimmed : fallback;
  return (
    <div title={`${label}: ${hint}`} className="flex flex-col gap-1">
      <span className="text-small font-medium text-ink-700">{label}</span>
      <div className="flex items-center gap-2">
        <input
          type="color"
          className="admin-swatch"
          aria-label={`${section} ${label} color picker`}
          // The picker only takes lower-case six-digit hex.
          value={swatch.toLowerCase()}
          onChange={(e) => onChange(e.target.value)}
        />
        <input
          className={`${inputClass} font-mono`}
          placeholder={fallback}
          spellCheck={false}
          autoComplete="off"
          aria-label={`${section} ${label} hex value`}
          value={value}
          onChange={(e) => onChange(e.target.value)}
        />
      </div>
      <span className="text-caption text-ink-400">{hint}</span>
    </div>
  );
}

export function ColourCard({ section, colours, onChange }: { section: ColourSection; colours: Colours; onChange: (key: ColourKey, value: string) => void }) {
  return (
    <Card className="p-5">
      <SectionHeader title={`${section} colors`} />
      <div className="grid gap-4 sm:grid-cols-2">
        {colourRoles
          .filter((r) => r.section === section)
          .map((r) => (
            <ColourField
              key={r.key}
              section={section}
              label={r.label}
              hint={r.hint}
              value={colours[r.key]}
              fallback={r.fallback}
              onChange={(v) => onChange(r.key, v)}
            />
          ))}
      </div>
    </Card>
  );
}

// ---------- template preview ----------

export interface TemplatePreviewProps {
  wording: LabelEntry[] | null;
  colours: Colours;
  refreshCounter: number;
}

type PreviewArgs = [LabelEntry[], string, string, string, string];

export function TemplatePreview({ wording, colours, refreshCounter }: TemplatePreviewProps) {
  const [html, setHtml] = useState('');
  const [message, setMessage] = useState('');
  const [rendering, setRendering] = useState(false);
  const [downloading, setDownloading] = useState(false);
  const [sampleResult, setSampleResult] = useState('');
  const [lastGood, setLastGood] = useState<PreviewArgs | null>(null);
  const request = useRef(0);
  // The render always takes the newest values, whatever triggered it.
  const latest = useRef({ wording, colours });
  latest.current = { wording, colours };
  const wordingLoaded = wording !== null;

  useEffect(() => {
    const { wording: entries, colours: c } = latest.current;
    if (entries === null) {
      setMessage('The document wording is still loading.');
      setRendering(false);
      return;
    }
    const problem = colourPreviewProblem(c);
    if (problem !== null) {
      setMessage(problem);
      setRendering(false);
      return;
    }
    const n = ++request.current;
    const args: PreviewArgs = [entries, ...sectionColours(c, 'Quotation')];
    setRendering(true);
    setMessage('');
    PreviewTemplateHTML(...args).then(
      (out) => {
        if (n !== request.current) return;
        setHtml(out);
        setLastGood(args);
        setRendering(false);
      },
      (failure) => {
        if (n !== request.current) return;
        console.error('PreviewTemplateHTML failed', failure);
        const t = errorText(failure, '').trim();
        setMessage(
          t === ''
            ? "We couldn't render the preview. The last good preview stays below."
            : `We couldn't render the preview: ${t}. The last good preview stays below.`,
        );
        setRendering(false);
      },
    );
  }, [refreshCounter, wordingLoaded]);

  const download = () => {
    if (!lastGood || downloading) return;
    setDownloading(true);
    setSampleResult('');
    DownloadTemplateSample(...lastGood)
      .then(
        (path) => setSampleResult(`Sample saved to ${path}.`),
        (failure) => {
          console.error('DownloadTemplateSample failed', failure);
          const t = errorText(failure, '').trim();
          setMessage(t === '' ? "We couldn't save the sample." : `We couldn't save the sample: ${t}`);
        },
      )
      .finally(() => setDownloading(false));
  };

  const badge =
    message !== '' && html === '' ? (
      <Badge>Preview failed</Badge>
    ) : rendering ? (
      <Badge tone="internal">Rendering…</Badge>
    ) : (
      <Badge tone="success">Live</Badge>
    );

  return (
    <Card className="p-5">
      <SectionHeader title="Template preview" action={badge} />
      <p className="text-small text-ink-600">
        The sample quotation as it prints right now, with the wording and colours below typed but not yet saved. It re-renders when
        you leave a field or press Enter — never while you type.
      </p>
      {message !== '' && (
        <Notice tone={html === '' ? 'danger' : 'info'} className="mt-3">
          {message}
        </Notice>
      )}
      <div className="mt-3">
        {html === '' ? (
          <Pulse label="Loading template preview" className="h-[480px]" />
        ) : (
          <iframe title="Template sample preview" sandbox="" srcDoc={html} className="admin-preview-frame h-[720px]" />
        )}
      </div>
      <div className="mt-3 flex flex-wrap items-center gap-3">
        <Button onClick={download} disabled={downloading || lastGood === null}>
          {downloading ? 'Preparing…' : 'Download sample'}
        </Button>
        {sampleResult && <span className="text-small text-ink-600">{sampleResult}</span>}
      </div>
      <p className="mt-3 text-caption text-ink-400">
        A two-page sample with a fake quote number. Its QR points at a code that does not verify, so it can never be mistaken for a
        document.
      </p>
      <p className="mt-1 text-caption text-ink-400">
        The preview is the document's own HTML — the template the print engine runs, shown as it executes. Download sample saves the
        real PDF bytes for the same draft.
      </p>
    </Card>
  );
}

// ---------- wording ----------

export interface DocumentWordingCardProps {
  wording: LabelEntry[] | null;
  status: string;
  error: string;
  notice: string;
  onChange: (key: string, value: string) => void;
}

export function DocumentWordingCard({ wording, status, error, notice, onChange }: DocumentWordingCardProps) {
  if (wording === null) {
    return (
      <Card className="p-5">
        <SectionHeader title="Document wording" />
        {error ? <Notice tone="danger">{error}</Notice> : <Pulse label="Loading document wording" />}
      </Card>
    );
  }
  const problems = labelProblems(wording);
  const summary = labelErrorSummary(wording);
  return (
    <Card className="p-5">
      <SectionHeader title="Document wording" action={<SaveStatus state={status} />} />
      <p className="text-small text-ink-600">
        What prints on every customer quotation. Each field is named after its built-in wording and holds what the document says
        today; type over a value to change it, and empty a field to restore the built-in. The wording saves with the button below,
        together with the four colours, and quotations already issued keep the wording they were exported with.
      </p>
      {error ? (
        <Notice tone="danger" className="mt-3">
          {error}
        </Notice>
      ) : notice ? (
        <Notice tone="info" className="mt-3">
          {notice}
        </Notice>
      ) : null}
      {summary && <p className="mt-3 text-caption font-medium text-danger-700">{summary}</p>}
      {groupWording(wording).map(({ group, entries }) => (
        <section key={group.id} aria-label={group.title} className="mt-5">
          <h3 className="text-caption font-semibold uppercase tracking-[0.14em] text-ink-700">{group.title}</h3>
          <p className="mt-0.5 text-caption text-ink-500">{group.hint}</p>
          <div className="mt-3 grid gap-4 sm:grid-cols-2">
            {entries.map((entry) => (
              <WordingField key={entry.Key} entry={entry} problem={problems.get(entry.Key) ?? null} onChange={(v) => onChange(entry.Key, v)} />
            ))}
          </div>
        </section>
      ))}
    </Card>
  );
}

function WordingField({ entry, problem, onChange }: { entry: LabelEntry; problem: string | null; onChange: (value: string) => void }) {
  const own = entry.Terms ? placeholdersOf(entry.Default) : [];
  return (
    <div className={cx('flex min-w-0 flex-col gap-1', entry.MaxLength > 60 && 'sm:col-span-2')}>
      <div className="flex min-h-6 items-center gap-2">
        <span className="min-w-0 flex-1 truncate text-small font-medium text-ink-700">{entry.Default}</span>
        {isBuiltInEntry(entry) && <Badge>Built-in</Badge>}
        {isChangedEntry(entry) && (
          <button
            type="button"
            aria-label={`Reset ${entry.Default} to the built-in wording`}
            onClick={() => onChange('')}
            className="text-caption font-medium text-accent-700 underline hover:text-accent-600"
          >
            Reset
          </button>
        )}
      </div>
      <input
        className={cx(inputClass, problem && 'admin-invalid')}
        value={entry.Value ?? ''}
        placeholder={entry.Default}
        maxLength={entry.MaxLength}
        spellCheck={false}
        autoComplete="off"
        aria-label={`Document wording: ${entry.Default}`}
        aria-invalid={problem ? true : undefined}
        onChange={(e) => onChange(e.target.value)}
      />
      {own.length > 0 && (
        <span className="text-caption text-ink-400">Placeholders: {own.join(', ')}. Each fills in from the quotation when it prints.</span>
      )}
      {problem && <span className="text-caption text-danger-700">{problem}</span>}
    </div>
  );
}

// ---------- the section ----------

export interface QuotationTabProps {
  wording: LabelEntry[] | null;
  colours: Colours;
  refreshCounter: number;
  wordingStatus: string;
  status: string;
  wordingError: string;
  wordingNotice: string;
  colourError: string;
  invalid: string | null;
  busy: boolean;
  onLabelChange: (key: string, value: string) => void;
  onThemeChange: (key: ColourKey, value: string) => void;
  onSave: () => void;
  onFieldLeft: () => void;
  onEnter: () => void;
}

export function QuotationTab(p: QuotationTabProps) {
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter') p.onEnter();
  };
  return (
    <div className="flex flex-col gap-4">
      <TemplatePreview wording={p.wording} colours={p.colours} refreshCounter={p.refreshCounter} />
      <div className="flex flex-col gap-4" onBlur={(_e: FocusEvent) => p.onFieldLeft()} onKeyDown={onKeyDown}>
        <ColourCard section="Quotation" colours={p.colours} onChange={p.onThemeChange} />
        <DocumentWordingCard wording={p.wording} status={p.wordingStatus} error={p.wordingError} notice={p.wordingNotice} onChange={p.onLabelChange} />
      </div>
      <div>
        <SaveButton
          label="Save wording and colours"
          busyLabel="Saving…"
          busy={p.busy}
          state={p.status}
          onSave={p.onSave}
          error={p.colourError}
          hint="The wording and the four colours save together with this button. The preview above shows both before you save."
          invalid={p.invalid ?? undefined}
        />
        <p className="mt-3 text-caption text-ink-400">
          These four colours paint the whole document. The white page and the green discount row stay fixed, so no rebrand can wash
          out the paper or turn a discount into a warning.
        </p>
        <p className="mt-1 text-caption text-ink-400">The preview above shows the draft — wording and colours together — before either is saved.</p>
      </div>
    </div>
  );
}
