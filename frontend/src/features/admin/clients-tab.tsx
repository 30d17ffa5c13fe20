import { useRef, useState, type FormEvent } from 'react';
import { CreateClient, DeleteClient, ListClients, UpdateClient } from '../../bindings/admin-api';
import type { backend } from '../../bindings/models';
import { Button, Card, ListState, Notice, OutOfDateNotice, SectionHeader, inputClass, sharedListRead, useSharedList, useToast, type ListFailureTexts } from '../../components';
import { countText } from '../../lib/count';
import { cardErrorText, errorText } from '../../lib/error-text';
import { noteOwnChange } from '../../lib/own-changes';
import { filterClients, initialFormCode, nextClientCode, parseCodeInput, twoDigitCode, undeletableText } from './clients';
import { typedMatches } from './typed-confirmation';

type Client = backend.ManagedClient;

// The clients, kept between visits and read again behind their rows.
const clientList = sharedListRead<Client, number>(ListClients, (c) => c.ID, 'clients');

const failureTexts: ListFailureTexts = {
  loadFailed: "We couldn't load clients. Try again.",
  couldNotLoad: "We couldn't load clients.",
  outOfDate: "These clients may be out of date: we couldn't read them again.",
};

export function ClientsTab() {
  const { pushToast } = useToast();
  const { list, load } = useSharedList(clientList, failureTexts);
  const clients = list.status === 'ready' ? list.rows : [];
  // A change made here: a read begun before it is not shown, and the list is read again.
  const reloadAfterChange = (removed?: number) => {
    noteOwnChange({ changed: ['clients'], removed: removed === undefined ? {} : { clients: [removed] } });
    load();
  };
  const [search, setSearch] = useState('');
  const [formOpen, setFormOpen] = useState(false);
  const [editing, setEditing] = useState<{ id: number; name: string; address: string } | null>(null);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState<{ id: number; typed: string } | null>(null);

  const saveEdit = () => {
    if (!editing || saving) return;
    const name = editing.name.trim();
    const address = editing.address.trim();
    setSaving(true);
    UpdateClient(editing.id, name, address)
      .then(
        () => {
          pushToast('success', `${name} updated.`);
          setEditing(null);
          reloadAfterChange();
        },
        (failure) => pushToast('error', errorText(failure, "We couldn't update this client.")),
      )
      .finally(() => setSaving(false));
  };

  const confirmDelete = (client: Client) => {
    DeleteClient(client.ID).then(
      (name) => {
        pushToast('success', `Deleted ${name}.`);
        setDeleting(null);
        reloadAfterChange(client.ID);
      },
      (failure) => pushToast('error', errorText(failure, "We couldn't delete this client.")),
    );
  };

  const shown = filterClients(clients, search);

  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0">
          <h2 className="text-title font-semibold text-ink-900">Clients</h2>
          <p className="mt-1 text-small text-ink-500">
            Who quotations are made for. New clients appear in the editor immediately — no rebuild. Only admins see this page.
          </p>
        </div>
        <Button variant="primary" onClick={() => setFormOpen((open) => !open)} aria-expanded={formOpen}>
          New client
        </Button>
      </div>

      {formOpen && (
        <NewClientForm
          nextCode={nextClientCode(clients)}
          onDone={() => {
            setFormOpen(false);
            reloadAfterChange();
          }}
          onCancel={() => setFormOpen(false)}
        />
      )}

      <input
        type="search"
        aria-label="Search clients"
        placeholder="Search name or code…"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        className={`${inputClass} max-w-[420px]`}
      />

      {list.status === 'ready' && list.outOfDate !== '' && <OutOfDateNotice message={list.outOfDate} onRetry={load} />}
      <Card className="overflow-auto">
        <ListState
          compact
          loading={list.status === 'loading'}
          error={list.status === 'failed' ? list.message : ''}
          onRetry={load}
          empty={shown.length === 0}
          loadingLabel="Loading clients"
          emptyView={
            <div className="px-6 py-10 text-center">
              <p className="text-body font-medium text-ink-900">No matching clients</p>
              <p className="mt-1 text-small text-ink-500">
                {clients.length === 0 ? 'Create the first client to get started.' : 'Try a different search.'}
              </p>
            </div>
          }
        >
          <table className="admin-table">
            <thead>
              <tr>
                <th className="w-16">Code</th>
                <th>Client</th>
                <th className="w-16">Quotes</th>
                <th className="text-right">Actions</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((c) => (
                <ClientRows
                  key={c.ID}
                  client={c}
                  editing={editing?.id === c.ID ? editing : null}
                  deleting={deleting?.id === c.ID ? deleting : null}
                  saving={saving}
                  onEdit={() => {
                    setDeleting(null);
                    setEditing({ id: c.ID, name: c.Name ?? '', address: c.PrimaryAddress ?? '' });
                  }}
                  onEditChange={(name, address) => setEditing({ id: c.ID, name, address })}
                  onEditSave={saveEdit}
                  onEditCancel={() => setEditing(null)}
                  onDelete={() => {
                    setEditing(null);
                    setDeleting({ id: c.ID, typed: '' });
                  }}
                  onTypedChange={(typed) => setDeleting({ id: c.ID, typed })}
                  onDeleteConfirm={() => confirmDelete(c)}
                  onDeleteKeep={() => setDeleting(null)}
                />
              ))}
            </tbody>
          </table>
        </ListState>
      </Card>
      <p className="text-caption text-ink-400">
        Client codes feed quotation numbers, so a code is permanent once created. Renames and address changes apply to future
        quotations; past revisions keep their snapshots.
      </p>
    </div>
  );
}

