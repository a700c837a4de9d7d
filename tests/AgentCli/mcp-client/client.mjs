// A standard MCP client (the TypeScript SDK's stdio client) against
// paxellon-mcp, with a small stand-in for the application's agent service.
// Usage: node client.mjs <path of paxellon-mcp>

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import assert from 'node:assert/strict';
import { createHmac, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const binary = process.argv[2];
assert.ok(binary, 'usage: node client.mjs <paxellon-mcp>');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'paxellon-mcp-client-'));
const token = randomBytes(32).toString('hex');
const received = [];

// One request line per connection, answered with one reply line.
const service = net.createServer((socket) => {
  let buffer = '';
  socket.setEncoding('utf8');
  socket.on('data', (data) => {
    buffer += data;
    let newline = buffer.indexOf('\n');
    if (newline < 0) return;
    let request = JSON.parse(buffer.slice(0, newline));
    if (typeof request.challenge === 'string' && Object.keys(request).length === 1) {
      // The service proves it holds the token before the call is sent.
      const proof = createHmac('sha256', token).update('paxellon agent proof\n' + request.challenge).digest('hex');
      socket.write(JSON.stringify({ proof }) + '\n');
      buffer = buffer.slice(newline + 1);
      newline = buffer.indexOf('\n');
      if (newline < 0) return;
      request = JSON.parse(buffer.slice(0, newline));
    }
    received.push(request);
    const body = request.token === token
      ? { photo_id: request.arguments.photo_id, filename: 'IMG_0001.JPG' }
      : { error: 'Unauthorized' };
    const reply = { content: [{ type: 'text', text: JSON.stringify(body) }], isError: request.token !== token };
    socket.end(JSON.stringify(reply) + '\n');
  });
});
await new Promise((resolve) => service.listen(0, '127.0.0.1', resolve));

const connectionFile = path.join(folder, 'connection.json');
fs.writeFileSync(connectionFile, JSON.stringify({ port: service.address().port, token }), { mode: 0o600 });
fs.chmodSync(connectionFile, 0o600);

const transport = new StdioClientTransport({ command: binary, args: ['--connection', connectionFile], stderr: 'inherit' });
const client = new Client({ name: 'paxellon-agentcli-check', version: '1.0.0' });

try {
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, 'paxellon');
  assert.equal(client.getServerVersion().version, '1.2.0');
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  assert.match(client.getInstructions() ?? '', /^Search and inspect cached previews/);

  await client.ping();

  const { tools } = await client.listTools();
  assert.equal(tools.length, 16);
  assert.deepEqual(tools.map((tool) => tool.name).slice(0, 4), ['get_status', 'list_sources', 'search', 'get_photo']);
  for (const tool of tools) assert.equal(tool.inputSchema.type, 'object');

  const result = await client.callTool({ name: 'get_photo', arguments: { photo_id: 7 } });
  assert.equal(result.isError, false);
  assert.deepEqual(JSON.parse(result.content[0].text), { photo_id: 7, filename: 'IMG_0001.JPG' });
  assert.equal(received.length, 1);
  assert.deepEqual(received[0], { name: 'get_photo', arguments: { photo_id: 7 }, token });

  // A call the catalogue refuses never reaches the service.
  const refused = await client.callTool({ name: 'get_photo', arguments: { photo_id: 0 } });
  assert.equal(refused.isError, true);
  assert.deepEqual(JSON.parse(refused.content[0].text), { error: 'Invalid argument: photo_id' });
  assert.equal(received.length, 1);

  console.log(`MCP SDK client: ${tools.length} tools listed, get_photo relayed`);
} finally {
  await client.close();
  service.close();
  fs.rmSync(folder, { recursive: true, force: true });
}
