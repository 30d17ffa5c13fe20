// The part of a stand-in quotation service that every signed-in browser test needs the same: the
// session (one token, valid from sign-in until sign-out), the update check, and the company, its
// units and its clients that every workspace reads first. Each test file brings the rest.
//   user:      the person the service signs in (their email is the one typed)
//   token:     the session token a sign-in hands out
//   password:  when given, the only password a sign-in takes; any other is refused
//   latest:    the newest version the update check names
//   changelog: when given, the release notes the page can read before sign-in
//   units, clients: the company's units and clients
//   labels, drafts: when given, the company's labels and the user's drafts; without them those
//              routes are left to the test's own
//   routes:    (req, body, url) => [status, reply] or undefined, the test's own routes, asked only
//              with a valid session; undefined falls to `quiet`, then to a 404
//   quiet:     when given, the answer to every other request the account and admin screens make
//              (a path ending in /mine or under /v1/admin/), so they show nothing to do
// Answers { serve, signOut, signedIn }: serve for the harness, signOut for a route that ends every
// session, signedIn() whether a session is open now.
export function standIn({ user, token, password, latest = 'v0.20.0', changelog, units, clients, labels, drafts, routes, quiet }) {
  let activeToken = '';

  function serve(req, body) {
    const url = new URL(req.url, 'http://x');
    const route = `${req.method} ${url.pathname}`;
    switch (route) {
      case 'POST /v1/auth/login': {
        const sent = JSON.parse(body);
        if (password !== undefined && sent.password !== password)
          return [401, { error: 'Invalid email or password.', code: 'invalid_credentials' }];
        activeToken = token;
        return [200, { token, user: { ...user, email: sent.email } }];
      }
      case 'POST /v1/auth/logout':
        activeToken = '';
        return [204, null];
      case 'GET /v1/app/latest':
        return [200, { latest, minSupported: 'v0.19.0', notesUrl: 'https://kivo.example/notes', downloads: {} }];
      case 'GET /v1/app/changelog':
        if (changelog !== undefined) return [200, { changelog }];
        break;
    }
    if (activeToken === '' || req.headers.authorization !== `Bearer ${activeToken}`)
      return [401, { error: 'Sign in again.', code: 'session_invalid' }];
    switch (route) {
      case 'GET /v1/auth/me':
        return [200, { ...user, expiresAt: new Date(Date.now() + 3600_000).toISOString(), canRenew: true }];
      case 'GET /v1/company':
        return [200, { legalName: 'PT Kivo Uji Coba', currency: 'IDR', canonicalUom: 'pcs' }];
      case 'GET /v1/company/units':
        return [200, { units }];
      case 'GET /v1/company/labels':
        if (labels !== undefined) return [200, { labels }];
        break;
      case 'GET /v1/clients':
        return [200, { clients }];
      case 'GET /v1/drafts':
        if (drafts !== undefined) return [200, { drafts }];
        break;
    }
    const own = routes?.(req, body, url);
    if (own !== undefined) return own;
    if (quiet !== undefined && (url.pathname.endsWith('/mine') || url.pathname.startsWith('/v1/admin/'))) return [200, quiet];
    return [404, { error: 'not found' }];
  }

  return {
    serve,
    signOut() {
      activeToken = '';
    },
    signedIn: () => activeToken !== '',
  };
}

// What this device already holds before the page loads, as an init script for the harness: the
// version whose notes were last acknowledged, and both feature tours taken by the user, so they
// do not open over a test's steps.
export function knownDevice(seenVersion, userId) {
  function setUp(seenVersion, userId) {
    // Init scripts run in every frame, the sandboxed preview frame too, which has no storage.
    if (window !== window.top) return;
    if (localStorage.getItem('kivo-seen-version') === null) localStorage.setItem('kivo-seen-version', seenVersion);
    const tours = `kivo-features-tutorial:${userId}`;
    if (localStorage.getItem(tours) === null)
      localStorage.setItem(tours, JSON.stringify({ version: 1, completed: { quotation: true, 'purchase-order': true } }));
  }
  return `(${setUp})(${JSON.stringify(seenVersion)}, ${JSON.stringify(userId)})`;
}
