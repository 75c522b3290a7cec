// An S3 store that writes its XML with CRLF (or CR) line ends, as servers
// that write XML on Windows or through some proxies do: the prolog, the tags
// and the white space between elements all end their lines that way. S3
// only. The listing prefix ends in "<case>/":
//   crlf-url  CRLF line ends; keys percent-encoded when the client asks for
//             encoding-type=url, as S3 does
//   crlf-raw  CRLF line ends; keys raw whatever the client asks, as s3rver
//             writes them (so the key with a carriage return holds one raw)
//   cr-raw    CR line ends; keys raw
// It lists, over two pages (the continuation token holds '+', '/' and '='),
// the objects of kObjects under the prefix. Each GET gets the object whole,
// with an exact Content-Length: "<key>|" repeated to its size. The first GET
// of "retry-once" gets a 400 RequestTimeout, its error body written with the
// same line ends: a client that reads the code retries it. Counters:
// list_requests, get_requests, request_timeouts.
'use strict';

const store = require('../bv_store');
const { xmlEscape } = require('../front_common');

const kObjects = [
  [{ name: 'a.txt', size: 11 }, { name: 'sub@b.bin', size: 5000 }, { name: 'empty', size: 0 }],
  [{ name: 'line\rend', size: 7 }, { name: 'retry-once', size: 20 }],
];
const kToken = 'page+2/of=2';
const kCases = {
  'crlf-url': { eol: '\r\n', raw: false },
  'crlf-raw': { eol: '\r\n', raw: true },
  'cr-raw': { eol: '\r', raw: true },
};

const timedOut = new Set();  // "<tag>/<case>" whose retry-once failed already


// S3's encoding-type=url: every byte but the unreserved ones and '/' as %XX.
function urlEncode(text) {
  return encodeURIComponent(text).replace(/%2F/g, '/').replace(/[!'()*]/g,
    (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
}

function caseOf(segments) {
  const name = segments.filter((s) => s !== '').pop();
  return Object.prototype.hasOwnProperty.call(kCases, name) ? { name, ...kCases[name] } : null;
}

function lines(eol, parts) {
  return parts.join(eol) + eol;
}

function listing(c, prefix, page, urlAsked) {
  const url = urlAsked && !c.raw;
  const key = (name) => (url ? urlEncode(prefix + name) : xmlEscape(prefix + name));
  const body = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">',
    '  <Name>xml-crlf</Name>',
    `  <Prefix>${url ? urlEncode(prefix) : xmlEscape(prefix)}</Prefix>`,
    `  <KeyCount>${kObjects[page].length}</KeyCount>`,
    '  <MaxKeys>1000</MaxKeys>',
  ];
  if (url) body.push('  <EncodingType>url</EncodingType>');
  const last = page === kObjects.length - 1;
  body.push(`  <IsTruncated>${last ? 'false' : 'true'}</IsTruncated>`);
  if (!last) body.push(`  <NextContinuationToken>${xmlEscape(kToken)}</NextContinuationToken>`);
  for (const o of kObjects[page]) {
    body.push('  <Contents>', `    <Key>${key(o.name)}</Key>`,
      '    <LastModified>2026-01-01T00:00:00.000Z</LastModified>',
      '    <ETag>&quot;0123456789abcdef0123456789abcdef&quot;</ETag>', `    <Size>${o.size}</Size>`,
      '    <StorageClass>STANDARD</StorageClass>', '  </Contents>');
  }
  body.push('</ListBucketResult>');
  return lines(c.eol, body);
}

function errorBody(c, code, message) {
  return lines(c.eol, ['<?xml version="1.0" encoding="UTF-8"?>', '<Error>', `  <Code>${code}</Code>`,
    `  <Message>${message}</Message>`, '  <RequestId>4442587FB7D0A2F9</RequestId>', '</Error>']);
}

function handle(conn, req, ctx) {
  const r = store.classify(req);
  if (r.store !== 's3') return conn.reply(400, {}, 'S3 only\n');
  if (r.kind === 'list') {
    ctx.count('list_requests');
    const c = caseOf(r.prefix.split('/'));
    const page = r.token === '' ? 0 : r.token === kToken ? 1 : -1;
    if (!c || page < 0) {
      return conn.reply(400, { 'Content-Type': 'application/xml' },
        errorBody(kCases['crlf-url'], 'InvalidArgument', 'Unknown case or token'), 'Bad Request');
    }
    const xml = listing(c, r.prefix, page, req.query.get('encoding-type') === 'url');
    return conn.reply(200, { 'Content-Type': 'application/xml' }, xml, 'OK');
  }
  const c = r.kind === 'get' ? caseOf(r.rest.slice(0, -1)) : null;
  const name = r.kind === 'get' ? r.rest[r.rest.length - 1] : '';
  const object = kObjects.flat().find((o) => o.name === name);
  if (!c || !object) return store.replyNotFound(conn, r);
  ctx.count('get_requests');
  const key = [r.tag, ...r.rest].join('/');
  if (name === 'retry-once' && !timedOut.has(`${r.tag}/${c.name}`)) {
    timedOut.add(`${r.tag}/${c.name}`);
    ctx.count('request_timeouts');
    return conn.reply(400, { 'Content-Type': 'application/xml' },
      errorBody(c, 'RequestTimeout', 'Your socket connection to the server was not read from or written to within '
        + 'the timeout period.'), 'Bad Request');
  }
  const { head } = store.objectHead(r, req, object.size);
  conn.write(Buffer.concat([head, store.objectBytes(key, object.size)]));
  return undefined;
}

module.exports = { handle };
