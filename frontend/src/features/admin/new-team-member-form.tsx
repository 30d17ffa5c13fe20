import { useRef, useState, type FormEvent } from 'react';
import { CreateUser, IssuePasswordReset } from '../../bindings/admin-api';
import { Button, Card, Notice, SectionHeader, Select, inputClass, useToast } from '../../components';
import { cardErrorText } from '../../lib/error-text';
import type { Role } from './team';

export function NewTeamMemberForm({ onDone, onCancel }: { onDone: (email: string, code: string) => void; onCancel: () => void }) {
  const { pushToast } = useToast();
  const [email, setEmail] = useState('');
  const [name, setName] = useState('');
  const [role, setRole] = useState<Role>('staff');
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState('');
  const running = useRef(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running.current) return;
    running.current = true;
    setSubmitting(true);
    setError('');
    try {
      const created = await CreateUser(email.trim(), name.trim(), role);
      // The account exists from here on; if the code fails, "Invite code" on its row issues one.
      const code = await IssuePasswordReset(created.ID);
      pushToast('success', `Account created for ${created.Email}.`);
      onDone(created.Email, code);
    } catch (failure) {
      setError(cardErrorText(failure, "We couldn't create this account."));
    } finally {
      running.current = false;
      setSubmitting(false);
    }
  };

  return (
    <Card className="p-5">
      <SectionHeader title="New team member" />
      <form onSubmit={submit} className="flex flex-col gap-3">
        {error && <Notice tone="danger">{error}</Notice>}
        <div className="grid gap-3 sm:grid-cols-3">
          <label className="flex flex-col gap-1 text-small text-ink-700">
            Email
            <input
              type="email"
              required
              autoFocus
              className={inputClass}
              placeholder="name@company.co.id"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
          </label>
          <label className="flex flex-col gap-1 text-small text-ink-700">
            Display name
            <input required className={inputClass} placeholder="Full name" value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <div className="flex flex-col gap-1 text-small text-ink-700">
            <span aria-hidden="true">Role</span>
            <Select<Role>
              value={role}
              ariaLabel="Role"
              onChange={setRole}
              options={[
                { value: 'staff', label: 'Staff — quotations only' },
                { value: 'admin', label: 'Admin — full access' },
              ]}
            />
          </div>
        </div>
        <div className="flex gap-2">
          <Button type="submit" variant="primary" disabled={submitting}>
            {submitting ? 'Creating…' : 'Create account'}
          </Button>
          <Button variant="ghost" onClick={onCancel}>
            Cancel
          </Button>
        </div>
        <p className="text-caption text-ink-400">
          The account starts locked without a password. Share the invite code once — it expires in an hour and can only be used a
          single time.
        </p>
      </form>
    </Card>
  );
}
