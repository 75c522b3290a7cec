#!/usr/bin/env node
// The Azure front: a plain proxy before Azurite that injects faults on
// request (see front_common.js), answering them as Blob Storage does (error
// XML and x-ms-error-code). Azurite checks Shared Key signatures itself; they
// cover the path and not the host or port, so they pass through unchanged.
//
//   node azure_front.js --upstream-port P --port-file F --log L
'use strict';

const crypto = require('crypto');
const { Front, parseArgs, writeFileAtomic, xmlEscape, installCrashGuards } = require('./front_common');

const MESSAGES = {
  ServerBusy: 'The server is busy.',
  InternalError: 'The server encountered an internal error. Please retry the request.',
  OperationTimedOut: 'The operation could not be completed within the permitted time.',
};

function azureErrorBody(status, code, message, extra) {
  const requestId = crypto.randomUUID();
  const text = `${message || MESSAGES[code] || code}\nRequestId:${requestId}\nTime:${new Date().toISOString()}`;
  let xml = '<?xml version="1.0" encoding="utf-8"?>\n<Error>' +
    `<Code>${xmlEscape(code)}</Code><Message>${xmlEscape(text)}</Message>`;
  for (const [name, value] of Object.entries(extra)) xml += `<${name}>${xmlEscape(value)}</${name}>`;
  xml += '</Error>';
  return {
    headers: {
      'Content-Type': 'application/xml',
      'x-ms-error-code': code,
      'x-ms-request-id': requestId,
      'x-ms-version': '2025-11-05',
    },
    body: xml,
  };
}

async function main() {
  const args = parseArgs(process.argv);
  const front = new Front({ name: 'azure', upstreamPort: args['upstream-port'], logFile: args.log, errorBody: azureErrorBody });
  installCrashGuards(front);
  const ports = { http: await front.listenPlain() };
  front.logLine(`listening ${JSON.stringify(ports)}, upstream 127.0.0.1:${args['upstream-port']}`);
  writeFileAtomic(args['port-file'], JSON.stringify(ports));
}

main().catch((e) => {
  process.stderr.write(`azure_front: ${e && e.stack}\n`);
  process.exit(1);
});
