// The real service on a temporary application folder and a free loopback port, its HTTP API,
// and the small files the tablet tests need.

import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';

export function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this test through ctest`);
  return value;
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function listening(port) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.end(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

export function tempFolder(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

export function writeFile(file, text) {
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, text);
}

// The service's signing certificate ("scrivana.pfx", its password for the environment) and the
// public key that protects the signature data ("scrivana.pub.pem"), made in appDir with openssl.
export function makeCertificate(appDir) {
  const password = 'tablet-test';
  const key = join(appDir, 'signer.key.pem');
  const cert = join(appDir, 'signer.cert.pem');
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '2', '-subj', '/CN=Scrivana Tablet Test']);
  run('openssl', ['pkcs12', '-export', '-inkey', key, '-in', cert, '-out', join(appDir, 'scrivana.pfx'),
    '-passout', `pass:${password}`]);
  run('openssl', ['pkey', '-in', key, '-pubout', '-out', join(appDir, 'scrivana.pub.pem')]);
  return password;
}

// Starts the program with --app-dir and waits until it accepts connections.
export async function startService(program, appDir, port, env = {}) {
  const child = spawn(program, ['--app-dir', appDir], {
    stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env },
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  child.stdout.resume();
  const exited = new Promise((resolve) => child.once('exit', resolve));
  for (let i = 0; i < 200; i++) {
    if (child.exitCode !== null) throw new Error(`the service ended at start: ${stderr}`);
    if (await listening(port)) {
      return {
        stderr: () => stderr,
        async stop() {
          child.kill('SIGTERM');
          const code = await exited;
          if (code !== 0) throw new Error(`the service ended with ${code}: ${stderr}`);
        },
      };
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  child.kill('SIGKILL');
  throw new Error(`the service did not listen on ${port}: ${stderr}`);
}

// The service's HTTP API as the practice-management client uses it, with its client key when the
// service runs with access control.
export function client(port, key) {
  const base = `http://127.0.0.1:${port}/scrivana/`;
  async function raw(path, init = {}) {
    const headers = key ? { ...init.headers, Authorization: `Bearer ${key}` } : init.headers;
    const answer = await fetch(base + path, { ...init, headers });
    return { status: answer.status, type: answer.headers.get('content-type') || '', bytes: Buffer.from(await answer.arrayBuffer()) };
  }
  return {
    raw,
    // The "result" array; throws with the error text on any other status than 200.
    async call(method, args) {
      const answer = await raw(method, { method: 'POST', body: JSON.stringify(args) });
      const text = answer.bytes.toString('utf8');
      if (answer.status !== 200) throw new Error(`${method}: ${answer.status} ${text}`);
      return JSON.parse(text).result;
    },
    // A method that answers a file; the bytes.
    async file(method, args) {
      const answer = await raw(method, { method: 'POST', body: JSON.stringify(args) });
      if (answer.status !== 200) throw new Error(`${method}: ${answer.status} ${answer.bytes}`);
      return answer;
    },
    async put(path, body) {
      const answer = await raw(path, { method: 'PUT', body });
      if (answer.status !== 201) throw new Error(`PUT ${path}: ${answer.status} ${answer.bytes}`);
    },
    async post(path, body) {
      const answer = await raw(path, { method: 'POST', body });
      if (answer.status !== 201 && answer.status !== 200) throw new Error(`POST ${path}: ${answer.status} ${answer.bytes}`);
      return answer;
    },
  };
}

// Whether the service has the method: an unknown service or method answers 404.
export async function hasMethod(api, method, args) {
  const answer = await api.raw(method, { method: 'POST', body: JSON.stringify(args) });
  return answer.status !== 404;
}

// A small PDF with one line of text per page and a ruled line where each signature goes.
export function makePdf(pages) {
  const objects = [];
  const add = (body) => { objects.push(body); return objects.length; };
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  const pagesId = objects.length + 1 + pages.length * 2;
  const kids = [];
  for (const { lines, rules } of pages) {
    let stream = 'BT /F1 14 Tf 56 780 Td 18 TL\n';
    for (const line of lines) stream += `(${line.replace(/[()\\]/g, '\\$&')}) Tj T*\n`;
    stream += 'ET\n0.4 w\n';
    for (const [x, y, w] of rules) stream += `${x} ${y} m ${x + w} ${y} l S\n`;
    const content = add(`<< /Length ${Buffer.byteLength(stream)} >>\nstream\n${stream}endstream`);
    kids.push(add(`<< /Type /Page /Parent ${pagesId} 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`));
  }
  add(`<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`);
  const catalog = add(`<< /Type /Catalog /Pages ${pagesId} 0 R >>`);
  let pdf = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(pdf));
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(pdf);
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) pdf += `${String(offset).padStart(10, '0')} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, 'latin1');
}

// Runs a program and answers its standard output; throws with its output when it fails.
export function run(program, args, input) {
  return execFileSync(program, args, { input, encoding: 'utf8', stdio: ['pipe', 'pipe', 'pipe'] });
}

export function removeFolder(folder) {
  rmSync(folder, { recursive: true, force: true });
}

export function readText(file) {
  return readFileSync(file, 'utf8');
}

// Page `page` (from 1) of a PDF file rendered at 72 dpi in grey levels by pdftoppm: one byte per
// point of the page, rows from the top.
export function renderGrey(pdfFile, page) {
  const prefix = `${pdfFile}-page${page}`;
  run('pdftoppm', ['-r', '72', '-f', String(page), '-l', String(page), '-gray', '-singlefile', pdfFile, prefix]);
  const bytes = readFileSync(`${prefix}.pgm`);
  const header = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(bytes.subarray(0, 40).toString('latin1'));
  if (!header) throw new Error(`${prefix}.pgm is not a grey map`);
  const width = Number(header[1]);
  const height = Number(header[2]);
  return { width, height, pixels: bytes.subarray(header[0].length) };
}

// A throwaway PostgreSQL cluster of its own, as the C++ tests start one: initdb and pg_ctl of
// PostgreSQL 15 (as nobody when the tests run as root, since the server refuses root), no TCP,
// a Unix socket in a short temporary folder, one database. stop() stops it and removes it all.
export function startPgCluster() {
  const bin = '/usr/lib/postgresql/15/bin';
  const folder = mkdtempSync('/tmp/scrivana-pg-');
  const asRoot = process.getuid && process.getuid() === 0;
  if (asRoot) run('chown', ['nobody:', folder]);
  const pg = (tool, args) => (asRoot
    ? run('runuser', ['-u', 'nobody', '--', join(bin, tool), ...args])
    : run(join(bin, tool), args));
  const data = join(folder, 'data');
  pg('initdb', ['-D', data, '-U', 'scrivana', '--auth=trust', '--no-locale', '-E', 'UTF8', '--no-sync']);
  pg('pg_ctl', ['-D', data, '-l', join(folder, 'server.log'), '-w', '-t', '60', '-o',
    `-k ${folder} -c listen_addresses=''`, 'start']);
  try {
    pg('createdb', ['-h', folder, '-U', 'scrivana', 'scrivana']);
  } catch (error) {
    pg('pg_ctl', ['-D', data, '-w', 'stop', '-m', 'immediate']);
    throw error;
  }
  return {
    url: `host=${folder} user=scrivana dbname=scrivana`,
    stop() {
      try {
        pg('pg_ctl', ['-D', data, '-w', '-t', '60', 'stop', '-m', 'fast']);
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }
    },
  };
}