interface ClientRowsProps {
  client: Client;
  editing: { name: string; address: string } | null;
  deleting: { typed: string } | null;
  saving: boolean;
  onEdit: () => void;
  onEditChange: (name: string, address: string) => void;
  onEditSave: () => void;
  onEditCancel: () => void;
  onDelete: () => void;
  onTypedChange: (typed: string) => void;
  onDeleteConfirm: () => void;
  onDeleteKeep: () => void;
}

function ClientRows({ client: c, editing, deleting, saving, ...on }: ClientRowsProps) {
  const name = c.Name ?? '';
  const count = c.QuotationCount ?? 0;
  return (
    <>
      <tr>
        <td className="font-mono text-ink-700">{twoDigitCode(c.Code ?? 0)}</td>
        <td>
          <div className="font-medium text-ink-900">{name}</div>
          <div className="text-small text-ink-500">{c.PrimaryAddress}</div>
        </td>
        <td className="tnum">{countText(count)}</td>
        <td>
          <div className="flex justify-end gap-2">
            <Button size="xs" variant="ghost" aria-label={`Edit ${name}`} onClick={on.onEdit}>
              Edit
            </Button>
            <Button size="xs" variant="ghost" aria-label={`Delete ${name}`} onClick={on.onDelete}>
              Delete
            </Button>
          </div>
        </td>
      </tr>
      {editing && (
        <tr className="admin-row-open">
          <td colSpan={4}>
            <p className="text-small text-ink-700">
              Editing <strong>{name}</strong>. The code ({twoDigitCode(c.Code ?? 0)}) cannot be changed — quotation cycles are
              keyed by it.
            </p>
            <div className="mt-3 grid gap-3 sm:grid-cols-2">
              <input
                className={inputClass}
                placeholder="Legal name"
                aria-label="Client legal name"
                value={editing.name}
                onChange={(e) => on.onEditChange(e.target.value, editing.address)}
              />
              <input
                className={inputClass}
                placeholder="Primary address"
                aria-label="Client primary address"
                value={editing.address}
                onChange={(e) => on.onEditChange(editing.name, e.target.value)}
              />
            </div>
            <div className="mt-3 flex gap-2">
              <Button
                size="sm"
                variant="primary"
                disabled={saving || editing.name.trim() === '' || editing.address.trim() === ''}
                onClick={on.onEditSave}
              >
                {saving ? 'Saving…' : 'Save client'}
              </Button>
              <Button size="sm" variant="ghost" onClick={on.onEditCancel}>
                Cancel
              </Button>
            </div>
          </td>
        </tr>
      )}
      {deleting && (
        <tr className="admin-row-danger">
          <td colSpan={4}>
            {count > 0 ? (
              <p className="text-small text-ink-700">{undeletableText(name, count)}</p>
            ) : (
              <>
                <p className="text-small text-danger-700">
                  Permanently delete <strong>{name}</strong>? Type the name to confirm.
                </p>
                <div className="mt-3 flex flex-wrap items-center gap-2">
                  <input
                    className={`${inputClass} max-w-[420px]`}
                    autoComplete="off"
                    placeholder={name}
                    aria-label={`Type ${name} to confirm deletion`}
                    value={deleting.typed}
                    onChange={(e) => on.onTypedChange(e.target.value)}
                  />
                  <Button size="sm" variant="danger" disabled={!typedMatches(deleting.typed, name)} onClick={on.onDeleteConfirm}>
                    Delete forever
                  </Button>
                  <Button size="sm" variant="ghost" onClick={on.onDeleteKeep}>
                    Keep
                  </Button>
                </div>
              </>
            )}
          </td>
        </tr>
      )}
    </>
  );
}

