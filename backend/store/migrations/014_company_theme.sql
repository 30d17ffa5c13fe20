-- The quotation document's and the verification portal's colours.

ALTER TABLE {{schema}}.company_profile ADD COLUMN theme_q_deep TEXT NOT NULL DEFAULT '#1A237E';
ALTER TABLE {{schema}}.company_profile ADD COLUMN theme_q_accent TEXT NOT NULL DEFAULT '#284AF3';
ALTER TABLE {{schema}}.company_profile ADD COLUMN theme_q_soft TEXT NOT NULL DEFAULT '#D6E4FF';
ALTER TABLE {{schema}}.company_profile ADD COLUMN theme_q_ink TEXT NOT NULL DEFAULT '#1a1a1a';
ALTER TABLE {{schema}}.company_profile ADD COLUMN theme_p_deep TEXT NOT NULL DEFAULT '#1A237E';
ALTER TABLE {{schema}}.company_profile ADD COLUMN theme_p_accent TEXT NOT NULL DEFAULT '#284AF3';
ALTER TABLE {{schema}}.company_profile ADD COLUMN theme_p_soft TEXT NOT NULL DEFAULT '#D6E4FF';
ALTER TABLE {{schema}}.company_profile ADD COLUMN theme_p_ink TEXT NOT NULL DEFAULT '#1a1a1a';
