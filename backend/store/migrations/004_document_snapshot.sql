-- The HTML snapshot alone is the document; PDF bytes or a path may come later or never.

ALTER TABLE {{schema}}.quotation_documents DROP CONSTRAINT IF EXISTS quotation_documents_pdf_check;
ALTER TABLE {{schema}}.quotation_documents
    ADD CONSTRAINT quotation_documents_snapshot_check CHECK (html_snapshot <> '');
