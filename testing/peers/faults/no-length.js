// Answers an object GET (or a range of it) with the whole honest body but
// without Content-Length and without chunked framing, then closes the
// connection: the body ends where the connection ends, so a cut connection
// could not be told from a complete body. A listing is answered so too when
// its prefix holds the word "listing"; otherwise honestly, as is every other
// request. Counters: requests.
'use strict';

const shapes = require('../fault_shapes');

async function handle(conn, req) {
  const d = shapes.describe(req);
  const reply = shapes.honest(d);
  const spoiled = d.kind === 'get' || (d.kind === 'list' && shapes.flags(d.prefix).has('listing'));
  if (!spoiled || reply.status >= 300) {
    return conn.reply(reply.status, reply.headers, reply.body, reply.reason);
  }
  const headers = Object.assign(shapes.withoutLength(reply.headers), { Connection: 'close' });
  if (await conn.send(shapes.head(reply.status, reply.reason, headers))) await conn.send(reply.body);
  return conn.end();
}

module.exports = { handle };
