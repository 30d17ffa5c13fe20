// The invite code just issued, shown once with a way to copy it.
import { Button, Notice } from '../../components';

function CopyMark() {
  return (
    <svg aria-hidden="true" width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5">
      <rect x="5.5" y="5.5" width="8" height="8" rx="1.5" />
      <path d="M10.5 3.5v-.5A1.5 1.5 0 0 0 9 1.5H3A1.5 1.5 0 0 0 1.5 3v6A1.5 1.5 0 0 0 3 10.5h.5" />
    </svg>
  );
}

export function InviteNotice({ invite, copied, onCopy, onDismiss }: { invite: { email: string; code: string }; copied: boolean; onCopy: () => void; onDismiss: () => void }) {
  return (
  <Notice tone="info">
    <div className="flex flex-wrap items-center gap-2">
      <strong className="font-semibold text-ink-900">Invite code for {invite.email}:</strong>
      <button
        type="button"
        title="Click to copy"
        aria-label={`Copy invite code for ${invite.email}`}
        onClick={onCopy}
        className="inline-flex items-center gap-1.5 rounded-md border border-rule-strong bg-white px-2 py-0.5 font-mono text-ink-900 hover:border-ink-300"
      >
        <CopyMark />
        {invite.code}
      </button>
      <span>
        {copied ? 'Copied. ' : 'Click the code to copy. '}
        Share it once — a new code replaces this one, and it expires in an hour.
      </span>
      <Button size="xs" variant="ghost" className="ml-auto" onClick={onDismiss}>
        Dismiss
      </Button>
    </div>
  </Notice>
  );
}
