// Shared by the bv-* modes of the misbehaving server: tells S3 requests from
// Blob requests, finds the test's tag in them, and writes listing pages and
// object replies in either store's shape, so a mode only says what it lists
// and how it serves each object.
//
// Where the tag is:
//   S3 (path style, bucket = mode): listing  GET /<mode>?list-type=2&prefix=<tag>/...
//                                   object   GET /<mode>/<tag>/<rest...>
//   Blob (BlobEndpoint .../<mode>): listing  GET /<mode>/<tag>?restype=container&comp=list
//                                   object   GET /<mode>/<tag>/<rest...>
// (the tag is the S3 key's first segment, or the container's name).
'use strict';

const { xmlEscape } = require('./front_common');
const { objectBytes } = require('./fault_shapes');

// { store: 's3'|'azure', kind: 'list'|'get'|'other', tag, prefix, token,
//   rest: the decoded path segments after the tag }. Also sets req.tag to the
// tag found, so that the mode's counters (ctx.count) land under it: an S3
// listing's path holds no tag of its own.
function classify(req) {
  const r = classifyRequest(req);
  req.tag = r.tag;
  return r;
}

function classifyRequest(req) {
  const azure = 'x-ms-version' in req.headers;
  if (azure) {
    const tag = req.segments[1] || '';
    if (req.method === 'GET' && req.query.get('comp') === 'list') {
      return { store: 'azure', kind: 'list', tag, prefix: req.query.get('prefix') || '',
               token: req.query.get('marker') || '' };
    }
    const kind = req.method === 'GET' && req.segments.length > 2 ? 'get' : 'other';
    return { store: 'azure', kind, tag, rest: req.segments.slice(2) };
  }
  if (req.method === 'GET' && req.query.has('list-type')) {
    const prefix = req.query.get('prefix') || '';
    return { store: 's3', kind: 'list', tag: prefix.split('/')[0], prefix,
             token: req.query.get('continuation-token') || '' };
  }
  const kind = req.method === 'GET' && req.segments.length > 2 ? 'get' : 'other';
  return { store: 's3', kind, tag: req.segments[1] || '', rest: req.segments.slice(2) };
}


// page: { objects: [{ name, size }], truncated: bool, next: token or '' }.
// Names are full object names; S3 pages say IsTruncated, Blob pages end
// exactly when NextMarker is empty.
function replyListing(conn, r, page) {
  let xml;
  if (r.store === 's3') {
    xml = '<?xml version="1.0" encoding="UTF-8"?>'
      + '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
      + `<Prefix>${xmlEscape(r.prefix)}</Prefix><KeyCount>${page.objects.length}</KeyCount>`
      + `<MaxKeys>1000</MaxKeys><IsTruncated>${page.truncated ? 'true' : 'false'}</IsTruncated>`;
    if (page.next) xml += `<NextContinuationToken>${xmlEscape(page.next)}</NextContinuationToken>`;
    for (const o of page.objects) {
      xml += `<Contents><Key>${xmlEscape(o.name)}</Key><Size>${o.size}</Size></Contents>`;
    }
    xml += '</ListBucketResult>';
  } else {
    xml = '<?xml version="1.0" encoding="utf-8"?>'
      + `<EnumerationResults ContainerName="${xmlEscape(r.tag)}"><Prefix>${xmlEscape(r.prefix)}</Prefix><Blobs>`;
    for (const o of page.objects) {
      xml += `<Blob><Name>${xmlEscape(o.name)}</Name><Properties>`
        + `<Content-Length>${o.size}</Content-Length><BlobType>BlockBlob</BlobType></Properties></Blob>`;
    }
    xml += `</Blobs><NextMarker>${xmlEscape(page.next || '')}</NextMarker></EnumerationResults>`;
  }
  conn.reply(200, { 'Content-Type': 'application/xml' }, xml, 'OK');
}

function replyNotFound(conn, r) {
  if (r.store === 's3') {
    return conn.reply(404, { 'Content-Type': 'application/xml' },
      '<?xml version="1.0" encoding="UTF-8"?><Error><Code>NoSuchKey</Code>'
      + '<Message>The specified key does not exist.</Message></Error>', 'Not Found');
  }
  return conn.reply(404, { 'Content-Type': 'application/xml', 'x-ms-error-code': 'BlobNotFound' },
    '<?xml version="1.0" encoding="utf-8"?><Error><Code>BlobNotFound</Code>'
    + '<Message>The specified blob does not exist.</Message></Error>', 'The specified blob does not exist.');
}


// The head of a successful object reply for an object of `size` bytes, and
// the byte range [first, first + length) it carries. A Blob request with
// x-ms-range gets that range (206); everything else gets the whole object
// (200).
function objectHead(r, req, size) {
  let first = 0;
  let length = size;
  let head;
  const range = /^bytes=(\d+)-(\d+)$/.exec(req.headers['x-ms-range'] || '');
  if (r.store === 'azure' && range && size > 0) {
    first = Number(range[1]);
    const last = Math.min(Number(range[2]), size - 1);
    length = Math.max(0, last - first + 1);
    head = 'HTTP/1.1 206 Partial Content\r\n'
      + `Content-Range: bytes ${first}-${first + length - 1}/${size}\r\nETag: "0x1"\r\n`;
  } else {
    head = 'HTTP/1.1 200 OK\r\nETag: "1"\r\n';
  }
  head += `Content-Length: ${length}\r\n`
    + 'Content-Type: application/octet-stream\r\n\r\n';
  return { head: Buffer.from(head, 'latin1'), first, length };
}

module.exports = { classify, replyListing, replyNotFound, objectBytes, objectHead };
