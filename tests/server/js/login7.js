// Prints, as hex, the LOGIN7 payload that tedious builds for a login that changes its
// password:
//   node login7.js '{"user": "sa", "password": "old", "changePassword": "new",
//                    "tdsVersion": "7_4", "database": "", "language": "Deutsch"}'
// tedious writes the new-password field but never switches its change-password path on: it
// has no option for the OptionFlags3 bit that asks for the change, and it leaves the new
// password unscrambled. The script scrambles the field with tedious's own password
// scrambling, and "flag": true (the default) sets the bit.
'use strict';

const Login7Payload = require('tedious/lib/login7-payload');
const { versions } = require('tedious/lib/tds-versions');

const args = JSON.parse(process.argv[2]);
const payload = new (Login7Payload.default || Login7Payload)({
  tdsVersion: versions[args.tdsVersion || '7_4'],
  packetSize: 4096,
  clientProgVer: 0,
  clientPid: process.pid,
  connectionId: 0,
  clientTimeZone: 0,
  clientLcid: 0x00000409,
});
payload.userName = args.user;
payload.password = args.password;
payload.changePassword = args.changePassword;
payload.database = args.database || undefined;
payload.hostname = 'lorq-test';
payload.appName = 'login7.js';
payload.libraryName = 'Tedious';
payload.language = args.language || 'us_english';
const data = payload.toBuffer();
const OPTION_FLAGS_3 = 27; // offsets in the fixed part
const IB_CHANGE_PASSWORD = 86;
const CHANGE_PASSWORD_YES = 0x01;
const at = data.readUInt16LE(IB_CHANGE_PASSWORD);
const bytes = 2 * data.readUInt16LE(IB_CHANGE_PASSWORD + 2);
payload.scramblePassword(data.subarray(at, at + bytes));
if (args.flag !== false) data[OPTION_FLAGS_3] |= CHANGE_PASSWORD_YES;
process.stdout.write(data.toString('hex'));
