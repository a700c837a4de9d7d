// The official MCP SDK client drives paxellon-mcp against the application's
// running agent service. Usage: node mcp-e2e.mjs <paxellon-mcp> <connection file> <expectations JSON>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import assert from 'node:assert/strict';
import fs from 'node:fs';

const [binary, connection, expectationsText] = process.argv.slice(2);
const expect = JSON.parse(expectationsText);
const transport = new StdioClientTransport({ command: binary, args: ['--connection', connection], stderr: 'inherit' });
const client = new Client({ name: 'paxellon-agents-e2e', version: '1.0.0' });

const call = async (name, args) => {
  const result = await client.callTool({ name, arguments: args });
  return { result, value: result.content[0].type === 'text' ? JSON.parse(result.content[0].text) : null };
};

// Width and height from a JPEG's start-of-frame segment.
function jpegSize(bytes) {
  assert.equal(bytes[0], 0xff);
  assert.equal(bytes[1], 0xd8);
  let offset = 2;
  while (offset < bytes.length) {
    assert.equal(bytes[offset], 0xff);
    const marker = bytes[offset + 1];
    const length = bytes.readUInt16BE(offset + 2);
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
      return { height: bytes.readUInt16BE(offset + 5), width: bytes.readUInt16BE(offset + 7) };
    offset += 2 + length;
  }
  throw new Error('no frame header');
}

try {
  await client.connect(transport);
  const { tools } = await client.listTools();
  assert.equal(tools.length, 16);

  const status = await call('get_status', {});
  assert.equal(status.result.isError, false);
  assert.equal(status.value.sourceCount, 1);
  assert.deepEqual(status.value.exportBlockers, []);
  assert.equal(status.value.exportsAllowed, true);

  const sources = await call('list_sources', {});
  assert.deepEqual(sources.value.sources.map((s) => s.name), ['Camera']);

  // The file name leads; the other photo may follow on its picture alone.
  const search = await call('search', { query: expect.search.query });
  assert.equal(search.result.isError, false, JSON.stringify(search.value));
  assert.ok(search.value.results.length >= 1, JSON.stringify(search.value));
  assert.equal(search.value.results[0].id, expect.search.first);
  assert.equal(search.value.results[0].filename, 'landscape_6.jpg');
  const known = new Set(expect.photos.map((p) => p.id));
  search.value.results.forEach((hit) => assert.ok(known.has(hit.id), JSON.stringify(hit)));
  const scoped = await call('search', { query: expect.search.query, source_id: 987654 });
  assert.equal(scoped.value.error, 'Source not found');

  const photo = await call('get_photo', { photo_id: expect.photos[0].id });
  assert.equal(photo.value.filename, expect.photos[0].name);
  assert.equal(photo.value.kind, 'photo');

  const preview = await client.callTool({ name: 'get_preview', arguments: { photo_id: expect.photos[0].id } });
  assert.equal(preview.isError, false);
  assert.equal(preview.content[0].type, 'image');
  assert.equal(preview.content[0].mimeType, 'image/jpeg');
  const size = jpegSize(Buffer.from(preview.content[0].data, 'base64'));
  assert.ok(Math.max(size.width, size.height) <= 512 && Math.max(size.width, size.height) >= 256, JSON.stringify(size));

  const ids = expect.photos.map((p) => p.id);
  const started = await call('export_photos', { photo_ids: ids, request_id: 'e2e-batch-1', format: 'original' });
  assert.equal(started.result.isError, false, JSON.stringify(started.value));
  const jobID = started.value.job_id;
  assert.equal(jobID, 'e2e-batch-1');
  let job = started.value;
  for (let i = 0; i < 400 && job.state !== 'completed'; ++i) {
    assert.ok(['running', 'finalizing', 'completed'].includes(job.state), JSON.stringify(job));
    await new Promise((resolve) => setTimeout(resolve, 50));
    job = (await call('get_export', { job_id: jobID })).value;
  }
  assert.equal(job.state, 'completed', JSON.stringify(job));
  assert.equal(job.completed, ids.length);

  const items = (await call('get_export_items', { job_id: jobID })).value.items;
  assert.equal(items.length, ids.length);
  items.forEach((item, index) => {
    assert.equal(item.photo_id, ids[index]);
    assert.equal(item.state, 'completed');
    assert.ok(fs.readFileSync(item.path).equals(fs.readFileSync(expect.photos[index].original)), item.path);
    assert.equal(item.bytes, fs.statSync(expect.photos[index].original).size);
  });

  const manifestText = fs.readFileSync(job.manifest_path, 'utf8');
  assert.ok(manifestText.includes('\\/'), 'slashes are escaped');
  const manifest = JSON.parse(manifestText);
  assert.equal(manifest.state, 'completed');
  assert.equal(manifest.order, 'requested_photo_ids');
  assert.deepEqual(manifest.entries.map((e) => e.photo_id), ids);
  assert.equal(Object.keys(manifest).at(-1), 'entries');

  const replay = await call('export_photos', { photo_ids: ids, request_id: 'e2e-batch-1', format: 'original' });
  assert.equal(replay.value.job_id, jobID);
  assert.equal(replay.value.sequence, job.sequence);
  assert.equal(replay.value.state, 'completed');
  const reused = await call('export_photos', { photo_ids: [ids[0]], request_id: 'e2e-batch-1', format: 'original' });
  assert.equal(reused.value.error, 'request_id was already used for a different export');

  console.log('MCP SDK client against the agent service: all checks passed');
} finally {
  await client.close();
}
