import { useCallback, useEffect, useId, useRef, useState, type ChangeEvent } from 'react';
import type { backend } from '../../../bindings/models';
import {
  AttachPurchaseOrderDocument,
  GetActivePurchaseOrderDocumentContent,
  GetPurchaseOrderDocumentState,
  PurchaseOrderDocumentProgress,
  RemovePurchaseOrderDocument,
} from '../../../bindings/quotation';
import { Badge, Button, Card, cx, Notice, SectionHeader } from '../../../components';
import { useTransferProgress } from '../../../components/use-transfer-progress';
import { transferProgressText } from '../../../lib/transfer-progress';
import {
  decodeBase64,
  documentErrorText,
  documentTexts,
  documentVersionLabel,
  earlierVersions,
  emptyDocumentState,
  encodeBase64,
  fileTooLarge,
  formatFileSize,
  keptVersionsText,
  previewContentType,
  previewFilename,
  uploadedDate,
} from './document-logic';

type DocumentState = backend.PurchaseOrderDocumentStateDTO;
type Busy = 'idle' | 'uploading' | 'opening' | 'removing';

export interface CustomerPoDocumentCardProps {
  /** The stored purchase order; below 1 when it is not stored yet. */
  purchaseOrderId: number;
  /** Stores the draft and answers its id; the editor attaches to a new draft through it. */
  resolvePurchaseOrderId?: () => Promise<number>;
  /** A document state already known; then the card does not load one. */
  initialState?: DocumentState | null;
  /** The final save recorded that the PDF was not available. */
  absenceConfirmed?: boolean;
  /** Shown on a saved record; implies the compact layout. */
  savedRecord?: boolean;
  onStateChange?: (state: DocumentState) => void;
  disabled?: boolean;
  /** Practice mode: nothing is loaded, no file dialog opens and nothing is uploaded. */
  tutorial?: boolean;
  compact?: boolean;
}

interface Preview {
  url: string;
  filename: string;
}

// The binding is looked up only while a file moves, when the page asks.
const askDocumentProgress = () => PurchaseOrderDocumentProgress();

// The file going to the service while it is attached, or coming from it while it is fetched.
const documentProgressText = ({ Received, Total, Sent, SendTotal }: backend.TransferProgress) =>
  SendTotal > 0 ? transferProgressText(Sent, SendTotal, 'sent') : transferProgressText(Received, Total, 'received');

function readFileBytes(file: File): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error('the chosen file could not be read'));
    reader.readAsArrayBuffer(file);
  });
}

function canCreateObjectURL(): boolean {
  return typeof URL !== 'undefined' && typeof URL.createObjectURL === 'function';
}

function releaseObjectURL(url: string) {
  if (typeof URL.revokeObjectURL === 'function') URL.revokeObjectURL(url);
}

