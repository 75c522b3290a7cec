// Uploads whose server stops reading: a PUT to /stop-reading/<tag>/... whose
// name has "read-N" is read for its first N body bytes (at least), then the
// server reads nothing more from that connection and never answers (see
// readLimit in fault_server.js). Without "read-N" the body is read whole and
// checked as recycle.js checks it (objectBytes of the name after the mode
// segment), and answered as the store would: the honest case beside the
// fault, for uploads paced by the pacing proxy. Counters: good_bodies,
// bad_bodies, and (kept by the server) stopped_reading, incomplete_bodies.
'use strict';

const shapes = require('../fault_shapes');

function readLimit(req) {
  if (req.method !== 'PUT') return undefined;
  const n = shapes.number(req.segments.slice(2).join('/'), 'read', -1);
  return n >= 0 ? n : undefined;
}

function handle(conn, req, ctx) {
  if (req.method !== 'PUT') return conn.reply(405, {}, 'only PUT\n');
  const name = req.segments.slice(1).join('/');
  const good = req.body.equals(shapes.objectBytes(name, req.length));
  ctx.count(good ? 'good_bodies' : 'bad_bodies');
  const reply = shapes.honest(shapes.describe(req));
  return conn.reply(reply.status, reply.headers, reply.body, reply.reason);
}

module.exports = { handle, readLimit };
