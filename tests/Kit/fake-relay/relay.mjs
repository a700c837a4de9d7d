// A relay service of our own for the kit's tests and benchmark, on 127.0.0.1.
// It speaks the relay side of the protocol: single-use nonces, "/host",
// "/client" and "/pair" upgrades checked with node's own crypto, the ready
// message, channels between a host and its clients, keepalive and control
// replies. A script given on the command line makes it misbehave on purpose.
//
// It also plays the relay lease service (POST /api/relay/lease, tokens signed
// with the relay's key) and, on "/host", checks every control message with
// node's own crypto: device lists, leases, pairing passes and approvals; clients
// are then admitted by the acknowledged list and the host's credentials.
//
// Usage: node relay.mjs '<JSON settings>'; prints "listening <port>" once ready.
// Settings: relayKey (Base64URL public key under id "1"), relaySeed (its
// Base64URL private seed, for the lease service), tls {cert, key} (PEM file
// paths), and script (see `script` below).
import { createHash, createPrivateKey, createPublicKey, randomBytes, sign, verify } from 'node:crypto';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { WebSocketServer } from 'ws';
import { appendFileSync } from 'node:fs';

const settings = JSON.parse(process.argv[2] ?? '{}');
const script = settings.script ?? {};
const relayProtocol = 'pxrelay/1';
const labels = { lease: 'lease', admission: 'admit', credential: 'cred', pass: 'ppass', devices: 'devls' };
const maximumMessage = 65559;

const b64url = (buffer) => Buffer.from(buffer).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
const fromB64url = (text) => {
  if (typeof text !== 'string' || !/^[A-Za-z0-9_-]*$/.test(text)) return null;
  return Buffer.from(text.replace(/-/g, '+').replace(/_/g, '/'), 'base64');
};
const publicKey = (raw) => {
  if (!raw || raw.length !== 32) return null;
  return createPublicKey({ key: Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), raw]), format: 'der', type: 'spki' });
};
const sha256 = (data) => createHash('sha256').update(data).digest();
const now = () => Math.floor(Date.now() / 1000);

// The payload of a token whose signature `key` made over label, 0x00 and the payload bytes.
function readToken(token, label, key) {
  if (typeof token !== 'string' || !key) return null;
  const pieces = token.split('.');
  if (pieces.length !== 2) return null;
  const payload = fromB64url(pieces[0]);
  const signature = fromB64url(pieces[1]);
  if (!payload || !signature || signature.length !== 64) return null;
  const message = Buffer.concat([Buffer.from(label), Buffer.from([0]), payload]);
  if (!verify(null, message, key, signature)) return null;
  try {
    return JSON.parse(payload.toString('utf8'));
  } catch {
    return null;
  }
}

function checkProof(proof, route, hostID, nonce, key) {
  const signature = fromB64url(proof);
  if (!signature || signature.length !== 64 || !key) return false;
  const message = Buffer.concat([relayProtocol, route, hostID, nonce].flatMap((piece, i) => (i ? [Buffer.from([0]), Buffer.from(piece)] : [Buffer.from(piece)])));
  return verify(null, message, key, signature);
}

const relayKey = publicKey(fromB64url(settings.relayKey ?? ''));
const relaySigner = settings.relaySeed
  ? createPrivateKey({ key: Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), fromB64url(settings.relaySeed)]), format: 'der', type: 'pkcs8' })
  : null;
// A token of ours: Base64URL payload "." Base64URL signature over label, 0x00 and the payload.
const makeToken = (payload, label, key) => {
  const bytes = Buffer.from(JSON.stringify(payload));
  const signature = sign(null, Buffer.concat([Buffer.from(label), Buffer.from([0]), bytes]), key);
  return `${b64url(bytes)}.${b64url(signature)}`;
};
const deviceToken = (key) => b64url(sha256(key).subarray(0, 16));
const appendLine = (file, line) => { if (file) appendFileSync(file, `${line}\n`); };
// What each host told the relay over its control channel, across its connections:
// the last list's seq, the acknowledged devices (null until a list came), the
// registered pairing pass, and whether it ever sent a control message.
const hostStates = new Map();
const stateOf = (hostID) => {
  if (!hostStates.has(hostID)) hostStates.set(hostID, { seq: 0, devices: null, pass: null, controlled: false });
  return hostStates.get(hostID);
};
const nonces = new Map();  // nonce -> {route, hostID}
const hosts = new Map();   // hostID -> host socket
const log = (...args) => { if (settings.verbose) console.error('relay:', ...args); };

function takeNonce(nonce, route, hostID) {
  const entry = nonces.get(nonce);
  if (!entry) return false;
  nonces.delete(nonce);
  return entry.route === route && entry.hostID === hostID;
}