/** The customer's own PO document of one purchase order: attach, replace, preview and remove. */
export function CustomerPoDocumentCard({
  purchaseOrderId,
  resolvePurchaseOrderId,
  initialState,
  absenceConfirmed = false,
  savedRecord = false,
  onStateChange,
  disabled = false,
  tutorial = false,
  compact: compactProp = false,
}: CustomerPoDocumentCardProps) {
  const compact = compactProp || savedRecord;
  const [state, setState] = useState<DocumentState>(() => initialState ?? emptyDocumentState());
  // Nothing is loaded with a known state, in practice mode or without a stored id.
  const [loading, setLoading] = useState(!initialState && !tutorial && purchaseOrderId >= 1);
  const [busy, setBusy] = useState<Busy>('idle');
  // While the file itself moves: twenty megabytes take minutes over a slow link.
  const [moving, setMoving] = useState(false);
  const moved = useTransferProgress(moving, askDocumentProgress, documentProgressText);
  const [error, setError] = useState<string | null>(null);
  const [pendingRemoval, setPendingRemoval] = useState(false);
  const [preview, setPreview] = useState<Preview | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const loadSeq = useRef(0);
  // An id answered by resolvePurchaseOrderId, used until the caller passes the stored id.
  const resolvedId = useRef(0);
  const stateChanged = useRef(onStateChange);
  stateChanged.current = onStateChange;
  const questionId = useId();

  const storedId = purchaseOrderId >= 1 ? purchaseOrderId : resolvedId.current;

  const applyState = useCallback((next: DocumentState) => {
    const normalised = { Document: next?.Document ?? null, Versions: next?.Versions ?? [] };
    setState(normalised);
    stateChanged.current?.(normalised);
  }, []);

  // Loads the state of the given id; only the newest load's answer is applied. A failure is thrown.
  const reload = useCallback(
    async (id: number) => {
      const seq = ++loadSeq.current;
      const next = await GetPurchaseOrderDocumentState(id);
      if (seq === loadSeq.current) applyState(next);
    },
    [applyState],
  );

  useEffect(() => {
    if (initialState) setState(initialState);
    if (initialState || tutorial || purchaseOrderId < 1) {
      loadSeq.current++;
      setLoading(false);
      return;
    }
    const seq = ++loadSeq.current;
    setLoading(true);
    GetPurchaseOrderDocumentState(purchaseOrderId).then(
      (next) => {
        if (seq !== loadSeq.current) return;
        applyState(next);
        setLoading(false);
      },
      (failure) => {
        if (seq !== loadSeq.current) return;
        setError(documentErrorText(failure));
        setLoading(false);
      },
    );
  }, [purchaseOrderId, initialState, tutorial, applyState]);

  // The preview's URL is released whenever it is replaced or closed, and when the card goes away.
  useEffect(() => {
    if (!preview) return;
    return () => releaseObjectURL(preview.url);
  }, [preview]);

  const document = state.Document ?? null;
  const inactive = disabled || loading || busy !== 'idle';

  const pickFile = () => {
    if (tutorial || disabled) return;
    fileInput.current?.click();
  };

  const onFileChosen = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    // Emptied at once so that picking the same file again is a change too.
    input.value = '';
    if (!file || tutorial || disabled) return;
    if (fileTooLarge(file.size)) {
      setError(documentTexts.tooLarge);
      return;
    }
    setBusy('uploading');
    setError(null);
    try {
      let id = storedId;
      if (id < 1) {
        if (!resolvePurchaseOrderId) {
          setError(documentTexts.saveDraftFirst);
          return;
        }
        id = await resolvePurchaseOrderId();
        resolvedId.current = id;
      }
      const bytes = await readFileBytes(file);
      setMoving(true);
      try {
        await AttachPurchaseOrderDocument({ PurchaseOrderID: id, DataBase64: encodeBase64(bytes), Filename: file.name });
      } finally {
        setMoving(false);
      }
      await reload(id);
      setPendingRemoval(false);
    } catch (failure) {
      setError(documentErrorText(failure));
    } finally {
      setBusy('idle');
    }
  };

  const view = async () => {
    setBusy('opening');
    setError(null);
    try {
      setMoving(true);
      const content = await GetActivePurchaseOrderDocumentContent(storedId).finally(() => setMoving(false));
      if (!canCreateObjectURL()) {
        setError(documentTexts.noPreview);
        return;
      }
      const blob = new Blob([decodeBase64(content.DataBase64) as BlobPart], { type: previewContentType(content.ContentType) });
      setPreview({ url: URL.createObjectURL(blob), filename: previewFilename(content, document) });
    } catch (failure) {
      setError(documentErrorText(failure));
    } finally {
      setBusy('idle');
    }
  };

  const remove = async () => {
    setBusy('removing');
    setError(null);
    try {
      await RemovePurchaseOrderDocument(storedId, true);
      await reload(storedId);
      setPendingRemoval(false);
    } catch (failure) {
      setError(documentErrorText(failure));
    } finally {
      setBusy('idle');
    }
  };

  const versionLabel = documentVersionLabel(state);
  const others = earlierVersions(state);
  const attachLabel = busy === 'uploading' ? (moved ?? 'Uploading…') : document ? 'Replace' : 'Attach';

  return (
    <Card data-tutorial="po-document" className={compact ? 'p-4' : 'p-5'}>
      {compact ? (
        <div className="mb-2 flex items-center justify-between gap-2">
          <h3 className="text-caption font-medium uppercase tracking-[0.14em] text-ink-500">Customer PO PDF</h3>
          {document ? (
            <span className="text-caption tnum text-ink-500">{versionLabel}</span>
          ) : (
            <Badge>Optional</Badge>
          )}
        </div>
      ) : (
        <>
          <SectionHeader title="Customer PO PDF" hint={document ? versionLabel : undefined} />
          <p className="-mt-1 mb-3 text-caption text-ink-500">One original document, kept unchanged</p>
        </>
      )}

      {loading && (
        <p role="status" className="text-small text-ink-500">
          Loading the customer PO PDF…
        </p>
      )}

      {!loading && !document && (
        <div className="text-small">
          <p className="font-medium text-ink-800">{documentTexts.none}</p>
          {compact && (
            <p className="mt-0.5 text-caption text-ink-500">
              {savedRecord ? 'Attach it later; this does not create a correction.' : 'One original document, kept unchanged.'}
            </p>
          )}
          {state.Versions.length > 0 && (
            <p className="mt-0.5 text-caption text-ink-500">{keptVersionsText(state.Versions.length)}</p>
          )}
          {absenceConfirmed && (
            <p className="mt-2 text-caption text-ink-600">
              The final save recorded that the customer PO PDF was not available; attaching it later is allowed.
            </p>
          )}
        </div>
      )}

      {!loading && document && (
        <div className="min-w-0 text-small">
          <p className="truncate font-medium text-ink-900" title={document.OriginalFilename}>
            {document.OriginalFilename}
          </p>
          <p className="mt-0.5 text-caption text-ink-500 tnum">
            {formatFileSize(document.SizeBytes)}
            {uploadedDate(document.UploadedAt) && ` · uploaded ${uploadedDate(document.UploadedAt)}`}
            {document.UploadedBy > 0 && ` · user #${document.UploadedBy}`}
          </p>
          {others.length > 0 && (
            <details className="mt-2 text-caption text-ink-600">
              <summary className="cursor-pointer">Earlier versions ({others.length})</summary>
              <ul className="mt-1 flex flex-col gap-0.5 pl-4 tnum">
                {others.map((v) => (
                  <li key={v.ID}>
                    Version {v.Version} · {formatFileSize(v.SizeBytes)}
                    {uploadedDate(v.UploadedAt) && ` · uploaded ${uploadedDate(v.UploadedAt)}`}
                  </li>
                ))}
              </ul>
            </details>
          )}
        </div>
      )}

      <input
        ref={fileInput}
        type="file"
        accept="application/pdf,.pdf"
        className="hidden"
        tabIndex={-1}
        aria-hidden="true"
        data-testid="customer-po-file"
        disabled={inactive || tutorial}
        onChange={onFileChosen}
      />

      {pendingRemoval && document ? (
        <div
          role="alertdialog"
          aria-labelledby={`${questionId}-title`}
          aria-describedby={`${questionId}-text`}
          className="mt-3 rounded-lg border border-danger-200 bg-danger-50 p-3"
          onKeyDown={(e) => {
            if (e.key !== 'Escape') return;
            e.preventDefault();
            e.stopPropagation();
            setPendingRemoval(false);
          }}
        >
          <p id={`${questionId}-title`} className="text-small font-semibold text-danger-800">
            Remove the customer PO PDF?
          </p>
          <p id={`${questionId}-text`} className="mt-1 text-caption text-danger-700">
            The current file stops being attached. Earlier document versions are kept, and no purchase order field changes.
          </p>
          <div className="mt-3 flex flex-wrap justify-end gap-2">
            <Button size="sm" autoFocus disabled={busy !== 'idle'} onClick={() => setPendingRemoval(false)}>
              Keep PDF
            </Button>
            <Button size="sm" variant="danger" disabled={inactive} onClick={remove}>
              {busy === 'removing' ? 'Removing…' : 'Remove PDF'}
            </Button>
          </div>
        </div>
      ) : (
        <div className={cx('mt-3 gap-2', compact ? 'flex flex-col' : 'flex flex-wrap')}>
          <Button
            size="sm"
            variant={document ? 'secondary' : 'primary'}
            aria-label={document ? 'Replace customer PO PDF' : 'Attach customer PO PDF'}
            disabled={inactive}
            onClick={pickFile}
            className={compact ? 'w-full' : undefined}
          >
            {attachLabel}
          </Button>
          {document && (
            <div className="flex gap-2">
              <Button
                size="sm"
                aria-label="View customer PO PDF"
                disabled={inactive}
                onClick={view}
                className={compact ? 'flex-1' : undefined}
              >
                {busy === 'opening' && moved ? moved : 'View'}
              </Button>
              <Button
                size="sm"
                variant="ghost"
                aria-label="Remove customer PO PDF"
                disabled={inactive}
                onClick={() => setPendingRemoval(true)}
                className={compact ? 'flex-1' : undefined}
              >
                Remove
              </Button>
            </div>
          )}
        </div>
      )}

      {preview && (
        <div className="mt-3">
          <div className="mb-2 flex items-center justify-between gap-2">
            <p className="min-w-0 truncate text-caption font-medium text-ink-700">{preview.filename}</p>
            <Button size="xs" variant="ghost" aria-label="Close PDF preview" onClick={() => setPreview(null)}>
              Close preview
            </Button>
          </div>
          <iframe
            title="Customer PO PDF preview"
            // The customer's file is outside input. WebKit's PDF viewer is a script that must
            // read the blob of our own origin, so those two are all it is allowed: no forms,
            // pop-ups, downloads, dialogs or navigation of the page around it.
            sandbox="allow-scripts allow-same-origin"
            src={preview.url}
            className={cx('po-document-frame', compact ? 'h-[480px]' : 'h-[720px]')}
          />
        </div>
      )}

      {error && (
        <Notice tone="danger" className="mt-3">
          {error}
        </Notice>
      )}
    </Card>
  );
}
