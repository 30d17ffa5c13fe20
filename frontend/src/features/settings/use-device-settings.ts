import { useCallback, useEffect, useState } from 'react';
import {
  clearPurchaseOrderDefaults,
  clearQuotationDefaults,
  defaultDeviceSettings,
  loadDeviceSettings,
  savePurchaseOrderDefaults,
  saveQuotationDefaults,
  type DeviceSettings,
  type PurchaseOrderDefaults,
  type QuotationDefaults,
} from './device-settings';

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/**
 * The signed-in user's device settings: reloaded whenever the user changes (the
 * defaults while nobody is signed in); each save or clear writes through and reads
 * back at once, so what App holds is always what a later load would give.
 */
export function useDeviceSettings(userId: number | null) {
  // The settings and the user they were read for change together, so a reader can tell
  // when the signed-in user's own settings (not the previous ones) are in place.
  const [held, setHeld] = useState<{ loadedFor: number | null; settings: DeviceSettings }>(() => ({
    loadedFor: userId,
    settings: loadDeviceSettings(storage(), userId),
  }));

  useEffect(() => {
    setHeld({ loadedFor: userId, settings: userId === null ? defaultDeviceSettings() : loadDeviceSettings(storage(), userId) });
  }, [userId]);

  const reload = useCallback(() => setHeld({ loadedFor: userId, settings: loadDeviceSettings(storage(), userId) }), [userId]);

  const saveQuotation = useCallback(
    (next: QuotationDefaults) => {
      saveQuotationDefaults(storage(), userId, next);
      reload();
    },
    [userId, reload],
  );
  const clearQuotation = useCallback(() => {
    clearQuotationDefaults(storage(), userId);
    reload();
  }, [userId, reload]);
  const savePurchaseOrder = useCallback(
    (next: PurchaseOrderDefaults) => {
      savePurchaseOrderDefaults(storage(), userId, next);
      reload();
    },
    [userId, reload],
  );
  const clearPurchaseOrder = useCallback(() => {
    clearPurchaseOrderDefaults(storage(), userId);
    reload();
  }, [userId, reload]);

  return { settings: held.settings, loadedFor: held.loadedFor, saveQuotation, clearQuotation, savePurchaseOrder, clearPurchaseOrder };
}
