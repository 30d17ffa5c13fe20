import { describe, expect, it } from 'vitest';
import { isUnreachable, unreachableText } from './service-reach';

describe('service reach', () => {
  it.each([
    ['reach the quotation server: Failed to connect to 127.0.0.1 port 8717 after 0 ms: Couldn\'t connect to server', true],
    ['reach the quotation server: Could not resolve host: quotes.example.com', true],
    // A refusal from a service that answered is not a reach problem, even when it mentions one.
    ['Invalid email or password.', false],
    ['upstream said: reach the quotation server: timeout', false],
    ['', false],
  ])('%s -> %s', (text, want) => {
    expect(isUnreachable(text)).toBe(want);
  });

  it.each([
    ['http://127.0.0.1:8717', 'The quotation service at http://127.0.0.1:8717 is not reachable. It runs on this computer: start it with make run in the Kivo folder, then try again.'],
    ['http://localhost:9000', 'The quotation service at http://localhost:9000 is not reachable. It runs on this computer: start it with make run in the Kivo folder, then try again.'],
    ['https://quotes.example.com', 'The quotation service at https://quotes.example.com is not reachable. Check that this computer is connected to the network, then try again. If it still fails, ask your administrator whether the service is running.'],
    ['', 'The quotation service is not reachable. Check that this computer is connected to the network, then try again. If it still fails, ask your administrator whether the service is running.'],
  ])('names the service at %j and what to check', (address, want) => {
    expect(unreachableText(address)).toBe(want);
  });
});
