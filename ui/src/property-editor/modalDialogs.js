// While a dialog or overlay is open it takes the keys; the editor's shortcuts stand aside. An
// open dialog's root element carries this attribute.
export const MODAL_DIALOG_ATTRIBUTE = 'data-modal-dialog';

export const isModalDialogOpen = (doc = document) => doc.querySelector(`[${MODAL_DIALOG_ATTRIBUTE}]`) !== null;
