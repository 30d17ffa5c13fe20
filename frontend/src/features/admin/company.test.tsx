import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../../components';
import { companyIdentityStaleMessage } from './company';
import { CompanySettings } from './company-settings';
import { PortalPreview } from './portal-tab';
import { deferred, installAdminHost } from '../../testing/admin-host';
import { emptyColours } from './wording';

const profile = {
  LegalName: 'PT Kivo',
  Address: 'Batam',
  Phone: '0778',
  Email: 'x@kivo.id',
  TaxID: '01.234',
  Currency: 'idr',
  CanonicalUoM: 'Pcs',
  ThemeQDeep: '',
  ThemeQAccent: '',
  ThemeQSoft: '',
  ThemeQInk: '',
  ThemePDeep: '',
  ThemePAccent: '',
  ThemePSoft: '',
  ThemePInk: '',
};
const labels = [
  { Key: 'docTitle', Default: 'QUOTATION', Value: '', MaxLength: 40, Terms: false },
  { Key: 'termsPayment', Default: 'Payment {payment}.', Value: '', MaxLength: 160, Terms: true },
];

const loads = {
  GetCompanyProfile: () => Promise.resolve(profile),
  GetCurrencyCatalogue: () => Promise.resolve([{ code: 'IDR', symbol: 'Rp' }]),
  GetCompanyUnits: () => Promise.resolve([{ Value: 'Pcs', Label: 'pcs' }, { Value: 'm2', Label: 'm²' }]),
  GetCompanyLabels: () => Promise.resolve(labels),
  GetCompanyLogo: () => Promise.resolve({ LogoBase64: '', LogoMime: '', BuiltIn: true }),
  GetPortalPreviewHTML: () => Promise.resolve('<p>portal</p>'),
};

function show(onSaved = vi.fn(), onDirtyChange = vi.fn()) {
  const view = render(
    <ToastProvider>
      <CompanySettings onSaved={onSaved} onDirtyChange={onDirtyChange} />
    </ToastProvider>,
  );
  return { ...view, onSaved, onDirtyChange };
}

const field = (name: string) => screen.getByRole('textbox', { name }) as HTMLInputElement;