// Who may connect, or the status that refuses them.
function admit(path, headers) {
  const hostID = headers['x-host-id'];
  if (typeof hostID !== 'string' || !/^[0-9a-f]{64}$/.test(hostID)) return { status: 400 };
  if (path === '/host') {
    if (!takeNonce(headers['x-nonce'], 'host', hostID)) return { status: 401 };
    const lease = readToken(headers['x-lease'], labels.lease, relayKey);
    if (!lease || lease.kid !== '1' || lease.hostID !== hostID || lease.exp <= now()) return { status: 401 };
    const hostKeyBytes = fromB64url(lease.hostKey);
    if (!hostKeyBytes || sha256(hostKeyBytes).toString('hex') !== hostID) return { status: 401 };
    if (!checkProof(headers['x-proof'], 'host', hostID, headers['x-nonce'], publicKey(hostKeyBytes))) return { status: 401 };
    return { role: 'host', hostID, hostKey: hostKeyBytes };
  }
  let hostKeyBytes = null;
  const admissionText = headers['x-admission'];
  if (admissionText !== undefined) {
    const admission = readToken(admissionText, labels.admission, relayKey);
    if (!admission || admission.kid !== '1' || admission.hostID !== hostID || admission.exp <= now()) return { status: 401 };
    hostKeyBytes = fromB64url(admission.hostKey);
  } else if (hosts.has(hostID)) {
    hostKeyBytes = hosts.get(hostID).hostKey;
  }
  if (path === '/pair') {
    const headerKey = fromB64url(headers['x-host-key']);
    if (!headerKey || sha256(headerKey).toString('hex') !== hostID) return { status: 401 };
    if (hostKeyBytes && !headerKey.equals(hostKeyBytes)) return { status: 401 };
    const pass = readToken(headers['x-pass'], labels.pass, publicKey(headerKey));
    const secret = fromB64url(headers['x-pass-secret']);
    if (!pass || !secret || pass.hostID !== hostID || pass.exp <= now() || pass.pass !== b64url(sha256(secret))) return { status: 401 };
    // A host that keeps its passes with the relay must have registered this one.
    const state = stateOf(hostID);
    if (state.controlled && state.pass !== pass.pass) return { status: 401 };
    return { role: 'client', hostID, pairing: true };
  }
  if (path === '/client') {
    if (!takeNonce(headers['x-nonce'], 'client', hostID)) return { status: 401 };
    if (!hostKeyBytes || sha256(hostKeyBytes).toString('hex') !== hostID) return { status: 401 };
    const credential = readToken(headers['x-credential'], labels.credential, publicKey(hostKeyBytes));
    if (!credential || credential.hostID !== hostID || credential.exp <= now()) return { status: 401 };
    const clientKey = fromB64url(credential.clientKey);
    if (!checkProof(headers['x-proof'], 'client', hostID, headers['x-nonce'], publicKey(clientKey))) return { status: 401 };
    // Once the host sent a device list, only the devices on it get through.
    const state = stateOf(hostID);
    if (state.devices && !state.devices.has(deviceToken(clientKey))) return { status: 403 };
    return { role: 'client', hostID };
  }
  return { status: 404 };
}

const frame = (kind, id, body = Buffer.alloc(0)) => {
  const header = Buffer.alloc(24);
  header[0] = 1; header[1] = kind; header[2] = 0; header[3] = 1;
  id.copy(header, 4);
  header.writeUInt32BE(body.length, 20);
  return Buffer.concat([header, body]);
};
const readFrame = (data) => {
  if (data.length < 24 || data[0] !== 1 || data[2] !== 0 || data[3] !== 1 || data[1] < 1 || data[1] > 4) return null;
  if (data.readUInt32BE(20) !== data.length - 24) return null;
  return { kind: data[1], id: data.subarray(4, 20), body: data.subarray(24) };
};
const zeroID = Buffer.alloc(16);
const kinds = { open: 1, data: 2, credit: 3, close: 4 };

function readyText(who) {
  if (who.role === 'client') return script.clientReadyText ?? JSON.stringify({ event: 'ready', role: 'client' });
  if (script.hostReadyText !== undefined) return script.hostReadyText;
  const ready = { event: 'ready', role: 'host', admissionVersion: 1 };
  if (script.control !== 0) ready.control = script.control ?? 2;
  if (script.control !== 0) ready.pairingApproval = true;
  if (script.keepalive !== false) ready.keepalive = script.keepalive ?? { ping: 'ping', pong: 'pong' };
  return JSON.stringify(ready);
}