export interface NewClientFormProps {
  nextCode: number;
  onDone: () => void;
  onCancel: () => void;
}

export function NewClientForm({ nextCode, onDone, onCancel }: NewClientFormProps) {
  const { pushToast } = useToast();
  const [code, setCode] = useState(() => initialFormCode(nextCode));
  const [name, setName] = useState('');
  const [address, setAddress] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState('');
  const running = useRef(false);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (running.current) return;
    running.current = true;
    setSubmitting(true);
    setError('');
    CreateClient(code, name.trim(), address.trim())
      .then(
        (created) => {
          pushToast('success', `${created.Name} created with code ${twoDigitCode(created.Code ?? 0)}.`);
          onDone();
        },
        (failure) => setError(cardErrorText(failure, "We couldn't create this client.")),
      )
      .finally(() => {
        running.current = false;
        setSubmitting(false);
      });
  };

  return (
    <Card className="p-5">
      <SectionHeader title="New client" />
      <form onSubmit={submit} className="flex flex-col gap-3">
        {error && <Notice tone="danger">{error}</Notice>}
        <div className="grid gap-3 sm:grid-cols-[160px_1fr]">
          <label className="flex flex-col gap-1 text-small text-ink-700">
            Code (0 = next free)
            <input
              className={`${inputClass} font-mono`}
              inputMode="numeric"
              aria-label="Client code, empty for next free"
              placeholder={nextCode > 99 ? 'Codes full' : `Next: ${nextCode}`}
              value={code === 0 ? '' : String(code)}
              onChange={(e) => setCode(parseCodeInput(e.target.value))}
            />
          </label>
          <label className="flex flex-col gap-1 text-small text-ink-700">
            Legal name
            <input
              className={inputClass}
              required
              autoFocus
              placeholder="PT Sinar Bahari Teknik"
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          </label>
        </div>
        <label className="flex flex-col gap-1 text-small text-ink-700">
          Primary address
          <input
            className={inputClass}
            required
            placeholder="Street, city, province"
            value={address}
            onChange={(e) => setAddress(e.target.value)}
          />
        </label>
        <div className="flex gap-2">
          <Button type="submit" variant="primary" disabled={submitting}>
            {submitting ? 'Creating…' : 'Create client'}
          </Button>
          <Button variant="ghost" onClick={onCancel}>
            Cancel
          </Button>
        </div>
        <p className="text-caption text-ink-400">
          The code feeds quotation numbers and can never change — leave it empty to take the next free one.
        </p>
      </form>
    </Card>
  );
}
