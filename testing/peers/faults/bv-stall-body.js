// Lists one large object, "big" (1 GiB) under the listing's prefix, and
// answers its download with a head that declares the whole body, then sends
// the first MiB and waits: the download stays in flight until the client
// goes away, or for at most two minutes, then the connection is reset. Tests
// stop the client while it waits (counter partial_bodies tells when the
// first MiB is out).
'use strict';

const store = require('../bv_store');

const kSize = 1024 * 1024 * 1024;
const kSent = 1024 * 1024;
const kMaxWaitMs = 120 * 1000;

async function handle(conn, req, ctx) {
  const r = store.classify(req);
  if (r.kind === 'list') {
    return store.replyListing(conn, r, { objects: [{ name: `${r.prefix}big`, size: kSize }] });
  }
  if (r.kind !== 'get' || r.rest[r.rest.length - 1] !== 'big') return store.replyNotFound(conn, r);
  const { head, first } = store.objectHead(r, req, kSize);
  conn.write(Buffer.concat([head, store.objectBytes('big', first + kSent).subarray(first)]));
  ctx.count('partial_bodies');
  await new Promise((resolve) => {
    const timer = setTimeout(resolve, kMaxWaitMs);
    conn.socket.once('close', () => {
      clearTimeout(timer);
      resolve();
    });
  });
  ctx.count('waits_ended');
  conn.reset();
  return undefined;
}

module.exports = { handle };
