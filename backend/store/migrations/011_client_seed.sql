-- The company's first clients (codes 2 to 6), each with a primary address. Existing clients and
-- addresses are left as they are. The conflict clause names no column: a database where another
-- code already carries one of these names keeps that client and skips the seed row instead of
-- failing the migration on the unique legal name.

INSERT INTO {{schema}}.customers (customer_code, legal_name) VALUES
    (2, 'PT Sinar Baruna Teknik'),
    (3, 'PT Lestari Karya Mandiri'),
    (4, 'CV Arunika Jaya'),
    (5, 'PT Samudra Niaga Kencana'),
    (6, 'PT Bintang Cakra Energi')
ON CONFLICT DO NOTHING;

INSERT INTO {{schema}}.customer_addresses (customer_id, address, is_primary)
SELECT c.id, seed.address, TRUE
FROM (VALUES
    (2, 'Kawasan Industri Batamindo Blok C No. 7, Muka Kuning, Batam 29433'),
    (3, 'Jl. Raya Bekasi Km. 21 No. 14, Cakung, Jakarta Timur 13910'),
    (4, 'Ruko Grand Niaga Blok A2 No. 5, Batam Centre, Batam 29461'),
    (5, 'Jl. Pelabuhan Sekupang No. 3, Sekupang, Batam 29422'),
    (6, 'Jl. Rungkut Industri III No. 40, Rungkut, Surabaya 60293')
) AS seed (code, address)
JOIN {{schema}}.customers c ON c.customer_code = seed.code
WHERE NOT EXISTS (
    SELECT 1 FROM {{schema}}.customer_addresses a WHERE a.customer_id = c.id AND a.is_primary = TRUE
);
