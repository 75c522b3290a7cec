// Stores nothing, checks every upload body, and recycles connections the way
// load balancers do: after a reply it keeps the connection, closes it (at
// once or a moment later), or resets it when the client next sends on it;
// only about one connection in seven is kept for another request.
//
// A PUT to /recycle/<tag>/<name...> must carry the body objectBytes(name)
// of fault_shapes.js, where name is everything after the mode segment,
// decoded ("<tag>/<name>"): that text and a '|' repeated, cut to the
// Content-Length. Counters:
// good_bodies, bad_bodies, and (kept by the server) incomplete_bodies, for
// requests whose client closed the connection before the body was complete.
'use strict';

const { objectBytes } = require('../fault_shapes');


function handle(conn, req, ctx) {
  if (req.method !== 'PUT') return conn.reply(405, {}, 'only PUT\n');
  const name = req.segments.slice(1).join('/');
  const good = req.body.equals(objectBytes(name, req.length));
  ctx.count(good ? 'good_bodies' : 'bad_bodies');
  const azure = 'x-ms-version' in req.headers;
  conn.reply(azure ? 201 : 200, { ETag: '"0"' }, '', azure ? 'Created' : 'OK');
  const fate = Math.random();
  if (fate < 0.25) {
    ctx.count('resets');
    conn.resetOnNextRequest();
  } else if (fate < 0.85) {
    ctx.count('closes');
    const delay = Math.floor(Math.random() * 3);
    if (delay === 0) conn.end();
    else setTimeout(() => conn.end(), delay);
  }
  return undefined;
}

module.exports = { handle };