describe('company settings', () => {
  it('saves the general details with the extras as loaded, and reports a stale identity apart from the save', async () => {
    const host = installAdminHost(
      { ...loads, UpdateCompanyGeneral: () => Promise.resolve(profile) },
      { RefreshCompanyIdentity: () => Promise.reject('offline') },
    );
    const { onSaved, onDirtyChange } = show();
    await waitFor(() => expect(field('Legal name').value).toBe('PT Kivo'));
    fireEvent.change(field('Legal name'), { target: { value: 'PT Kivo ' } });
    expect(onDirtyChange).not.toHaveBeenCalledWith(true);
    fireEvent.change(field('Legal name'), { target: { value: ' PT Kivo Baru ' } });
    expect(onDirtyChange).toHaveBeenLastCalledWith(true);
    fireEvent.click(screen.getByRole('button', { name: 'Save company details' }));
    await screen.findByText(`Company details saved. ${companyIdentityStaleMessage}`);
    expect(host.admin.UpdateCompanyGeneral).toHaveBeenCalledWith('PT Kivo Baru', 'Batam', '0778', 'x@kivo.id', '01.234', 'idr');
    expect(onSaved).toHaveBeenCalledTimes(1);
    // The dirty report follows the toast's render, once the page's effects have run.
    await waitFor(() => expect(onDirtyChange).toHaveBeenLastCalledWith(false));
  });

  it('keeps edits typed while the save ran unsaved', async () => {
    const save = deferred<unknown>();
    installAdminHost({ ...loads, UpdateCompanyGeneral: () => save.promise }, { RefreshCompanyIdentity: () => Promise.resolve() });
    const { onDirtyChange } = show();
    await waitFor(() => expect(field('Legal name').value).toBe('PT Kivo'));
    fireEvent.change(field('Legal name'), { target: { value: 'PT A' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save company details' }));
    fireEvent.change(field('Legal name'), { target: { value: 'PT B' } });
    await act(async () => save.resolve({}));
    await screen.findByText('Company details saved.');
    // The saved value did not become the baseline, because something else was on screen by then.
    fireEvent.change(field('Legal name'), { target: { value: 'PT A' } });
    expect(onDirtyChange).toHaveBeenLastCalledWith(true);
  });

  it('refuses to leave a dirty section, and reports clean when it goes away', async () => {
    installAdminHost(loads);
    const { onDirtyChange, unmount } = show();
    await waitFor(() => expect(field('Legal name').value).toBe('PT Kivo'));
    fireEvent.click(screen.getByRole('tab', { name: 'Units' }));
    fireEvent.change(await screen.findByRole('textbox', { name: 'Label for unit 2' }), { target: { value: 'square metre' } });
    fireEvent.click(screen.getByRole('tab', { name: 'Quotation' }));
    expect(screen.getByText('The Units tab has unsaved changes. Save them with “Save units” before switching tabs.')).toBeTruthy();
    expect(screen.getByRole('tab', { name: 'Units' }).getAttribute('aria-selected')).toBe('true');
    expect(screen.getByRole('button', { name: 'Remove unit 1' })).toHaveProperty('disabled', true);
    unmount();
    expect(onDirtyChange).toHaveBeenLastCalledWith(false);
  });

  it('saves the colours even when the wording is refused, and stays dirty for the wording', async () => {
    const host = installAdminHost(
      {
        ...loads,
        UpdateCompanyLabels: () => Promise.reject('label "docTitle" is reserved'),
        UpdateQuotationTheme: () => Promise.resolve(profile),
      },
      { PreviewTemplateHTML: () => Promise.resolve('<p>sample</p>'), RefreshCompanyIdentity: () => Promise.resolve() },
    );
    const { onSaved, onDirtyChange } = show();
    await waitFor(() => expect(field('Legal name').value).toBe('PT Kivo'));
    fireEvent.click(screen.getByRole('tab', { name: 'Quotation' }));
    fireEvent.change(await screen.findByRole('textbox', { name: 'Document wording: QUOTATION' }), { target: { value: 'OFFER' } });
    fireEvent.change(field('Quotation Deep hex value'), { target: { value: ' #112233 ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save wording and colours' }));
    await screen.findByText('Colours saved.');
    expect(host.admin.UpdateQuotationTheme).toHaveBeenCalledWith('#112233', '', '', '');
    expect(host.admin.UpdateCompanyLabels.mock.calls[0][0].map((e: object) => ({ ...e }))).toEqual([
      { Key: 'docTitle', Value: 'OFFER', Default: undefined, MaxLength: undefined, Terms: undefined },
      { Key: 'termsPayment', Value: '', Default: undefined, MaxLength: undefined, Terms: undefined },
    ]);
    expect(screen.getAllByText('label "docTitle" is reserved').length).toBeGreaterThan(0);
    expect(onSaved).toHaveBeenCalledTimes(1);
    expect(onDirtyChange).toHaveBeenLastCalledWith(true);
  });

  it('blocks saving on a wording problem or an incomplete quotation colour', async () => {
    installAdminHost(loads, { PreviewTemplateHTML: () => Promise.resolve('<p>sample</p>') });
    show();
    await waitFor(() => expect(field('Legal name').value).toBe('PT Kivo'));
    fireEvent.click(screen.getByRole('tab', { name: 'Quotation' }));
    const save = await screen.findByRole('button', { name: 'Save wording and colours' });
    fireEvent.change(field('Document wording: Payment {payment}.'), { target: { value: 'Pay {Payment}' } });
    expect(screen.getByText('One field is highlighted below and must be fixed before anything saves.', { selector: 'span' })).toBeTruthy();
    expect(save).toHaveProperty('disabled', true);
    fireEvent.change(field('Document wording: Payment {payment}.'), { target: { value: '' } });
    fireEvent.change(field('Quotation Deep hex value'), { target: { value: '#12345' } });
    expect(screen.getByText('The Quotation Deep colour is not a complete hex — fix it before saving.')).toBeTruthy();
    expect(save).toHaveProperty('disabled', true);
    expect((screen.getByLabelText('Quotation Deep color picker') as HTMLInputElement).value).toBe('#1a237e');
  });

  it.each([
    ['an oversized PNG', new File([new Uint8Array(524_289)], 'logo.png', { type: 'image/png' }), 'That logo is over 512KB. Choose a smaller file.'],
    ['a GIF', new File([new Uint8Array(10)], 'logo.gif', { type: 'image/gif' }), 'Logo must be PNG or JPEG.'],
  ])('refuses %s before reading it, and offers only what prints', async (_name, file, problem) => {
    const host = installAdminHost(loads);
    const { container } = show();
    await waitFor(() => expect(field('Legal name').value).toBe('PT Kivo'));
    expect(screen.getByText(/^PNG or JPEG under 512KB\./)).toBeTruthy();
    const input = container.querySelector('input[type="file"]') as HTMLInputElement;
    expect(input.accept).toBe('image/png,image/jpeg');
    fireEvent.change(input, { target: { files: [file] } });
    expect(screen.getAllByText(problem)).toHaveLength(2);
    expect(host.admin.SetCompanyLogo).toBeUndefined();
  });
});

describe('template preview', () => {
  it('shows the newest preview when answers arrive out of order, and downloads the last good one', async () => {
    const answers = [deferred<string>(), deferred<string>()];
    const host = installAdminHost(loads, {
      PreviewTemplateHTML: vi.fn().mockReturnValueOnce(answers[0].promise).mockReturnValueOnce(answers[1].promise),
      DownloadTemplateSample: () => Promise.reject('user cancelled'),
    });
    show();
    await waitFor(() => expect(field('Legal name').value).toBe('PT Kivo'));
    fireEvent.click(screen.getByRole('tab', { name: 'Quotation' }));
    const download = await screen.findByRole('button', { name: 'Download sample' });
    expect(download).toHaveProperty('disabled', true);
    const deep = field('Quotation Deep hex value');
    fireEvent.change(deep, { target: { value: '#000000' } });
    fireEvent.blur(deep);
    // Leaving the field again without a change renders nothing more.
    fireEvent.blur(deep);
    expect(host.quotation.PreviewTemplateHTML).toHaveBeenCalledTimes(2);
    await act(async () => answers[1].resolve('<p>newer</p>'));
    await act(async () => answers[0].resolve('<p>older</p>'));
    const frame = screen.getByTitle('Template sample preview') as HTMLIFrameElement;
    expect(frame.getAttribute('srcdoc')).toBe('<p>newer</p>');
    expect(frame.getAttribute('sandbox')).toBe('');
    fireEvent.click(download);
    await waitFor(() => expect(host.quotation.DownloadTemplateSample).toHaveBeenCalledTimes(1));
    expect(host.quotation.DownloadTemplateSample.mock.calls[0].slice(1)).toEqual(['#000000', '', '', '']);
    await screen.findByText("We couldn't save the sample: user cancelled");
  });
});

describe('portal preview', () => {
  afterEach(() => vi.useRealTimers());

  it('settles a burst of typing into one request, and a verdict asks at once with the settled colours', async () => {
    vi.useFakeTimers();
    const host = installAdminHost({ GetPortalPreviewHTML: () => Promise.resolve('<p>portal</p>') });
    const colours = (deep: string) => ({ ...emptyColours, pDeep: deep });
    const { rerender } = render(<PortalPreview colours={colours('')} />);
    await act(async () => {});
    expect(host.admin.GetPortalPreviewHTML).toHaveBeenLastCalledWith('valid', '', '', '', '');
    for (const typed of [' ', ' #', ' #1']) {
      rerender(<PortalPreview colours={colours(typed)} />);
      await act(async () => vi.advanceTimersByTime(200));
    }
    expect(host.admin.GetPortalPreviewHTML).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Mismatch' }));
    await act(async () => {});
    expect(host.admin.GetPortalPreviewHTML).toHaveBeenLastCalledWith('mismatch', '', '', '', '');
    await act(async () => vi.advanceTimersByTime(500));
    expect(host.admin.GetPortalPreviewHTML).toHaveBeenCalledTimes(3);
    expect(host.admin.GetPortalPreviewHTML).toHaveBeenLastCalledWith('mismatch', ' #1', '', '', '');
  });

  it('keeps the last good preview on screen when a later one fails', async () => {
    const host = installAdminHost({ GetPortalPreviewHTML: () => Promise.resolve('<p>good</p>') });
    render(<PortalPreview colours={emptyColours} />);
    await screen.findByText('Live');
    host.admin.GetPortalPreviewHTML.mockImplementation(() => Promise.reject('boom'));
    fireEvent.click(screen.getByRole('button', { name: 'Superseded' }));
    await screen.findByText('Preview failed');
    expect(screen.getByText("We couldn't render the preview. The colours are still saved.")).toBeTruthy();
    expect(screen.getByTitle('Verification page preview — superseded').getAttribute('srcdoc')).toBe('<p>good</p>');
  });
});
