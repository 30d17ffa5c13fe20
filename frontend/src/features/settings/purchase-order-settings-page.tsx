import { Select, cx, inputClass } from '../../components';
import { companyDate } from '../../lib/company-date';
import { incotermOptions } from '../quotation';
import { maxPaymentTermsLength, pageSizeRange, type PurchaseOrderDefaults } from './device-settings';
import { TutorialReplayCard } from '../tutorial';
import { NumberSetting, SettingField, SettingsCard, SettingsPageFrame } from './settings-fields';

export interface PurchaseOrderSettingsPageProps {
  settings: PurchaseOrderDefaults;
  onChange: (settings: PurchaseOrderDefaults) => void;
  onClear: () => void;
  /** Shows the tour's replay card when given. */
  onReplayTutorial?: () => void;
}

/** Per-device defaults for new purchase orders and the purchase-order lists. */
export function PurchaseOrderSettingsPage({ settings, onChange, onClear, onReplayTutorial }: PurchaseOrderSettingsPageProps) {
  const set = (patch: Partial<PurchaseOrderDefaults>) => onChange({ ...settings, ...patch });
  return (
    <SettingsPageFrame
      title="Purchase Order settings"
      intro="Defaults for new purchase orders on this device. A value the quotation revision supplies is always kept; existing records are unchanged."
    >
      <SettingsCard title="New purchase order defaults" clearLabel="Clear purchase order settings" onClear={onClear}>
        <SettingField
          label="Payment terms"
          hint="Free text, up to 500 characters. Used only when the quotation carries no payment terms."
        >
          <textarea
            aria-label="Default payment terms"
            rows={3}
            maxLength={maxPaymentTermsLength}
            placeholder="e.g. 50% advance, balance 30 days after delivery"
            value={settings.paymentTerms}
            onChange={(e) => set({ paymentTerms: e.target.value })}
            className={inputClass}
          />
        </SettingField>
        <div className="grid gap-5 sm:grid-cols-2">
          <SettingField label="Incoterms" hint="Used only when the quotation carries none.">
            <Select
              ariaLabel="Default Incoterms"
              value={settings.incoterms}
              options={incotermOptions}
              onChange={(incoterms) => set({ incoterms })}
            />
          </SettingField>
          <SettingField
            label="Received date"
            hint={
              <>
                Leave blank to use today in WIB when a draft starts.
                {settings.receivedDate === '' && ` Today in WIB is ${companyDate()}.`}
              </>
            }
          >
            <input
              type="date"
              aria-label="Default received date"
              value={settings.receivedDate}
              onChange={(e) => set({ receivedDate: e.target.value })}
              className={cx(inputClass)}
            />
          </SettingField>
          <SettingField
            label="List page size"
            hint="Applies to the Purchase Order Drafts and Archive lists. Default 15, from 1 to 100."
          >
            <NumberSetting
              name="Default PO list page size"
              unit="rows"
              range={pageSizeRange}
              value={settings.listPageSize}
              onChange={(listPageSize) => set({ listPageSize })}
            />
          </SettingField>
        </div>
      </SettingsCard>
      {onReplayTutorial && <TutorialReplayCard workspace="purchase-order" onReplay={onReplayTutorial} />}
    </SettingsPageFrame>
  );
}
