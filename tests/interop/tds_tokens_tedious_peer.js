// The tedious side of the token decoding tests: runs queries against a TDS test server that
// tds_tokens_peer.py has filled and prints what tedious decodes, in the canonical text of
// tds_tokens_peer.py, except where tedious itself holds less than the value:
//   decimal, numeric, money, smallmoney and sql_variant numbers arrive as JavaScript numbers
//   and print as "n:<number>" (compared numerically);
//   dates and times print to the millisecond from tedious's Date and its nanosecondsDelta.
//   tedious hands a bigint inside sql_variant over as its digits: they print as "i:".
// Usage: node tds_tokens_tedious_peer.js ARGS.json, the file holding
//   {"port": N, "tdsVersion": "7_4", "packetSize": N, "queries": ["SELECT ..."]}
'use strict';

const path = require('path');
const { Connection, Request } = require(
  path.join(__dirname, '..', 'server', 'js', 'node_modules', 'tedious'));

const args = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const lines = [];

// C's "%.17g".
function g17(x) {
  if (x === 0) return Object.is(x, -0) ? '-0' : '0';
  if (!Number.isFinite(x)) return String(x);
  const e = Number(x.toExponential(16).split('e')[1]);
  let s;
  if (e < -4 || e >= 17) {
    let [m, ex] = x.toExponential(16).split('e');
    if (m.includes('.')) m = m.replace(/0+$/, '').replace(/\.$/, '');
    const sign = ex[0] === '-' ? '-' : '+';
    ex = ex.replace(/^[+-]/, '');
    s = m + 'e' + sign + (ex.length < 2 ? '0' + ex : ex);
  } else {
    s = x.toFixed(16 - e);
    if (s.includes('.')) s = s.replace(/0+$/, '').replace(/\.$/, '');
  }
  return s;
}

function fnv(buf) {
  let h = 0xcbf29ce484222325n;
  for (const b of buf) h = ((h ^ BigInt(b)) * 0x100000001b3n) & 0xffffffffffffffffn;
  return h.toString(16).padStart(16, '0');
}

function shown(prefix, bytes, text) {
  if (bytes.length > 256) return prefix + '#' + bytes.length + ':' + fnv(bytes);
  return prefix + ':' + text;
}

const pad = (n, w) => String(n).padStart(w, '0');

const LAST_MS = Date.UTC(9999, 11, 31, 23, 59, 59, 999);

// Rounded half up to the millisecond, as the client's TDateTime holds it; a time of day stays
// within its day and 9999-12-31 keeps its last millisecond.
function stamp(d, isTime) {
  const ticks = Math.round((d.nanosecondsDelta || 0) * 1e7); // 100 ns beyond the millisecond
  let ms = d.getTime() + (ticks >= 5000 ? 1 : 0);
  if (isTime) {
    const day = 86400000;
    let t = ((d.getTime() % day) + day) % day + (ticks >= 5000 ? 1 : 0);
    if (t >= day) t = day - 1;
    ms = Date.UTC(1899, 11, 30) + t;
  } else if (ms > LAST_MS) {
    ms = LAST_MS;
  }
  const u = new Date(ms);
  return 't:' + pad(u.getUTCFullYear(), 4) + '-' + pad(u.getUTCMonth() + 1, 2) + '-' +
    pad(u.getUTCDate(), 2) + ' ' + pad(u.getUTCHours(), 2) + ':' + pad(u.getUTCMinutes(), 2) +
    ':' + pad(u.getUTCSeconds(), 2) + '.' + pad(u.getUTCMilliseconds(), 3);
}

const NUMERIC = /^(Decimal|Numeric|Money|SmallMoney)/;

function canon(value, typeName) {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'boolean') return value ? 'b:1' : 'b:0';
  if (value instanceof Date) return stamp(value, typeName === 'Time');
  if (Buffer.isBuffer(value)) return shown('x', value, value.toString('hex'));
  if (typeof value === 'number') {
    if (NUMERIC.test(typeName) || typeName === 'Variant') return 'n:' + g17(value);
    if (/^(Float|Real)/.test(typeName)) return 'f:' + g17(value);
    return 'i:' + value;
  }
  if (typeof value === 'bigint') return 'i:' + value.toString();
  if (typeof value === 'string') {
    if (typeName === 'UniqueIdentifier') return 'g:' + value.toUpperCase();
    if (/^(BigInt|IntN)$/.test(typeName) || (typeName === 'Variant' && /^-?\d+$/.test(value)))
      return 'i:' + value;
    const text = value.replace(/\\/g, '\\\\').replace(/\t/g, '\\t').replace(/\n/g, '\\n');
    return shown('s', Buffer.from(value, 'utf8'), text);
  }
  return '?' + typeof value;
}

const connection = new Connection({
  server: '127.0.0.1',
  authentication: { type: 'default', options: { userName: 'sa', password: 'Secret#1' } },
  options: {
    port: args.port,
    encrypt: false,
    tdsVersion: args.tdsVersion,
    packetSize: args.packetSize,
    connectTimeout: 10000,
    requestTimeout: 60000,
    rowCollectionOnRequestCompletion: false,
  },
});

function run(i) {
  if (i >= args.queries.length) {
    connection.close();
    return;
  }
  lines.push('Q\t' + args.queries[i]);
  const request = new Request(args.queries[i], (err) => {
    if (err) lines.push('E\t' + err.message.replace(/\s+/g, ' '));
    run(i + 1);
  });
  request.on('columnMetadata', () => lines.push('S'));
  request.on('row', (cols) => {
    lines.push('R\t' + cols.map((c) => canon(c.value, c.metadata.type.name)).join('\t'));
  });
  connection.execSqlBatch(request);
}

connection.on('connect', (err) => {
  if (err) {
    process.stderr.write('tedious did not connect: ' + err.message + '\n');
    process.exit(2);
  }
  run(0);
});
connection.on('error', (err) => {
  process.stderr.write('tedious: ' + err.message + '\n');
  process.exit(2);
});
connection.on('end', () => {
  process.stdout.write(lines.join('\n') + '\n');
});
connection.connect();