// Checks one control message of a host: whether it is valid and, when the
// relay takes it, what changes.
function checkControl(ws, who, request) {
  const state = stateOf(who.hostID);
  const refuse = (reason) => ({ ok: false, reason });
  if (typeof request !== 'object' || request === null || typeof request.op !== 'string') return refuse('malformed');
  const keys = Object.keys(request);
  const sorted = [...keys].sort();
  if (keys.some((key, i) => key !== sorted[i])) return refuse('keys out of order');
  const hostKey = publicKey(ws.hostKey);
  switch (request.op) {
    case 'devices': {
      const list = readToken(request.list, labels.devices, hostKey);
      if (!list || list.v !== 1 || list.hostID !== who.hostID || !Number.isSafeInteger(list.seq)) return refuse('bad list');
      if (!Array.isArray(list.devices) || list.devices.length > 64 || list.devices.some((d) => typeof d !== 'string')) return refuse('bad list');
      if (new Set(list.devices).size !== list.devices.length) return refuse('repeated device');
      if (list.seq <= state.seq) return refuse('stale seq');
      return { ok: true, seq: list.seq, note: `${list.devices.length}`, apply: () => { state.seq = list.seq; state.devices = new Set(list.devices); state.controlled = true; } };
    }
    case 'lease': {
      const lease = readToken(request.lease, labels.lease, relayKey);
      if (!lease || lease.hostID !== who.hostID || lease.exp <= now()) return refuse('bad lease');
      return { ok: true };
    }
    case 'pairing': {
      if (request.pass === null) return { ok: true, note: 'revoked', apply: () => { state.pass = null; state.controlled = true; } };
      const pass = readToken(request.pass, labels.pass, hostKey);
      if (!pass || pass.hostID !== who.hostID || pass.exp <= now()) return refuse('bad pass');
      return { ok: true, note: 'registered', apply: () => { state.pass = pass.pass; state.controlled = true; } };
    }
    case 'pairingApproved': {
      if (typeof request.channel !== 'string' || !/^[0-9a-f]{32}$/.test(request.channel)) return refuse('bad channel');
      const credential = readToken(request.credential, labels.credential, hostKey);
      if (!credential || credential.hostID !== who.hostID || credential.exp <= now() || !fromB64url(credential.clientKey)) return refuse('bad credential');
      if (!state.devices || !state.devices.has(deviceToken(fromB64url(credential.clientKey)))) return refuse('unlisted device');
      return { ok: true, note: `${Math.round((credential.exp - now()) / 86400)}d` };
    }
    default:
      return refuse('unknown op');
  }
}

function serveHost(ws, who) {
  ws.hostKey = who.hostKey;
  ws.channels = new Map();  // hex id -> client socket
  hosts.set(who.hostID, ws);
  ws.on('close', () => {
    if (hosts.get(who.hostID) === ws) hosts.delete(who.hostID);
    for (const client of ws.channels.values()) client.close(1001);
  });
  ws.on('message', (data, isBinary) => {
    if (!isBinary) {
      const text = data.toString('utf8');
      if (text === 'ping') {
        if (!script.noPong) ws.send('pong');
        return;
      }
      let request;
      try { request = JSON.parse(text); } catch { ws.close(1002); return; }
      const checked = checkControl(ws, who, request);
      const scripted = script.controlReplies?.[request.op] ?? script.controlReply;
      appendLine(script.controlLog, `${request.op} ${checked.ok ? 'valid' : 'invalid'}${checked.note ? ` ${checked.note}` : ''}`);
      if (scripted === 'none') return;
      const ack = scripted === 'nack' ? false : (scripted === 'ack' || scripted === 'late' || scripted === 'foreignOp') ? true : checked.ok;
      if (ack) checked.apply?.();
      const reply = { id: request.id, event: ack ? 'ack' : 'nack', op: request.op };
      if (!ack) reply.reason = checked.ok ? 'not now' : checked.reason;
      if (scripted === 'foreignOp') reply.op = `${request.op}-other`;
      if (request.op === 'devices' && ack) reply.seq = checked.seq ?? 7;
      const send = () => ws.send(JSON.stringify(reply));
      if (scripted === 'late') setTimeout(send, script.lateMs ?? 400); else send();
      return;
    }
    const parsed = readFrame(data);
    if (!parsed) { ws.close(1002); return; }
    if (script.withholdCredit && parsed.kind === kinds.credit) return;
    const key = parsed.id.toString('hex');
    const client = ws.channels.get(key);
    if (!client) return;
    // Forwarded as it came, with the client's id in place of the channel's.
    zeroID.copy(data, 4);
    client.send(data);
    if (parsed.kind === kinds.close) ws.channels.delete(key);
  });
  afterReady(ws, who);
  // The first host connection drops after a while, once, as a relay restart would.
  if (script.dropHostAfterMs !== undefined && !droppedHost) {
    droppedHost = true;
    setTimeout(() => ws.terminate(), script.dropHostAfterMs);
  }
}
let droppedHost = false;

