// The settings pages' way back into a tour.
import { Button, Card, SectionHeader } from '../../components';
import type { TutorialWorkspace } from './completion';

export interface TutorialReplayCardProps {
  workspace: TutorialWorkspace;
  onReplay: () => void;
}

const descriptions: Record<TutorialWorkspace, string> = {
  quotation:
    'A guided tour of the Quotation workspace: details, line pricing, totals, drafts, the archive and the actions that issue a revision.',
  'purchase-order':
    'A guided tour of the Purchase Order workspace: linking a quotation, inline values, quotation ghosts, totals and the final-save confirmation.',
};

export function TutorialReplayCard({ workspace, onReplay }: TutorialReplayCardProps) {
  return (
    <Card className="p-6" data-tutorial={workspace === 'quotation' ? 'quotation-settings-tutorial' : 'po-settings-tutorial'}>
      <SectionHeader title="Features Tutorial" hint="Replay the workspace walkthrough" />
      <p className="text-small text-ink-700">{descriptions[workspace]}</p>
      <div className="mt-6 flex flex-wrap items-center justify-between gap-3 border-t border-rule pt-4">
        <p className="text-caption text-ink-500">
          The tutorial opens automatically the first time this account enters the workspace. Replaying it always starts from the first step.
        </p>
        <Button size="sm" onClick={onReplay}>
          Replay tutorial
        </Button>
      </div>
    </Card>
  );
}
