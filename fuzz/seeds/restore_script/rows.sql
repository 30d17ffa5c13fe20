--
-- PostgreSQL database dump
--

\restrict abc123
SET statement_timeout = 0;
SET client_encoding = 'UTF8';
SELECT pg_catalog.set_config('search_path', '', false);

--
-- Data for Name: clients; Type: TABLE DATA; Schema: kivo; Owner: -
--

COPY kivo.clients (id, name, created_at) FROM stdin;
1	PT Pelanggan	2026-01-02 03:04:05+00
2	CV \\ Tab\tName	\N
\.


SELECT pg_catalog.setval('kivo.clients_id_seq', 2, true);

\unrestrict abc123
