// When a call never reached the quotation service, the host's text names the transport failure
// ("reach the quotation server: Failed to connect to …"). That is what a developer needs; a
// person needs to know which service is down and what to do about it, with the cause kept
// beneath for whoever they ask for help.

const transportPrefix = 'reach the quotation server:';

/** True when a failure's text says the request never reached the service. */
export function isUnreachable(failure: string): boolean {
  return failure.trimStart().startsWith(transportPrefix);
}

/** A service on this computer is the one `make run` starts; anything else is a company's. */
function onThisComputer(address: string): boolean {
  try {
    const host = new URL(address).hostname;
    return host === '127.0.0.1' || host === 'localhost' || host === '[::1]';
  } catch {
    return false;
  }
}

/** What a person reads when the service at address cannot be reached; address may be unknown (''). */
export function unreachableText(address: string): string {
  const which = address.trim() === '' ? 'The quotation service' : `The quotation service at ${address.trim()}`;
  const check = onThisComputer(address)
    ? 'It runs on this computer: start it with make run in the Kivo folder, then try again.'
    : 'Check that this computer is connected to the network, then try again. If it still fails, ask your administrator whether the service is running.';
  return `${which} is not reachable. ${check}`;
}
