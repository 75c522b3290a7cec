#!/usr/bin/env node
// Runs s3rver on 127.0.0.1 on a free port and writes {"http":P} to the port file.
//   node s3rver_run.js --dir D --port-file F
'use strict';

const S3rver = require('s3rver');
const { parseArgs, writeFileAtomic } = require('./front_common');

async function main() {
  const args = parseArgs(process.argv);
  const server = new S3rver({ address: '127.0.0.1', port: 0, directory: args.dir, silent: true });
  const { port } = await server.run();
  writeFileAtomic(args['port-file'], JSON.stringify({ http: port }));
  const stop = () => server.close().finally(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main().catch((e) => {
  process.stderr.write(`s3rver: ${e && e.stack}\n`);
  process.exit(1);
});
