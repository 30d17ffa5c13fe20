// The PPN rate of a purchase order follows from its tax basis exactly as the service
// derives it, so the totals shown while typing carry the PPN the service will store.

export interface TaxBasis {
  taxType: string;
  serviceCategory: string;
}

/** The type and service category an older single tax category stands for. */
export function legacyTaxBasis(category: string): TaxBasis | null {
  switch (category) {
    case 'SupplyOnly':
      return { taxType: 'Goods', serviceCategory: '' };
    case 'SupplyInstall':
      return { taxType: 'Services', serviceCategory: 'NonConstruction' };
    case 'SupplyInstallConstruction':
      return { taxType: 'Services', serviceCategory: 'Construction' };
    default:
      return null;
  }
}

/** The PPN rate in basis points, or null for a basis the service would refuse. */
export function derivePpnBps(taxZone: string, taxType: string, serviceCategory: string, taxCategory: string): number | null {
  let type = taxType;
  let category = serviceCategory;
  if (type === '') {
    if (taxZone === 'FTZ') {
      if (taxCategory !== '') return null;
      type = 'Goods';
    } else {
      const legacy = legacyTaxBasis(taxCategory);
      if (legacy === null) return null;
      type = legacy.taxType;
      category = legacy.serviceCategory;
    }
  }
  if (taxZone !== 'FTZ' && taxZone !== 'NonFTZ') return null;
  if (type === 'Goods') {
    if (category !== '') return null;
    return taxZone === 'NonFTZ' ? 1100 : 0;
  }
  if (type === 'Services') {
    return category === 'NonConstruction' || category === 'Construction' ? 0 : null;
  }
  return null;
}
