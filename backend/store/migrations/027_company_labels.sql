-- The company's overrides of the printed document wording; a label without a row prints its default.

CREATE TABLE {{schema}}.company_labels (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
