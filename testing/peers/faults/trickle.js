// Answers like a well-behaved store (status, headers and an exact
// Content-Length), then sends the body at a crawl: one byte every 800 ms.
// With "rate-N" in the object name (or the listing's prefix) it sends N bytes
// a second instead, in ten pieces a second: a slow but honest link.
// Counters: requests.
'use strict';

const shapes = require('../fault_shapes');

async function handle(conn, req) {
  const d = shapes.describe(req);
  const reply = shapes.honest(d);
  const rate = shapes.number(d.kind === 'list' ? d.prefix : d.name, 'rate', 0);
  const headers = Object.assign({}, reply.headers, { 'Content-Length': String(reply.body.length) });
  if (!(await conn.send(shapes.head(reply.status, reply.reason, headers)))) return;
  if (req.method === 'HEAD') return;
  const piece = rate > 0 ? Math.max(1, Math.floor(rate / 10)) : 1;
  const pause = rate > 0 ? 100 : 800;
  for (let at = 0; at < reply.body.length; at += piece) {
    await shapes.sleep(pause);
    if (!(await conn.send(reply.body.subarray(at, at + piece)))) return;
  }
}

module.exports = { handle };
