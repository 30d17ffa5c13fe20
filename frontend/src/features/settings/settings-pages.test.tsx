import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { purchaseOrderSettingsKey, quotationSettingsKey } from './device-settings';
import { PurchaseOrderSettingsPage } from './purchase-order-settings-page';
import { QuotationSettingsPage } from './quotation-settings-page';
import { useDeviceSettings } from './use-device-settings';

// The pages as App mounts them: every change writes through and is read back.
function Pages({ userId }: { userId: number }) {
  const d = useDeviceSettings(userId);
  return (
    <>
      <QuotationSettingsPage settings={d.settings.quotation} onChange={d.saveQuotation} onClear={d.clearQuotation} />
      <PurchaseOrderSettingsPage
        settings={d.settings.purchaseOrder}
        onChange={d.savePurchaseOrder}
        onClear={d.clearPurchaseOrder}
      />
    </>
  );
}

const storedSettings = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null')?.settings;
const choose = (select: string, option: string) => {
  fireEvent.click(screen.getByRole('combobox', { name: select }));
  fireEvent.click(screen.getByRole('option', { name: option }));
};

describe('device settings pages', () => {
  afterEach(() => localStorage.clear());

  it.each([
    ['abc', '', 1],
    ['250', '100', 100],
    ['', '', 1],
    ['4O', '4', 4],
  ])('typing %j into the page size shows %j while editing and stores %i', (typed, shown, stored) => {
    render(<Pages userId={7} />);
    const field = screen.getByRole('textbox', { name: 'Default PO list page size' });
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: typed } });
    expect(storedSettings(purchaseOrderSettingsKey(7)).listPageSize).toBe(stored);
    expect((field as HTMLInputElement).value).toBe(shown);
    fireEvent.blur(field);
    expect((field as HTMLInputElement).value).toBe(String(stored));
  });

  it('shows the service category for services only, starting at non-construction', () => {
    render(<Pages userId={7} />);
    expect(screen.queryByRole('combobox', { name: 'Default service category' })).toBeNull();
    choose('Default tax type', 'Services');
    expect(storedSettings(quotationSettingsKey(7))).toMatchObject({ taxType: 'Services', serviceCategory: 'NonConstruction' });
    choose('Default service category', 'Construction');
    choose('Default tax type', 'Goods');
    expect(screen.queryByRole('combobox', { name: 'Default service category' })).toBeNull();
    expect(storedSettings(quotationSettingsKey(7))).toMatchObject({ taxType: 'Goods', serviceCategory: '' });
  });

  it('saves text as typed, and Clear removes the stored record so the defaults return', () => {
    render(<Pages userId={7} />);
    fireEvent.change(screen.getByRole('textbox', { name: 'Default subject' }), { target: { value: 'Fire pumps' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Default validity days' }), { target: { value: '45' } });
    expect(storedSettings(quotationSettingsKey(7))).toMatchObject({ subject: 'Fire pumps', validityDays: 45 });
    fireEvent.click(screen.getByRole('button', { name: 'Clear quotation settings' }));
    expect(localStorage.getItem(quotationSettingsKey(7))).toBeNull();
    expect((screen.getByRole('textbox', { name: 'Default subject' }) as HTMLInputElement).value).toBe('');
  });

  it('tells today in WIB only while no received date is set', () => {
    render(<Pages userId={7} />);
    expect(screen.getByText(/Today in WIB is \d{4}-\d{2}-\d{2}\./)).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Default received date'), { target: { value: '2025-03-01' } });
    expect(storedSettings(purchaseOrderSettingsKey(7)).receivedDate).toBe('2025-03-01');
    expect(screen.queryByText(/Today in WIB is/)).toBeNull();
  });

  it('loads what another user stored only for that user', () => {
    localStorage.setItem(quotationSettingsKey(8), JSON.stringify({ version: 1, settings: { validityDays: 60 } }));
    const { rerender } = render(<Pages userId={7} />);
    const validity = () => (screen.getByRole('textbox', { name: 'Default validity days' }) as HTMLInputElement).value;
    expect(validity()).toBe('30');
    rerender(<Pages userId={8} />);
    expect(validity()).toBe('60');
  });
});
