// Runs SQL batches through tedious and prints what came back as JSON:
//   node client.js '{"port": 1433, "user": "sa", "password": "...", "encrypt": false,
//                    "tdsVersion": "7_4", "batches": ["SELECT 1"]}'
// Output: {"login": {...} | null, "loginError": {...} | null, "results": [...], "tls": "...",
//          "infos": [...], "errors": [...]} (errors: every ERROR token, login included)
// Each result holds the batch's rows (dates as ISO text, buffers as hex, other values as
// tedious gives them) and its error, if any.
'use strict';

// With "steps" instead of "batches" each step is one call: {op: "batch", sql}, {op: "sql",
// sql, params} (sp_executesql), {op: "rpc", proc, params}, {op: "prepare", sql, params},
// {op: "execute", values}, {op: "unprepare"}, {op: "begin", name, isolation}, {op: "commit"},
// {op: "rollback", name}, {op: "save", name}, {op: "bulk", table, columns, rows, options};
// a parameter is {name, type, value, output, length, precision, scale} and a table-valued
// one has type "TVP" and value {name, columns, rows}. Each step's result adds its output
// parameters and return status.
const { Connection, Request, TYPES, ISOLATION_LEVEL } = require('tedious');

const args = JSON.parse(process.argv[2]);

function plain(value) {
  if (value === null || value === undefined) return null;
  if (value instanceof Date) return value.toISOString();
  if (Buffer.isBuffer(value)) return value.toString('hex');
  if (typeof value === 'bigint') return value.toString();
  return value;
}

function errorOf(err) {
  if (!err) return null;
  return { message: err.message, number: err.number === undefined ? null : err.number,
           class: err.class === undefined ? null : err.class,
           state: err.state === undefined ? null : err.state, code: err.code || null };
}

const connection = new Connection({
  server: '127.0.0.1',
  authentication: { type: 'default', options: { userName: args.user, password: args.password } },
  options: {
    port: args.port,
    encrypt: args.encrypt,
    trustServerCertificate: true,
    tdsVersion: args.tdsVersion || '7_4',
    database: args.database,
    connectTimeout: 10000,
    requestTimeout: 20000,
    rowCollectionOnRequestCompletion: false,
    cryptoCredentialsDetails: args.tlsMin ? { minVersion: args.tlsMin, maxVersion: args.tlsMax }
                                          : undefined,
  },
});

const out = { login: null, loginError: null, results: [], tls: null, infos: [], errors: [] };
connection.on('infoMessage', (info) => out.infos.push({ number: info.number, message: info.message }));

function runBatches(i) {
  if (i >= args.batches.length) {
    connection.close();
    return;
  }
  const result = { columns: [], rows: [], error: null, rowCount: null };
  const request = new Request(args.batches[i], (err, rowCount) => {
    result.error = errorOf(err);
    result.rowCount = rowCount === undefined ? null : rowCount;
    out.results.push(result);
    runBatches(i + 1);
  });
  request.on('columnMetadata', (cols) => {
    result.columns = cols.map((c) => ({ name: c.colName, type: c.type.name }));
  });
  request.on('row', (cols) => result.rows.push(cols.map((c) => plain(c.value))));
  connection.execSqlBatch(request);
}

function typeOf(name) {
  const t = TYPES[name];
  if (!t) throw new Error('unknown tedious type ' + name);
  return t;
}

function valueOf(p) {
  if (p.type === 'TVP') {
    return { name: p.value.name, columns: p.value.columns.map((c) => Object.assign({}, c, {
      type: typeOf(c.type) })), rows: p.value.rows.map((r) => r.map(revive(p.value.columns))) };
  }
  return reviveOne(p.type, p.value);
}

function reviveOne(type, value) {
  if (value === null || value === undefined) return value;
  if (['DateTime', 'DateTime2', 'Date', 'SmallDateTime', 'DateTimeOffset', 'Time']
    .includes(type)) return new Date(value);
  if (['VarBinary', 'Binary', 'Image'].includes(type)) return Buffer.from(value, 'hex');
  return value;
}

function revive(columns) {
  return (v, i) => reviveOne(columns[i].type, v);
}

