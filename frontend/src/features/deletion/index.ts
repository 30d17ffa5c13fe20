// Guarded permanent deletion of a quotation or a purchase order, alone or with its chain.
export { DeletionDialog, type DeletionDialogProps } from './deletion-dialog';
