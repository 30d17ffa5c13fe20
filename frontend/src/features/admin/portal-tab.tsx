import { useEffect, useRef, useState } from 'react';
import { GetPortalPreviewHTML } from '../../bindings/admin-api';
import { Badge, Card, Pulse, SaveButton, SectionHeader, cx } from '../../components';
import { ColourCard } from './quotation-tab';
import type { ColourKey, Colours } from './wording';

export const portalVerdicts = [
  { id: 'valid', label: 'Valid' },
  { id: 'superseded', label: 'Superseded' },
  { id: 'mismatch', label: 'Mismatch' },
  { id: 'notfound', label: 'Not found' },
  { id: 'unavailable', label: 'Unavailable' },
] as const;

export const portalSettleMs = 700;

type Four = [string, string, string, string];

// The preview gets the colours as typed; only the save trims them.
const portalFour = (c: Colours): Four => [c.pDeep, c.pAccent, c.pSoft, c.pInk];

export function PortalPreview({ colours }: { colours: Colours }) {
  const [verdict, setVerdict] = useState<string>('valid');
  const [html, setHtml] = useState('');
  const [error, setError] = useState('');
  const [rendering, setRendering] = useState(true);
  const [settled, setSettled] = useState<Four>(() => portalFour(colours));
  const request = useRef(0);

  const current = portalFour(colours);
  const currentKey = JSON.stringify(current);
  const settledKey = JSON.stringify(settled);

  // A burst of typing settles once, a moment after the last change.
  useEffect(() => {
    if (currentKey === settledKey) return;
    const timer = setTimeout(() => setSettled(JSON.parse(currentKey) as Four), portalSettleMs);
    return () => clearTimeout(timer);
  }, [currentKey, settledKey]);

  useEffect(() => {
    const n = ++request.current;
    const [deep, accent, soft, ink] = JSON.parse(settledKey) as Four;
    setRendering(true);
    setError('');
    GetPortalPreviewHTML(verdict, deep, accent, soft, ink).then(
      (out) => {
        if (n !== request.current) return;
        setHtml(out);
        setRendering(false);
      },
      () => {
        if (n !== request.current) return;
        setError("We couldn't render the preview. The colours are still saved.");
        setRendering(false);
      },
    );
  }, [verdict, settledKey]);

  const badge = error ? <Badge>Preview failed</Badge> : rendering ? <Badge tone="internal">Rendering…</Badge> : <Badge tone="success">Live</Badge>;

  return (
    <Card className="p-5">
      <SectionHeader title="Portal preview" action={badge} />
      <p className="text-small text-ink-600">
        What the verification page looks like right now, with the colours below typed but not yet saved. Pick one state at a time:
        each has to be unmistakable on its own, because a customer reads exactly one of them.
      </p>
      <div role="group" aria-label="Verification state" className="mt-3 inline-flex flex-wrap rounded-lg border border-rule bg-paper-muted p-0.5">
        {portalVerdicts.map((v) => (
          <button
            key={v.id}
            type="button"
            aria-pressed={verdict === v.id}
            onClick={() => setVerdict(v.id)}
            className={cx(
              'min-h-8 rounded-md px-4 py-1.5 text-small font-medium transition duration-150 ease-out-quart',
              'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-500/50',
              verdict === v.id ? 'bg-white text-ink-950 shadow-card' : 'text-ink-500 hover:text-ink-800',
            )}
          >
            {v.label}
          </button>
        ))}
      </div>
      {error && <p className="mt-3 text-small text-danger-700">{error}</p>}
      <div className="mt-3">
        {html === '' ? (
          <Pulse label="Loading portal preview" className="h-[480px]" />
        ) : (
          <iframe title={`Verification page preview — ${verdict}`} sandbox="" srcDoc={html} className="admin-preview-frame h-[640px]" />
        )}
      </div>
      <p className="mt-3 text-caption text-ink-400">
        The wording of the portal is fixed on purpose — “this document does not match our records” is a security statement, and
        softening it would weaken the one message that has to be unambiguous. Only the four colours are editable.
      </p>
    </Card>
  );
}

export interface PortalTabProps {
  colours: Colours;
  onChange: (key: ColourKey, value: string) => void;
  status: string;
  busy: boolean;
  error: string;
  onSave: () => void;
}

export function PortalTab({ colours, onChange, status, busy, error, onSave }: PortalTabProps) {
  return (
    <div className="flex flex-col gap-4">
      <PortalPreview colours={colours} />
      <ColourCard section="Portal" colours={colours} onChange={onChange} />
      <div>
        <SaveButton
          label="Save colours"
          busyLabel="Saving…"
          busy={busy}
          state={status}
          onSave={onSave}
          error={error}
          hint="The preview above shows the four colours before you save them."
        />
        <p className="mt-3 text-caption text-ink-400">
          These four colours paint the page around the verdict. The verdict colours stay fixed — green valid, amber superseded, red
          mismatch, grey not-found — so no rebrand can make one verdict look like another.
        </p>
      </div>
    </div>
  );
}
