import type { ReactNode } from 'react';
import { Button, Modal, SectionHeader } from '../../components';
import { parseInline, type Block, type ChangelogVersion, type Inline } from './changelog';
import { openExternal } from './update-banner';

function renderInline(parts: Inline[]): ReactNode[] {
  return parts.map((p, i) => {
    switch (p.type) {
      case 'text':
        return p.text;
      case 'code':
        return (
          <code key={i} className="rounded-sm bg-paper-muted px-1 font-mono text-small">
            {p.text}
          </code>
        );
      case 'bold':
        return (
          <strong key={i} className="font-semibold">
            {renderInline(p.children)}
          </strong>
        );
      case 'italic':
        return <em key={i}>{renderInline(p.children)}</em>;
      case 'link':
        return (
          <button
            key={i}
            type="button"
            className="underline text-accent-700 hover:text-accent-600"
            onClick={() => openExternal(p.url)}
          >
            {renderInline(p.children)}
          </button>
        );
    }
  });
}

function BlockView({ block }: { block: Block }) {
  if (block.type === 'para') return <p className="text-body text-ink-800">{renderInline(parseInline(block.text))}</p>;
  return (
    <ul className="list-disc flex flex-col gap-1 pl-5 text-body text-ink-800">
      {block.items.map((item, i) => (
        <li key={i}>{renderInline(parseInline(item))}</li>
      ))}
    </ul>
  );
}

/** The release notes of every version since the one last acknowledged on this device. */
export function WhatsNewDialog({ notes, onDismiss }: { notes: ChangelogVersion[]; onDismiss: () => void }) {
  if (notes.length === 0) return null;
  return (
    <Modal
      label="What's new in Kivo"
      onBackdropClick={onDismiss}
      className="flex max-h-[80vh] w-full max-w-[576px] flex-col rounded-xl bg-white p-6 shadow-pop"
    >
      <SectionHeader title="What's new" />
      <div className="min-h-0 flex-1 overflow-y-auto scroll-thin">
        {notes.map((v) => (
          <section key={v.version} className="mb-5">
            <h3 className="mb-2 text-title font-semibold text-ink-900">v{v.version.replace(/^v/, '')}</h3>
            {v.sections.map((s, i) => (
              <div key={i} className="mb-3 flex flex-col gap-2">
                <h4 className="text-caption font-medium uppercase tracking-[0.14em] text-ink-500">{s.title}</h4>
                {s.body.map((b, j) => (
                  <BlockView key={j} block={b} />
                ))}
              </div>
            ))}
          </section>
        ))}
      </div>
      <div className="mt-3 flex items-center justify-between gap-3">
        <span className="text-caption text-ink-500">{notes.length > 1 ? `${notes.length} versions` : ''}</span>
        <Button variant="primary" onClick={onDismiss}>
          Got it
        </Button>
      </div>
    </Modal>
  );
}
