import { Select, inputClass } from '../../components';
import { serviceCategoryOptions, taxTypeOptions, taxZoneOptions } from '../quotation';
import { dayRange, maxSubjectLength, type QuotationDefaults } from './device-settings';
import { TutorialReplayCard } from '../tutorial';
import { NumberSetting, SettingField, SettingsCard, SettingsPageFrame } from './settings-fields';

export interface QuotationSettingsPageProps {
  settings: QuotationDefaults;
  onChange: (settings: QuotationDefaults) => void;
  onClear: () => void;
  /** Shows the tour's replay card when given. */
  onReplayTutorial?: () => void;
}

/** Per-device defaults every new quotation starts with. */
export function QuotationSettingsPage({ settings, onChange, onClear, onReplayTutorial }: QuotationSettingsPageProps) {
  const set = (patch: Partial<QuotationDefaults>) => onChange({ ...settings, ...patch });
  const services = settings.taxType === 'Services';
  return (
    <SettingsPageFrame
      title="Quotation settings"
      intro="Defaults for each new quotation on this device. Existing drafts and issued revisions keep their own values."
    >
      <SettingsCard title="New quotation defaults" clearLabel="Clear quotation settings" onClear={onClear}>
        <div className="grid gap-5 sm:grid-cols-2">
          <SettingField label="Validity">
            <NumberSetting
              name="Default validity days"
              unit="days"
              range={dayRange}
              value={settings.validityDays}
              onChange={(validityDays) => set({ validityDays })}
            />
          </SettingField>
          <SettingField label="Payment terms">
            <NumberSetting
              name="Default payment term days"
              unit="days"
              range={dayRange}
              value={settings.paymentTermDays}
              onChange={(paymentTermDays) => set({ paymentTermDays })}
            />
          </SettingField>
          <SettingField label="Tax zone">
            <Select
              ariaLabel="Default tax zone"
              value={settings.taxZone}
              options={taxZoneOptions}
              onChange={(taxZone) => set({ taxZone })}
            />
          </SettingField>
          <SettingField label="Tax type">
            <Select
              ariaLabel="Default tax type"
              value={settings.taxType}
              options={taxTypeOptions}
              onChange={(taxType) =>
                set({
                  taxType,
                  serviceCategory: taxType === 'Services' ? settings.serviceCategory || 'NonConstruction' : '',
                })
              }
            />
          </SettingField>
          {services && (
            <SettingField label="Service category" hint="Sets the internal PPh22 rate; it never prints on the quotation.">
              <Select
                ariaLabel="Default service category"
                value={settings.serviceCategory}
                options={serviceCategoryOptions}
                onChange={(serviceCategory) => set({ serviceCategory })}
              />
            </SettingField>
          )}
        </div>
        <SettingField label="Subject" hint="Optional. Up to 200 characters.">
          <input
            type="text"
            aria-label="Default subject"
            maxLength={maxSubjectLength}
            placeholder="e.g. Supply and installation of fire pumps"
            value={settings.subject}
            onChange={(e) => set({ subject: e.target.value })}
            className={inputClass}
          />
        </SettingField>
      </SettingsCard>
      {onReplayTutorial && <TutorialReplayCard workspace="quotation" onReplay={onReplayTutorial} />}
    </SettingsPageFrame>
  );
}
