// Answers a GET (an object, a range of it, or a listing) with the whole
// honest body but without Content-Length and without chunked framing, then
// closes the connection: the body ends where the connection ends, so a cut
// connection could not be told from a complete body. Other requests get
// the honest reply. Counters: requests.
'use strict';

const shapes = require('../fault_shapes');

async function handle(conn, req) {
  const d = shapes.describe(req);
  const reply = shapes.honest(d);
  if (req.method !== 'GET' || reply.status >= 300) {
    return conn.reply(reply.status, reply.headers, reply.body, reply.reason);
  }
  const headers = Object.assign(shapes.withoutLength(reply.headers), { Connection: 'close' });
  if (await conn.send(shapes.head(reply.status, reply.reason, headers))) await conn.send(reply.body);
  return conn.end();
}

module.exports = { handle };
