// The tablet page over HTTPS: the service's port speaks TLS only, with a self-signed certificate
// made for this test, and chromium ignores certificate errors in this test's browser context
// only. The page registers the tablet over that origin and reads its record back over it.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import {
  freePort, removeFolder, required, run, startService, tempFolder, writeFile,
} from './support.mjs';

const program = required('SCRIVANA_SERVICE');
const sourceDir = required('SCRIVANA_SOURCE_DIR');
const browserPath = process.env.SCRIVANA_CHROMIUM || '/usr/bin/chromium';

const FLAGS = ['--headless', '--lang=en-GB', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

let app; let port; let service; let browser; let context;

before(async () => {
  app = tempFolder('tablet-tls-app-');
  port = await freePort();
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '2', '-keyout', join(app, 'tls.key.pem'), '-out', join(app, 'tls.cert.pem'),
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1']);
  writeFile(join(app, 'scrivanalink.cfg'), [
    `Port=${port}`, 'StaticFolder=static', 'PublicationFolder=publication',
    'TLSCertificateFile=tls.cert.pem', 'TLSKeyFile=tls.key.pem', '',
  ].join('\r\n'));
  run(join(sourceDir, 'scripts/install_tablet.sh'), [join(app, 'static')]);
  service = await startService(program, app, port);
  browser = await chromium.launch({ executablePath: browserPath, headless: true, args: FLAGS });
  context = await browser.newContext({
    ignoreHTTPSErrors: true, viewport: { width: 1024, height: 768 }, locale: 'en-GB',
  });
});

after(async () => {
  await context?.close();
  await browser?.close();
  await service?.stop();
  removeFolder(app);
});

test('the tablet registers itself over HTTPS', async () => {
  const page = await context.newPage();
  await page.goto(`https://127.0.0.1:${port}/scrivana/static/tablet/index.html`);
  assert.equal(await page.evaluate(() => window.isSecureContext), true);
  await page.getByLabel('Name of this tablet').fill('TLS tablet');
  await page.getByRole('button', { name: 'Register this tablet' }).click();
  const pass = await page.locator('.pass').getAttribute('data-pass', { timeout: 15000 });
  const identity = await page.evaluate(() => JSON.parse(localStorage.getItem('scrivana.tablet.identity')));
  assert.equal(String(identity.pass), pass);
  const device = await page.evaluate(async (id) => (await fetch(`/scrivana/device/${id}`)).json(), identity.id);
  assert.equal(device.GUID, identity.guid);
  assert.equal(device.name, 'TLS tablet');
});

test('the same port gives no page over plain HTTP', async () => {
  const page = await context.newPage();
  await assert.rejects(page.goto(`http://127.0.0.1:${port}/scrivana/static/tablet/index.html`));
});
