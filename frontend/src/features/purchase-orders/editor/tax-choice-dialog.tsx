// The draft's tax basis and the quotation revision's differ: the user says which one the linked
// order carries, since that decides the PPN it charges. Cancel leaves the draft saved and unlinked.
import type { backend } from '../../../bindings/models';
import { Button, Modal } from '../../../components';
import { taxBasisText, type DraftLinkTaxChoice } from './draft-link-step';

export interface TaxChoiceDialogProps {
  question: string;
  review: backend.PurchaseOrderDraftLinkReviewDTO;
  onChoose: (choice: Exclude<DraftLinkTaxChoice, ''>) => void;
  onCancel: () => void;
}

export function TaxChoiceDialog({ question, review, onChoose, onCancel }: TaxChoiceDialogProps) {
  return (
    <Modal label="Tax basis" role="alertdialog" onEscape={onCancel} className="w-full max-w-[640px] rounded-xl bg-white p-6 shadow-pop">
      <h2 className="text-title font-semibold text-ink-900">Tax basis</h2>
      <p className="mt-2 text-small text-ink-700">{question}</p>
      <dl className="mt-3 flex flex-col gap-1 text-small text-ink-700">
        <div className="flex flex-wrap gap-x-4">
          <dt className="text-ink-500">This purchase order</dt>
          <dd>{taxBasisText(review.DraftTax)}</dd>
        </div>
        <div className="flex flex-wrap gap-x-4">
          <dt className="text-ink-500">Quotation revision</dt>
          <dd>{taxBasisText(review.SourceTax)}</dd>
        </div>
      </dl>
      <div className="mt-5 flex flex-wrap justify-end gap-2">
        <Button size="sm" aria-label="Cancel linking" onClick={onCancel}>
          Cancel
        </Button>
        <Button size="sm" onClick={() => onChoose('keep')}>
          Keep this purchase order's tax basis
        </Button>
        <Button size="sm" onClick={() => onChoose('source')}>
          Use the quotation revision's tax basis
        </Button>
      </div>
    </Modal>
  );
}
