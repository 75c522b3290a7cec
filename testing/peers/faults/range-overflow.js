// Answers every object GET with 206, the object's first three bytes and a
// Content-Range that claims a total of 2^63 - 1 bytes, the largest signed
// 64-bit count: "bytes 0-2/9223372036854775807". Listings and uploads get the
// honest reply. Counters: requests.
'use strict';

const shapes = require('../fault_shapes');

function handle(conn, req) {
  const d = shapes.describe(req);
  const reply = shapes.honest(d);
  if (d.kind !== 'get' || reply.status >= 300) {
    return conn.reply(reply.status, reply.headers, reply.body, reply.reason);
  }
  const data = shapes.objectBytes(d.name, 3);
  return conn.reply(206, { ETag: '"1"', 'Content-Range': 'bytes 0-2/9223372036854775807' }, data, 'Partial Content');
}

module.exports = { handle };
