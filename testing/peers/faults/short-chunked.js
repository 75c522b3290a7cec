// Answers an object GET with a chunked body that holds only the first half
// of what it should:
//   (default)  the honest status (200, or 206 with the honest Content-Range),
//              and a well-formed chunked body, last chunk included, that
//              simply ends early;
//   "cut"      the connection closes before the last chunk;
//   "status-200" answers 200 without Content-Range even to a range request.
// Listings and uploads get the honest reply. Counters: requests.
'use strict';

const shapes = require('../fault_shapes');

async function handle(conn, req) {
  const d = shapes.describe(req);
  const reply = shapes.honest(d);
  if (d.kind !== 'get' || reply.status >= 300) {
    return conn.reply(reply.status, reply.headers, reply.body, reply.reason);
  }
  const f = shapes.flags(d.name);
  let status = reply.status;
  let reason = reply.reason;
  let headers = shapes.withoutLength(reply.headers);
  if (f.has('status') && f.has('200')) {
    status = 200;
    reason = 'OK';
    delete headers['Content-Range'];
  }
  headers = Object.assign(headers, { 'Transfer-Encoding': 'chunked' });
  const half = reply.body.subarray(0, Math.floor(reply.body.length / 2));
  if (!(await conn.send(shapes.head(status, reason, headers)))) return undefined;
  for (let at = 0; at < half.length; at += 512) {
    if (!(await conn.send(shapes.chunk(half.subarray(at, at + 512))))) return undefined;
  }
  if (f.has('cut')) return conn.end();
  await conn.send(shapes.kLastChunk);
  return undefined;
}

module.exports = { handle };
