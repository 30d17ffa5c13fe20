// The ten-letter challenge a chain's deletion asks for.
import type { Dispatch } from 'react';
import { Button, Card, cx, inputClass, Notice, SectionHeader } from '../../components';
import { formatJakartaTime, normalizeChallengeLetters, type DeletionAction, type DeletionState } from './deletion-state';

export function DeletionChallengeCard({
  state,
  dispatch,
  message,
  onGenerate,
}: {
  state: DeletionState;
  dispatch: Dispatch<DeletionAction>;
  message?: string;
  onGenerate: () => void;
}) {
  const submitting = state.phase === 'submitting';
  const challenge = state.challenge;
  return (
    <Card className="border-danger-200 p-4" data-deletion-challenge="">
      <SectionHeader title="Ten-letter challenge" hint="Whole-chain deletion" />
      {challenge ? (
        <div className="flex flex-col gap-2">
          <p className="text-display font-semibold uppercase tnum tracking-[0.16em] text-ink-900">{challenge.Letters}</p>
          <p className="text-small text-ink-700">
            {'Type these ten letters below. They expire at ' + formatJakartaTime(challenge.ExpiresAt) + '.'}
          </p>
          <label htmlFor="deletion-challenge" className="text-small font-medium text-ink-800">
            The ten letters
          </label>
          <input
            id="deletion-challenge"
            aria-label="Ten-letter challenge"
            aria-invalid={message ? true : undefined}
            aria-describedby={message ? 'deletion-challenge-message' : undefined}
            className={cx(inputClass, 'uppercase')}
            autoComplete="off"
            spellCheck={false}
            disabled={submitting}
            value={state.challengeInput}
            onChange={(e) => dispatch({ type: 'challengeInputChanged', value: normalizeChallengeLetters(e.target.value) })}
          />
          {message && <FieldMessage id="deletion-challenge-message">{message}</FieldMessage>}
        </div>
      ) : (
        <div className="flex flex-col items-start gap-2">
          <p className="text-small text-ink-700">
            Whole-chain deletion needs a second confirmation. Kivo issues ten random uppercase letters, excluding I, L and O,
            and accepts them in any case.
          </p>
          <Button size="xs" disabled={state.challengeLoading || submitting} onClick={onGenerate}>
            {state.challengeLoading ? 'Generating…' : 'Generate the ten-letter challenge'}
          </Button>
          {message && <FieldMessage id="deletion-challenge-message">{message}</FieldMessage>}
        </div>
      )}
      {state.challengeError && (
        <Notice tone="danger" className="mt-3">
          {state.challengeError}
        </Notice>
      )}
    </Card>
  );
}

export function FieldMessage({ id, children }: { id: string; children: string }) {
  return (
    <p id={id} className="text-caption text-danger-700">
      {children}
    </p>
  );
}
