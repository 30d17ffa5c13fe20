// The deletion dialog's controller: the preview of what would be deleted, the challenge for a
// chain, and the confirmation. A chain that changed meanwhile is shown again instead of deleted,
// and nothing answers into a dialog that has closed.
import { useCallback, useEffect, useReducer, useRef } from 'react';
import type { backend } from '../../bindings/models';
import { ConfirmDeletion, CreateDeletionChallenge, PreviewDeletion } from '../../bindings/quotation';
import { errorText } from '../../lib/error-text';
import { noteOwnChange } from '../../lib/own-changes';
import {
  buildDeletionChallengeInput,
  buildDeletionConfirmInput,
  canConfirmDeletion,
  deletionFallbackError,
  deletionInitialState,
  deletionListChange,
  deletionReducer,
  selectedDeletionScope,
  type DeletionTargetType,
} from './deletion-state';

export function useDeletionDialog(targetType: DeletionTargetType, targetId: number, onDeleted: (preview: backend.DeletionPreviewDTO | null) => void) {
  const [state, dispatch] = useReducer(deletionReducer, deletionInitialState);
  const stateRef = useRef(state);
  stateRef.current = state;
  const shown = useRef(true);
  const lastPreview = useRef<backend.DeletionPreviewDTO | null>(null);
  const onDeletedRef = useRef(onDeleted);
  onDeletedRef.current = onDeleted;

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  useEffect(() => {
    // A preview of an earlier target that answers late must not replace this one.
    let current = true;
    dispatch({ type: 'previewLoading' });
    PreviewDeletion({ TargetType: targetType, TargetID: targetId }).then(
      (preview) => {
        if (!current || !shown.current) return;
        lastPreview.current = preview;
        dispatch({ type: 'previewLoaded', preview });
      },
      (error) => {
        if (!current || !shown.current) return;
        dispatch({ type: 'previewFailed', message: errorText(error, deletionFallbackError) });
      },
    );
    return () => {
      current = false;
    };
  }, [targetType, targetId]);

  const chainChanged = useCallback((changed: backend.DeletionChangedDTO) => {
    if (changed.Preview) lastPreview.current = changed.Preview;
    dispatch({ type: 'chainChanged', changed });
  }, []);

  const generateChallenge = useCallback(async () => {
    const input = buildDeletionChallengeInput(stateRef.current);
    if (!input) return;
    dispatch({ type: 'challengeRequested' });
    try {
      const answer = await CreateDeletionChallenge(input);
      if (!shown.current) return;
      if (answer?.Changed) chainChanged(answer.Changed);
      else if (answer?.Challenge) dispatch({ type: 'challengeLoaded', challenge: answer.Challenge });
      else dispatch({ type: 'challengeRequestFailed', message: deletionFallbackError });
    } catch (error) {
      if (!shown.current) return;
      dispatch({ type: 'challengeRequestFailed', message: errorText(error, deletionFallbackError) });
    }
  }, [chainChanged]);

  const confirm = useCallback(async () => {
    if (!canConfirmDeletion(stateRef.current)) return;
    const input = buildDeletionConfirmInput(stateRef.current);
    // Marked at once so that a second press before the next render cannot send twice.
    stateRef.current = { ...stateRef.current, phase: 'submitting' };
    dispatch({ type: 'submitRequested' });
    try {
      const answer = await ConfirmDeletion(input);
      if (!shown.current) return;
      if (answer?.Changed) chainChanged(answer.Changed);
      else if (answer?.ChallengeProblem) dispatch({ type: 'challengeProblem', problem: answer.ChallengeProblem });
      else if (answer?.Outcome) {
        const preview = stateRef.current.preview ?? lastPreview.current;
        // Every list of the page lets the deleted records go, whichever screen the dialog opened on.
        noteOwnChange(deletionListChange(answer.Outcome, selectedDeletionScope(stateRef.current)));
        dispatch({ type: 'succeeded', outcome: answer.Outcome });
        onDeletedRef.current(preview);
      } else dispatch({ type: 'failed', message: 'The deletion did not complete.' });
    } catch (error) {
      if (!shown.current) return;
      dispatch({ type: 'failed', message: errorText(error, deletionFallbackError) });
    }
  }, [chainChanged]);


  return { state, dispatch, generateChallenge, confirm };
}