function serveClient(ws, who) {
  let channel = null;
  let host = null;
  ws.on('message', (data, isBinary) => {
    if (!isBinary) { ws.close(1002); return; }
    const parsed = readFrame(data);
    if (!parsed || !parsed.id.equals(zeroID)) { ws.close(1002); return; }
    if (parsed.kind === kinds.open) {
      host = hosts.get(who.hostID);
      if (!host || channel) { ws.close(1011); return; }
      channel = randomBytes(16);
      host.channels.set(channel.toString('hex'), ws);
      host.send(frame(kinds.open, channel));
      if (script.dataPastCredit) {
        // 300,000 bytes nobody granted, on the host's side of the channel.
        for (let sent = 0; sent < 300000; sent += 60000) host.send(frame(kinds.data, channel, Buffer.alloc(60000, 7)));
      }
      return;
    }
    if (!channel || !host) return;
    if (script.withholdCredit && parsed.kind === kinds.credit) return;
    channel.copy(data, 4);
    host.send(data);
    if (parsed.kind === kinds.close) { host.channels.delete(channel.toString('hex')); channel = null; }
  });
  ws.on('close', () => {
    if (channel && host && host.readyState === 1) {
      host.send(frame(kinds.close, channel));
      host.channels.delete(channel.toString('hex'));
    }
  });
  afterReady(ws, who);
}

function afterReady(ws, who) {
  if (script.unknownChannel && who.role === 'host') ws.send(frame(kinds.data, randomBytes(16), Buffer.from('stray')));
  // A moment after the ready message, so that the dial itself succeeds.
  if (script.oversizeMessage) setTimeout(() => ws.send(Buffer.alloc(maximumMessage + 1, 1)), 100);
  if (script.hugeHeader) {
    // A binary frame header claiming 2^63 - 1 bytes, then a few bytes only.
    setTimeout(() => ws._socket.write(Buffer.from([0x82, 127, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4])), 100);
  }
  if (script.textAfterReady && who.role === 'client') setTimeout(() => ws.send('{"event":"surprise"}'), 100);
}

const server = settings.tls
  ? https.createServer({ cert: readFileSync(settings.tls.cert), key: readFileSync(settings.tls.key) })
  : http.createServer();
const sockets = new WebSocketServer({ noServer: true, maxPayload: maximumMessage, perMessageDeflate: false });

// The lease service: a lease and an admission for the host key asked with,
// as `script.lease` shapes them (status, body, hostID, expiresIn, origin, iat,
// admission false, admissionOrigin, delayMs).
function serveLease(request, response) {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const shape = script.lease ?? {};
    appendLine(script.leaseLog, 'lease');
    const answer = () => {
      if (response.destroyed) return;
      if (shape.status && shape.status !== 200) { response.writeHead(shape.status).end(shape.body ?? ''); return; }
      if (shape.body !== undefined) { response.writeHead(200, { 'Content-Type': 'application/json' }).end(shape.body); return; }
      let asked;
      try { asked = JSON.parse(Buffer.concat(chunks).toString('utf8')); } catch { response.writeHead(400).end(); return; }
      const hostKey = fromB64url(asked.hostKey);
      if (request.headers['content-type'] !== 'application/json' || !hostKey || hostKey.length !== 32 || sha256(hostKey).toString('hex') !== asked.hostID) {
        response.writeHead(400).end();
        return;
      }
      const origin = shape.origin ?? ownOrigin();
      const lease = { v: 1, kid: '1', hostID: shape.hostID ?? asked.hostID, hostKey: asked.hostKey, origin, exp: now() + (shape.expiresIn ?? 86400) };
      const reply = { lease: makeToken(lease, labels.lease, relaySigner) };
      if (shape.admission !== false) {
        const iat = now() + (shape.iat ?? 0);
        const admission = { v: 1, kid: '1', hostID: asked.hostID, hostKey: asked.hostKey, origin: shape.admissionOrigin ?? origin, iat, exp: iat + (shape.admissionValidity ?? 2678400) };
        reply.admission = makeToken(admission, labels.admission, relaySigner);
      }
      response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(reply));
    };
    if (shape.delayMs) setTimeout(answer, shape.delayMs); else answer();
  });
}
const ownOrigin = () => `${settings.tls ? 'https' : 'http'}://127.0.0.1:${server.address().port}`;

