// Two plain `ws` clients through the fake relay, a host and a client, moving
// bytes from the client to the host as fast as the relay forwards them: the
// relay's own rate, beside which the benchmark puts our multiplexer's.
//
// Usage: node ws-clients.mjs '<JSON>' with origin, hostID, lease, admission,
// credential, hostSeed and clientSeed (Base64URL), bytes. Prints the
// milliseconds from the first byte sent to the last byte received.
import { createPrivateKey, sign } from 'node:crypto';
import WebSocket from 'ws';

const s = JSON.parse(process.argv[2]);
const b64url = (buffer) => Buffer.from(buffer).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
const fromB64url = (text) => Buffer.from(text.replace(/-/g, '+').replace(/_/g, '/'), 'base64');
const privateKey = (seed) => createPrivateKey({
  key: Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), fromB64url(seed)]), format: 'der', type: 'pkcs8',
});
const proof = (route, nonce, key) => {
  const pieces = ['pxrelay/1', route, s.hostID, nonce].map((p) => Buffer.from(p));
  const message = Buffer.concat(pieces.flatMap((p, i) => (i ? [Buffer.from([0]), p] : [p])));
  return b64url(sign(null, message, key));
};
const frame = (kind, id, body = Buffer.alloc(0)) => {
  const header = Buffer.alloc(24);
  header[0] = 1; header[1] = kind; header[3] = 1;
  id.copy(header, 4);
  header.writeUInt32BE(body.length, 20);
  return Buffer.concat([header, body]);
};

async function dial(route, headers) {
  const answer = await fetch(`${s.origin}/nonce?route=${route}&hostID=${s.hostID}`);
  const { nonce } = await answer.json();
  const key = privateKey(route === 'host' ? s.hostSeed : s.clientSeed);
  const ws = new WebSocket(`${s.origin.replace(/^http/, 'ws')}/${route}`, {
    headers: { 'X-Host-ID': s.hostID, 'X-Nonce': nonce, 'X-Proof': proof(route, nonce, key), ...headers },
    maxPayload: 65559, perMessageDeflate: false,
  });
  await new Promise((resolve, reject) => { ws.once('message', resolve); ws.once('error', reject); });
  return ws;
}

const host = await dial('host', { 'X-Lease': s.lease });
const client = await dial('client', { 'X-Credential': s.credential, 'X-Admission': s.admission });
const zero = Buffer.alloc(16);
const chunk = Buffer.alloc(65535, 0x5a);
let received = 0;
let started = 0;
host.on('message', (data) => {
  if (data[1] === 1) {
    started = performance.now();
    for (let sent = 0; sent < s.bytes; sent += chunk.length) {
      client.send(frame(2, zero, sent + chunk.length <= s.bytes ? chunk : chunk.subarray(0, s.bytes - sent)));
    }
    return;
  }
  if (data[1] !== 2) return;
  received += data.length - 24;
  if (received >= s.bytes) {
    process.stdout.write(`${(performance.now() - started).toFixed(3)}\n`);
    host.terminate();
    client.terminate();
    process.exit(0);
  }
});
client.send(frame(1, zero));
