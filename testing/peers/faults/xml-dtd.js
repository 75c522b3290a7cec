// An S3 store whose XML carries a DTD of internal entities that expand
// enormously. S3 only. The listing prefix ends in "<case>/":
//   listing  the listing: entity e0 holds 100,000 bytes, e1 fifteen e0, and
//            the one key a hundred e1: 100 KB on the wire, 150 MB expanded
//            (a client that expands it holds that key several times over)
//   error    an honest listing of one object, "<prefix>file"; its GET gets a
//            403 whose body (under the 64 KiB an error body is kept to)
//            has a Message of 500 e1, each ten e0 of 60,000 bytes: 300 MB
//            expanded
// Counters: list_requests, get_requests.
'use strict';

const store = require('../bv_store');

function bomb(root, element, e0Bytes, e1Count, refs, before) {
  let doc = `<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE ${root} [\n`
    + `<!ENTITY e0 "${'x'.repeat(e0Bytes)}">\n<!ENTITY e1 "${'&e0;'.repeat(e1Count)}">\n]>\n`;
  doc += `<${root}>${before}<${element}>${'&e1;'.repeat(refs)}</${element}>`;
  return doc;
}

const kListing = `${bomb('ListBucketResult', 'Key', 100000, 15, 100,
  '<IsTruncated>false</IsTruncated><Contents>')}<Size>1</Size></Contents></ListBucketResult>`;
const kError = `${bomb('Error', 'Message', 60000, 10, 500, '<Code>AccessDenied</Code>')}</Error>`;

function caseOf(segments) {
  return segments.filter((s) => s !== '').pop();
}

function handle(conn, req, ctx) {
  const r = store.classify(req);
  if (r.store !== 's3') return conn.reply(400, {}, 'S3 only\n');
  if (r.kind === 'list') {
    ctx.count('list_requests');
    const c = caseOf(r.prefix.split('/'));
    if (c === 'listing') return conn.reply(200, { 'Content-Type': 'application/xml' }, kListing, 'OK');
    if (c === 'error') return store.replyListing(conn, r, { objects: [{ name: `${r.prefix}file`, size: 4 }] });
    return store.replyListing(conn, r, { objects: [] });
  }
  if (r.kind !== 'get') return store.replyNotFound(conn, r);
  ctx.count('get_requests');
  return conn.reply(403, { 'Content-Type': 'application/xml' }, kError, 'Forbidden');
}

module.exports = { handle };