server.on('request', (request, response) => {
  const url = new URL(request.url, 'http://relay');
  if (url.pathname === '/api/relay/lease' && request.method === 'POST' && relaySigner) { serveLease(request, response); return; }
  // For tests: every host connection drops now, as in a relay restart.
  if (url.pathname === '/test/drop-hosts' && request.method === 'POST') {
    const dropped = [...hosts.values()];
    for (const ws of dropped) ws.terminate();
    response.writeHead(200).end(`${dropped.length}`);
    return;
  }
  if (url.pathname !== '/nonce') { response.writeHead(404).end(); return; }
  if (script.nonceStatus) { response.writeHead(script.nonceStatus).end(script.nonceBody ?? ''); return; }
  const route = url.searchParams.get('route');
  const hostID = url.searchParams.get('hostID');
  // Refusals of one route's nonce: `script.refuseNonces` maps "client", "host"
  // or "pair" to { status, body }. Unlike an upgrade refusal, the body of this
  // answer reaches the dialer as the refusal's reason (a 403 "removed").
  const nonceRefusal = script.refuseNonces?.[route];
  if (nonceRefusal) { response.writeHead(nonceRefusal.status).end(nonceRefusal.body ?? ''); return; }
  const nonce = script.emptyNonce ? '' : b64url(randomBytes(24));
  if (nonce) nonces.set(nonce, { route, hostID });
  response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ nonce }));
});

server.on('upgrade', (request, socket, head) => {
  const path = new URL(request.url, 'http://relay').pathname;
  const refuse = (status, body = '') => {
    socket.end(`HTTP/1.1 ${status} Refused\r\nConnection: close\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
  };
  if (script.upgradeStatus) { refuse(script.upgradeStatus, script.upgradeBody ?? ''); return; }
  // The dial log: one line per upgrade asked for, its path ("/client", "/host", "/pair"),
  // appended to the file `script.dialLog` names.
  if (script.dialLog) appendFileSync(script.dialLog, `${path}\n`);
  // Refusals by route: `script.refuseRoutes` maps a path to { status, body }.
  const routeRefusal = script.refuseRoutes?.[path];
  if (routeRefusal) { refuse(routeRefusal.status, routeRefusal.body ?? ''); return; }
  if (script.echo) {
    // A bare WebSocket for socket tests: echoes every message, pings once, and
    // says "pong seen" when the client answers the ping.
    sockets.handleUpgrade(request, socket, head, (ws) => {
      // stopReading: takes nothing more from the client, as a relay that
      // stopped reading (its sends still go out).
      if (script.stopReading) { ws._socket.pause(); return; }
      // stallPings: reads nothing until resumeAfterMs, pings count times at
      // afterMs meanwhile, and counts the pongs; the client's "count" is
      // answered "pongs N", then one more ping with "pong seen" on its pong.
      if (script.stallPings) {
        const { count, afterMs, resumeAfterMs } = script.stallPings;
        let pongs = 0;
        ws._socket.pause();
        ws.on('pong', () => { pongs += 1; });
        setTimeout(() => { for (let i = 0; i < count; i += 1) ws.ping(String(i)); }, afterMs);
        setTimeout(() => ws._socket.resume(), resumeAfterMs);
        ws.on('message', (data, isBinary) => {
          if (isBinary || data.toString() !== 'count') return;
          ws.send(`pongs ${pongs}`);
          ws.once('pong', () => ws.send('pong seen'));
          ws.ping('after');
        });
        return;
      }
      ws.on('message', (data, isBinary) => ws.send(data, { binary: isBinary }));
      ws.on('pong', () => ws.send('pong seen'));
      if (script.closeWith) ws.close(script.closeWith.code, script.closeWith.reason);
      else ws.ping();
    });
    return;
  }
  const who = admit(path, request.headers);
  log(path, JSON.stringify(who.status ?? who.role));
  if (who.status) { refuse(who.status); return; }
  sockets.handleUpgrade(request, socket, head, (ws) => {
    if (script.binaryBeforeReady) ws.send(frame(kinds.data, zeroID));
    if (!script.noReady) ws.send(readyText(who));
    // The socket log: "open PATH" for each admitted socket, "closed PATH" once it closes.
    if (script.socketLog) {
      appendFileSync(script.socketLog, `open ${path}\n`);
      ws.on('close', () => appendFileSync(script.socketLog, `closed ${path}\n`));
    }
    if (who.role === 'host') serveHost(ws, who); else serveClient(ws, who);
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
// Ends with its parent: the test closes standard input.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
