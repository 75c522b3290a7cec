// Answers every request (but HEAD) with the honest status and headers and a
// chunked body that never ends: a listing that keeps adding entries, an
// object or an upload reply that keeps going. With "error" in the name or
// the listing's prefix the status is 500 instead, with an endless error body.
// It stops when the client goes (or after 4 GiB). Counters: requests,
// body_bytes (what it handed to the connection before the client went).
'use strict';

const shapes = require('../fault_shapes');

const kLimit = 4 * 1024 * 1024 * 1024;

async function handle(conn, req, ctx) {
  const d = shapes.describe(req);
  const reply = shapes.honest(d);
  const error = shapes.flags(d.kind === 'list' ? d.prefix : d.name).has('error');
  const status = error ? 500 : reply.status;
  const reason = error ? 'Internal Server Error' : reply.reason;
  const headers = Object.assign(shapes.withoutLength(reply.headers), { 'Transfer-Encoding': 'chunked' });
  if (!(await conn.send(shapes.head(status, reason, headers)))) return;
  if (req.method === 'HEAD') return;
  let piece;
  if (d.kind === 'list' && !error) {
    const p = shapes.listingParts(d);
    if (!(await conn.send(shapes.chunk(p.head)))) return;
    piece = Buffer.from(p.entry(shapes.listedName(d.prefix), shapes.kObjectSize).repeat(512));
  } else {
    piece = Buffer.alloc(64 * 1024, error ? 'E' : 'x');
  }
  const framed = shapes.chunk(piece);
  for (let sent = 0; sent < kLimit; sent += piece.length) {
    if (!(await conn.send(framed))) break;
    ctx.count('body_bytes', piece.length);
  }
  conn.reset();
}

module.exports = { handle };
