#!/usr/bin/env node
// An independent Blob Storage client for the tests, on @azure/storage-blob.
// The connection string comes from $AZURE_STORAGE_CONNECTION_STRING so the
// key never shows on a command line.
//
//   blob_tool.js create CONTAINER
//   blob_tool.js delete CONTAINER               the container and every blob in it
//   blob_tool.js list CONTAINER [PREFIX]        JSON array of names on stdout
//   blob_tool.js read CONTAINER NAME FILE       blob bytes to FILE
//   blob_tool.js write CONTAINER NAME FILE      FILE's bytes to the blob
//   blob_tool.js readall CONTAINER DIR          DIR/0, DIR/1, ... and DIR/index.json
//                                               (JSON array: name of file i)
'use strict';

const fs = require('fs');
const path = require('path');
const { BlobServiceClient } = require('@azure/storage-blob');

async function listNames(container, prefix) {
  const names = [];
  for await (const blob of container.listBlobsFlat({ prefix: prefix || undefined })) names.push(blob.name);
  return names;
}

async function main() {
  const [cmd, containerName, ...rest] = process.argv.slice(2);
  const conn = process.env.AZURE_STORAGE_CONNECTION_STRING;
  if (!conn) throw new Error('AZURE_STORAGE_CONNECTION_STRING is not set');
  if (!cmd || !containerName) throw new Error('usage: blob_tool.js create|delete|list|read|write|readall CONTAINER ...');
  const service = BlobServiceClient.fromConnectionString(conn, { retryOptions: { maxTries: 2 } });
  const container = service.getContainerClient(containerName);

  switch (cmd) {
    case 'create':
      await container.create();
      break;
    case 'delete':
      await container.delete();
      break;
    case 'list':
      process.stdout.write(JSON.stringify(await listNames(container, rest[0])));
      break;
    case 'read':
      await container.getBlobClient(rest[0]).downloadToFile(rest[1]);
      break;
    case 'write':
      await container.getBlockBlobClient(rest[0]).uploadData(fs.readFileSync(rest[1]));
      break;
    case 'readall': {
      const dir = rest[0];
      const names = await listNames(container, '');
      let next = 0;
      const worker = async () => {
        while (next < names.length) {
          const i = next++;
          await container.getBlobClient(names[i]).downloadToFile(path.join(dir, String(i)));
        }
      };
      await Promise.all(Array.from({ length: Math.min(16, names.length) }, worker));
      fs.writeFileSync(path.join(dir, 'index.json'), JSON.stringify(names));
      break;
    }
    default:
      throw new Error(`unknown command ${cmd}`);
  }
}

main().catch((e) => {
  const code = e && e.code ? ` (${e.code})` : '';
  const status = e && e.statusCode ? ` HTTP ${e.statusCode}` : '';
  process.stderr.write(`blob_tool: ${(e && e.message ? e.message.split('\n')[0] : String(e))}${code}${status}\n`);
  process.exit(1);
});
