// Answers object GETs with ranges that do not say what arrived:
//   (default)  the honest status and Content-Range (for a GET without a
//              range: 200 becomes 206 with the whole object's range), but
//              only the first half of those bytes, with a Content-Length that
//              matches the half;
//   "partial"  206 with a Content-Range and body of the first half of the
//              object (consistent, but not the whole object asked for);
//   "later"    a range that does not start at 0 is answered with the bytes
//              and Content-Range of the same length from offset 0;
//   "whole-200" 200 with the whole object and its Content-Length, whatever
//              range was asked for (a server that ignores ranges).
// Listings and uploads get the honest reply. Counters: requests.
'use strict';

const shapes = require('../fault_shapes');

function handle(conn, req) {
  const d = shapes.describe(req);
  const reply = shapes.honest(d);
  if (d.kind !== 'get' || reply.status >= 300) {
    return conn.reply(reply.status, reply.headers, reply.body, reply.reason);
  }
  const f = shapes.flags(d.name);
  const size = shapes.number(d.name, 'size', shapes.kObjectSize);
  const data = shapes.objectBytes(d.name, size);
  if (f.has('whole') && f.has('200')) return conn.reply(200, { ETag: '"1"' }, data, 'OK');
  if (f.has('partial')) {
    const half = Math.floor(size / 2);
    return conn.reply(206, { ETag: '"1"', 'Content-Range': `bytes 0-${half - 1}/${size}` }, data.subarray(0, half), 'Partial Content');
  }
  if (f.has('later')) {
    if (reply.status !== 206 || d.range.first === 0) return conn.reply(reply.status, reply.headers, reply.body, reply.reason);
    const length = reply.body.length;
    return conn.reply(206, { ETag: '"1"', 'Content-Range': `bytes 0-${length - 1}/${size}` }, data.subarray(0, length), 'Partial Content');
  }
  const range = reply.headers['Content-Range'] || `bytes 0-${size - 1}/${size}`;
  const half = reply.body.subarray(0, Math.floor(reply.body.length / 2));
  return conn.reply(206, { ETag: '"1"', 'Content-Range': range }, half, 'Partial Content');
}

module.exports = { handle };
