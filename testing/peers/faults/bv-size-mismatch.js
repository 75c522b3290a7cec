// Objects whose body does not match the size the listing gives. The listing
// prefix ends in "<case>/" and lists one object, "<prefix>file", whose size
// and body the case decides:
//   exact  listed 4,    served 4 bytes                 (a sound object)
//   short  listed 1000, served whole as 600 bytes       (Content-Length 600)
//   long   listed 5,    served whole as 10 bytes        (Content-Length 10)
//   cut    listed 1000, Content-Length 1000, 600 bytes sent, then the
//          connection is closed
// Bodies are "file|" repeated. Counter get_requests.
'use strict';

const store = require('../bv_store');

const kCases = {
  exact: { listed: 4, served: 4 },
  short: { listed: 1000, served: 600 },
  long: { listed: 5, served: 10 },
  cut: { listed: 1000, served: 1000, sent: 600 },
};

function caseOf(segments) {
  return kCases[segments.filter((s) => s !== '').pop()];
}

function handle(conn, req, ctx) {
  const r = store.classify(req);
  if (r.kind === 'list') {
    const c = caseOf(r.prefix.split('/'));
    if (!c) return store.replyListing(conn, r, { objects: [] });
    return store.replyListing(conn, r, { objects: [{ name: `${r.prefix}file`, size: c.listed }] });
  }
  const c = r.kind === 'get' ? caseOf(r.rest.slice(0, -1)) : undefined;
  if (!c || r.rest[r.rest.length - 1] !== 'file') return store.replyNotFound(conn, r);
  ctx.count('get_requests');
  const { head, first, length } = store.objectHead(r, req, c.served);
  const sent = c.sent === undefined ? length : Math.min(length, c.sent - first);
  conn.write(Buffer.concat([head, store.objectBytes('file', first + sent).subarray(first)]));
  if (c.sent !== undefined) conn.end();
  return undefined;
}

module.exports = { handle };
