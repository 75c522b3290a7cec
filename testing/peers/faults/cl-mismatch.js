// Answers an object GET with the honest status and headers, Content-Length
// (and Content-Range) included, sends half of the body and closes the
// connection. Listings and uploads get the honest reply. Counters: requests.
'use strict';

const shapes = require('../fault_shapes');

async function handle(conn, req) {
  const d = shapes.describe(req);
  const reply = shapes.honest(d);
  if (d.kind !== 'get' || reply.status >= 300) {
    return conn.reply(reply.status, reply.headers, reply.body, reply.reason);
  }
  const headers = Object.assign({}, reply.headers, { 'Content-Length': String(reply.body.length) });
  if (await conn.send(shapes.head(reply.status, reply.reason, headers))) {
    await conn.send(reply.body.subarray(0, Math.floor(reply.body.length / 2)));
  }
  return conn.end();
}

module.exports = { handle };
