// An S3 listing page that says IsTruncated=true but gives no
// NextContinuationToken. It lists "a"; a request that carries a continuation
// token (there is none to carry) counts as token_requests, and every listing
// request counts as list_requests. Objects are served whole, "<name>|"
// repeated to 8 bytes (get_requests).
'use strict';

const store = require('../bv_store');

const kObjectSize = 8;

function handle(conn, req, ctx) {
  const r = store.classify(req);
  if (r.kind === 'list') {
    ctx.count('list_requests');
    if (r.token) ctx.count('token_requests');
    return store.replyListing(conn, r, {
      objects: [{ name: `${r.prefix}a`, size: kObjectSize }], truncated: true, next: '',
    });
  }
  if (r.kind !== 'get') return store.replyNotFound(conn, r);
  ctx.count('get_requests');
  const name = r.rest[r.rest.length - 1];
  const { head } = store.objectHead(r, req, kObjectSize);
  conn.write(Buffer.concat([head, store.objectBytes(name, kObjectSize)]));
  return undefined;
}

module.exports = { handle };