function addParams(request, params) {
  for (const p of params || []) {
    const options = {};
    for (const k of ['length', 'precision', 'scale']) if (p[k] !== undefined) options[k] = p[k];
    if (p.output) request.addOutputParameter(p.name, typeOf(p.type), valueOf(p), options);
    else request.addParameter(p.name, typeOf(p.type), valueOf(p), options);
  }
}

let prepared = null;

function runSteps(i) {
  if (i >= args.steps.length) {
    connection.close();
    return;
  }
  const step = args.steps[i];
  const result = { columns: [], rows: [], error: null, rowCount: null, outputs: {},
                   returnStatus: null };
  const done = (err, rowCount) => {
    result.error = errorOf(err);
    result.rowCount = rowCount === undefined ? null : rowCount;
    out.results.push(result);
    runSteps(i + 1);
  };
  const tx = (err) => done(err, undefined);
  if (step.op === 'begin') {
    connection.beginTransaction(tx, step.name || '',
      step.isolation ? ISOLATION_LEVEL[step.isolation] : undefined);
    return;
  }
  if (step.op === 'commit') { connection.commitTransaction(tx, step.name); return; }
  if (step.op === 'rollback') { connection.rollbackTransaction(tx, step.name); return; }
  if (step.op === 'save') { connection.saveTransaction(tx, step.name); return; }
  if (step.op === 'bulk') {
    const bulk = connection.newBulkLoad(step.table, step.options || {}, done);
    for (const c of step.columns) {
      const options = { nullable: c.nullable !== false };
      for (const k of ['length', 'precision', 'scale']) if (c[k] !== undefined) options[k] = c[k];
      bulk.addColumn(c.name, typeOf(c.type), options);
    }
    connection.execBulkLoad(bulk, step.rows.map((r) => r.map(revive(step.columns))));
    return;
  }
  if (step.op === 'execute' || step.op === 'unprepare') {
    // The prepared request answers again, into this step's result.
    prepared.current = { result, done };
    if (step.op === 'execute') connection.execute(prepared.request, step.values || {});
    else connection.unprepare(prepared.request);
    return;
  }
  const text = step.op === 'rpc' ? step.proc : step.sql;
  const target = { result, done };
  const request = new Request(text, (err, rowCount) => target.current.done(err, rowCount));
  target.current = target;
  request.on('columnMetadata', (cols) => {
    target.current.result.columns = cols.map((c) => ({ name: c.colName, type: c.type.name }));
  });
  request.on('row', (cols) => target.current.result.rows.push(cols.map((c) => plain(c.value))));
  request.on('returnValue', (name, value) => {
    target.current.result.outputs[name] = plain(value);
  });
  request.on('doneProc', (rowCount, more, returnStatus) => {
    const r = target.current.result;
    if (returnStatus !== undefined && r.returnStatus === null) r.returnStatus = returnStatus;
  });
  addParams(request, step.params);
  if (step.op === 'batch') connection.execSqlBatch(request);
  else if (step.op === 'sql') connection.execSql(request);
  else if (step.op === 'rpc') connection.callProcedure(request);
  else if (step.op === 'prepare') {
    prepared = { request, get current() { return target.current; },
                 set current(v) { target.current = v; } };
    // tedious ends a prepare with this event, not the request's callback.
    request.on('prepared', () => {
      result.outputs.handle = request.handle;
      done(null, undefined);
    });
    connection.prepare(request);
  } else throw new Error('unknown step ' + step.op);
}

connection.on('connect', (err) => {
  if (err) {
    out.loginError = errorOf(err);
    // tedious reports the server's login error through the connection's error message.
    connection.close();
    return;
  }
  out.login = { tdsVersion: connection.config.options.tdsVersion };
  if (connection.messageIo && connection.messageIo.tlsNegotiationComplete) {
    const secure = connection.messageIo.securePair && connection.messageIo.securePair.cleartext;
    out.tls = secure && secure.getProtocol ? secure.getProtocol() : 'on';
  }
  if (args.steps) runSteps(0);
  else runBatches(0);
});

connection.on('errorMessage', (e) => {
  out.errors.push({ message: e.message, number: e.number, class: e.class, state: e.state });
});

connection.on('end', () => {
  process.stdout.write(JSON.stringify(out));
});

connection.connect();
