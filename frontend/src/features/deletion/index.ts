// Guarded permanent deletion of a quotation or a purchase order, alone or with its chain.
export { DeletionDialog, DeletionDialogView, type DeletionDialogProps, type DeletionDialogViewProps } from './deletion-dialog';
export {
  deletionDialogTitle,
  deletionInitialState,
  deletionReducer,
  type DeletionScope,
  type DeletionState,
  type DeletionTargetType,
} from './deletion-state';
