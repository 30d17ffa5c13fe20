import { useRef, useState, type FormEvent } from 'react';
import { UpdateProfile } from '../../bindings/auth-api';
import type { backend } from '../../bindings/models';
import { Button, Notice, inputClass, useBusyAction, useToast } from '../../components';
import { AvatarTypes } from '../../bindings/rules';
import { avatarInitials, avatarLimitsText, avatarProblem, profileNameToSend, splitImageDataURL } from './account-settings';
import { Field, Footnote, SettingsSection, call, useToastedFailure } from './settings-card';

interface ProfileProps {
  user: backend.AuthUserDTO;
  onProfileChanged: (user: backend.AuthUserDTO) => void;
}

function readAsDataURL(file: File): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

/** The name and picture being edited; a chosen picture is checked and previewed before it is sent. */
function useProfileForm({ user, onProfileChanged }: ProfileProps) {
  const { pushToast } = useToast();
  const failed = useToastedFailure();
  const [name, setName] = useState(user.DisplayName ?? '');
  const [pending, setPending] = useState<{ mime: string; base64: string } | null>(null);
  const [preview, setPreview] = useState('');
  const action = useBusyAction();
  const { busy } = action;

  const choose = async (file: File | undefined) => {
    action.clearError();
    setPending(null);
    setPreview('');
    if (!file) return;
    const problem = avatarProblem(file);
    if (problem) {
      action.refuse(problem);
      return;
    }
    let parts: { mime: string; base64: string } | null = null;
    let url: unknown;
    try {
      url = await readAsDataURL(file);
      parts = splitImageDataURL(url);
    } catch {
      parts = null;
    }
    if (parts === null) {
      action.refuse("We couldn't read that file.");
      return;
    }
    setPreview(url as string);
    setPending(parts);
  };

  const remove = async () => {
    if (busy) return;
    await action.run(async () => {
      await call(() => UpdateProfile('', '', '', true));
      onProfileChanged({ ...user, AvatarURL: '' });
      setPending(null);
      setPreview('');
      pushToast('success', 'Profile picture removed.');
    }, failed("We couldn't remove your picture."));
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    await action.run(async () => {
      const updated = await call(() =>
        UpdateProfile(profileNameToSend(name, user.DisplayName ?? ''), pending?.base64 ?? '', pending?.mime ?? '', false),
      );
      onProfileChanged(updated);
      setName(updated.DisplayName ?? '');
      setPending(null);
      setPreview('');
      pushToast('success', 'Profile updated.');
    }, failed("We couldn't update your profile."));
  };

  return { name, setName, picture: preview || user.AvatarURL || '', busy, error: action.error, choose, remove, save };
}

export function ProfileCard(props: ProfileProps) {
  const { user } = props;
  const form = useProfileForm(props);
  const { picture, busy } = form;
  const fileRef = useRef<HTMLInputElement>(null);

  return (
    <SettingsSection title="Profile">
      {form.error && <Notice tone="danger">{form.error}</Notice>}
      <form className="flex flex-col gap-4" onSubmit={form.save}>
        <div className="flex items-center gap-4">
          {picture ? (
            <img src={picture} alt="Profile picture" className="h-20 w-20 shrink-0 rounded-full object-cover" />
          ) : (
            <div
              aria-hidden="true"
              className="flex h-20 w-20 shrink-0 items-center justify-center rounded-full bg-accent-100 text-lead font-semibold text-accent-800"
            >
              {avatarInitials(user.DisplayName)}
            </div>
          )}
          <div className="flex flex-wrap gap-2">
            <input
              ref={fileRef}
              type="file"
              hidden
              accept={AvatarTypes.join(',')}
              aria-label="Picture file"
              onChange={(e) => {
                void form.choose(e.target.files?.[0]);
                e.target.value = '';
              }}
            />
            <Button size="sm" onClick={() => fileRef.current?.click()}>
              Choose picture
            </Button>
            {picture && (
              <Button size="sm" variant="ghost" disabled={busy} onClick={() => void form.remove()}>
                Remove
              </Button>
            )}
          </div>
        </div>
        <Field id="account-display-name" label="Display name">
          <input
            id="account-display-name"
            type="text"
            maxLength={80}
            placeholder="How your name appears"
            value={form.name}
            onChange={(e) => form.setName(e.target.value)}
            className={inputClass}
          />
        </Field>
        <div>
          <Button type="submit" variant="primary" size="sm" disabled={busy}>
            {busy ? 'Saving…' : 'Save profile'}
          </Button>
        </div>
      </form>
      <Footnote>{avatarLimitsText}</Footnote>
    </SettingsSection>
  );
}
