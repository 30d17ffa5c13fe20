// The company logo on the Company tab: its preview and description, and replacing or removing it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ClearCompanyLogo, GetCompanyLogo, SetCompanyLogo } from '../../bindings/admin-api';
import { RefreshCompanyIdentity } from '../../bindings/quotation';
import { useToast } from '../../components';
import { cardErrorText } from '../../lib/error-text';
import { logoDescription, logoFileProblem, parseImageDataUrl } from './company';

export interface LogoState {
  preview: string | null;
  custom: boolean;
  description: string | null;
}
const noLogo: LogoState = { preview: null, custom: false, description: null };

/** Reads the pixel size of an image, or null when it does not decode. */
function imagePixels(src: string): Promise<{ width: number; height: number } | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth > 0 ? { width: img.naturalWidth, height: img.naturalHeight } : null);
    img.onerror = () => resolve(null);
    img.src = src;
  });
}

function readDataUrl(file: File): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

/** Loads the logo when the tab opens; failures go to the tab's own error line through `setTopError`. */
export function useCompanyLogo(onSaved: () => void, setTopError: (text: string) => void) {
  const { pushToast } = useToast();
  const [logo, setLogo] = useState<LogoState>(noLogo);
  const [logoBusy, setLogoBusy] = useState(false);
  // A second pick or removal waits for the one that runs.
  const running = useRef(false);

  const loadLogo = useCallback(async () => {
    try {
      const l = await GetCompanyLogo();
      if (!l || !l.LogoBase64) throw new Error('no logo');
      const mime = l.LogoMime ?? '';
      const preview = `data:${mime};base64,${l.LogoBase64}`;
      const builtIn = Boolean(l.BuiltIn);
      const describe = (px: { width: number; height: number } | null) => logoDescription(mime, l.LogoBase64.length, builtIn, px);
      setLogo({ preview, custom: !builtIn, description: describe(null) });
      if (!builtIn) {
        const px = await imagePixels(preview);
        if (px) setLogo((cur) => (cur.preview === preview ? { ...cur, description: describe(px) } : cur));
      }
    } catch {
      setLogo(noLogo);
    }
  }, []);

  useEffect(() => {
    void loadLogo();
  }, [loadLogo]);

  const logoFailed = (text: string) => {
    setTopError(text);
    pushToast('error', text);
  };

  const pickLogo = async (file: File | null) => {
    setTopError('');
    if (!file) return;
    const problem = logoFileProblem(file);
    if (problem !== null) {
      logoFailed(problem);
      return;
    }
    let parsed: { mime: string; base64: string } | null = null;
    try {
      parsed = parseImageDataUrl(await readDataUrl(file));
    } catch {
      parsed = null;
    }
    if (parsed === null) {
      setTopError("We couldn't read that file.");
      return;
    }
    if (running.current) return;
    running.current = true;
    setLogoBusy(true);
    try {
      await SetCompanyLogo(parsed.base64, parsed.mime);
      await loadLogo();
      await RefreshCompanyIdentity();
      onSaved();
      pushToast('success', 'Logo updated on future quotations.');
    } catch (failure) {
      logoFailed(cardErrorText(failure, "We couldn't save this logo."));
    }
    running.current = false;
    setLogoBusy(false);
  };

  const removeLogo = async () => {
    if (running.current) return;
    running.current = true;
    setLogoBusy(true);
    setTopError('');
    try {
      await ClearCompanyLogo();
      await loadLogo();
      await RefreshCompanyIdentity();
      onSaved();
      pushToast('success', 'Logo removed. Quotations use the built-in logo.');
    } catch (failure) {
      logoFailed(cardErrorText(failure, "We couldn't remove this logo."));
    }
    running.current = false;
    setLogoBusy(false);
  };

  return { logo, logoBusy, pickLogo, removeLogo };
}
