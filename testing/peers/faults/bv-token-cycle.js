// A listing whose continuation tokens go round: the first page (no token)
// lists "a" and gives t1, the page for t1 lists "b" and gives t2, the page for
// t2 lists "c" and gives t1 again, and so on for ever; every page says it is
// truncated. The S3 token and the Blob marker behave alike. Objects are
// served whole, "<name>|" repeated to 8 bytes. Counters: list_requests,
// get_requests.
'use strict';

const store = require('../bv_store');

const kPages = {
  '': { name: 'a', next: 't1' },
  t1: { name: 'b', next: 't2' },
  t2: { name: 'c', next: 't1' },
};
const kObjectSize = 8;

function handle(conn, req, ctx) {
  const r = store.classify(req);
  if (r.kind === 'list') {
    ctx.count('list_requests');
    const page = kPages[r.token];
    if (!page) return store.replyNotFound(conn, r);
    return store.replyListing(conn, r, {
      objects: [{ name: `${r.prefix}${page.name}`, size: kObjectSize }], truncated: true, next: page.next,
    });
  }
  if (r.kind !== 'get') return store.replyNotFound(conn, r);
  ctx.count('get_requests');
  const name = r.rest[r.rest.length - 1];
  const { head, first, length } = store.objectHead(r, req, kObjectSize);
  conn.write(Buffer.concat([head, store.objectBytes(name, kObjectSize).subarray(first, first + length)]));
  return undefined;
}

module.exports = { handle };
