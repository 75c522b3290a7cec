// Answers a listing with a well-formed document of about 600 MiB (some
// 3.5 million entries), streamed as the client reads it: with an exact
// Content-Length, or, with "chunked" in the prefix, chunked. Object requests
// and uploads get the honest reply. Counters: requests, body_bytes (what it
// handed to the connection before the client went).
'use strict';

const shapes = require('../fault_shapes');

const kTarget = 600 * 1024 * 1024;
const kEntriesPerPiece = 1024;

async function handle(conn, req, ctx) {
  const d = shapes.describe(req);
  const reply = shapes.honest(d);
  if (d.kind !== 'list') return conn.reply(reply.status, reply.headers, reply.body, reply.reason);
  const chunked = shapes.flags(d.prefix).has('chunked');
  const p = shapes.listingParts(d);
  const head = Buffer.from(p.head);
  const tail = Buffer.from(p.tail);
  const piece = Buffer.from(p.entry(shapes.listedName(d.prefix), shapes.kObjectSize).repeat(kEntriesPerPiece));
  const pieces = Math.ceil((kTarget - head.length - tail.length) / piece.length);
  const length = head.length + pieces * piece.length + tail.length;
  const headers = Object.assign({}, reply.headers, chunked ? { 'Transfer-Encoding': 'chunked' } : { 'Content-Length': String(length) });
  const frame = (b) => (chunked ? shapes.chunk(b) : b);
  if (!(await conn.send(shapes.head(200, 'OK', headers)))) return undefined;
  if (!(await conn.send(frame(head)))) return undefined;
  const framed = frame(piece);
  for (let i = 0; i < pieces; i++) {
    if (!(await conn.send(framed))) return undefined;
    ctx.count('body_bytes', piece.length);
  }
  await conn.send(frame(tail));
  if (chunked) await conn.send(shapes.kLastChunk);
  return undefined;
}

module.exports = { handle };
