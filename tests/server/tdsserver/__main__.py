"""Command line: python3 -m tdsserver [options]. Prints "port N" once it listens and runs
until SIGTERM or SIGINT (or, with --exit-on-eof, until its standard input closes)."""

import argparse
import signal
import sys
import threading

from . import types as T
from .server import Config, Faults, TdsServer


def _login(text):
    user, sep, password = text.partition(':')
    if not sep:
        raise argparse.ArgumentTypeError('logins are USER:PASSWORD')
    return user, password


def _int(text):
    return int(text, 0)


def parse_args(argv):
    p = argparse.ArgumentParser(prog='tdsserver', description=__doc__)
    p.add_argument('--host', default='127.0.0.1')
    p.add_argument('--port', type=int, default=0)
    p.add_argument('--tds-version', default='7.4', choices=['7.0', '7.1', '7.2', '7.3', '7.3A',
                                                            '7.3B', '7.4'])
    p.add_argument('--encryption', default='OFF', choices=['OFF', 'ON', 'NOT_SUP', 'REQ'])
    p.add_argument('--cert')
    p.add_argument('--key')
    p.add_argument('--tls-min', choices=['1.0', '1.1', '1.2', '1.3'])
    p.add_argument('--tls-max', choices=['1.0', '1.1', '1.2', '1.3'], default='1.2')
    p.add_argument('--packet-size', type=int)
    p.add_argument('--login', type=_login, action='append', metavar='USER:PASSWORD',
                   help='may repeat; default sa:Secret#1')
    p.add_argument('--server-version', default='16.0.1000')
    p.add_argument('--server-name', default='LORQTDS')
    p.add_argument('--instance', default='')
    p.add_argument('--edition', default='Developer Edition (64-bit)',
                   help="SERVERPROPERTY('EDITION')")
    p.add_argument('--engine-edition', type=int, default=3,
                   help="SERVERPROPERTY('ENGINEEDITION')")
    p.add_argument('--tvp-log', help='file that gets the bytes of each table-valued parameter '
                   '(its type byte to the end of its rows) in hex, one line each')
    p.add_argument('--batch-log', help='file that gets each SQL batch, as hex of its UTF-16 '
                   'text, one line each')
    p.add_argument('--log', help="hex-dump log file, '-' for stderr")
    p.add_argument('--database', help='SQLite file (default: in memory)')
    p.add_argument('--plp-chunk', type=int, default=4000)
    p.add_argument('--nbcrow', default='auto', choices=['auto', 'always', 'never'])
    p.add_argument('--replay-rows', type=int, default=0)
    p.add_argument('--replay-query', default='SELECT * FROM replay')
    p.add_argument('--routing', action='store_true',
                   help='send logins on to a second listener (ENVCHANGE 20)')
    p.add_argument('--browser-port', type=int,
                   help='answer SQL Server Browser requests on this UDP port (0: any)')
    p.add_argument('--no-mars', action='store_true', help='refuse MARS in PRELOGIN')
    p.add_argument('--collation', choices=sorted(T.COLLATIONS),
                   help='the server collation (ENVCHANGE, char columns)')
    p.add_argument('--require-param-names', action='store_true',
                   help="refuse sp_executesql parameters sent without their names")
    p.add_argument('--version-types', action='store_true',
                   help='refuse parameter types the negotiated TDS version does not have')
    p.add_argument('--exit-on-eof', action='store_true',
                   help='stop when standard input closes (the parent went away)')
    p.add_argument('--encryption-exact', action='store_true',
                   help='answer the encryption setting as it is, whatever the client asked')
    g = p.add_argument_group('faults')
    g.add_argument('--fault-packet-split', type=int)
    g.add_argument('--fault-write-split', type=int)
    g.add_argument('--fault-cut-token', action='store_true')
    g.add_argument('--fault-unknown-token', type=_int)
    g.add_argument('--fault-loginack-version', type=_int)
    g.add_argument('--fault-drop-after', type=int)
    g.add_argument('--fault-delay', type=float, default=0.0)
    g.add_argument('--fault-late-attention', action='store_true',
                   help='finish the answer, then acknowledge attention in a message of its own')
    g.add_argument('--fault-plp-total-skew', type=int, default=0,
                   help='added to the total length each PLP value announces')
    g.add_argument('--fault-match')
    return p.parse_args(argv)


def config_from_args(a):
    faults = Faults(packet_split=a.fault_packet_split, write_split=a.fault_write_split,
                    cut_token=a.fault_cut_token, unknown_token=a.fault_unknown_token,
                    loginack_version=a.fault_loginack_version, drop_after=a.fault_drop_after,
                    delay=a.fault_delay, match=a.fault_match,
                    plp_total_skew=a.fault_plp_total_skew,
                    late_attention=a.fault_late_attention)
    cfg = Config(host=a.host, port=a.port, tds_version=a.tds_version, encryption=a.encryption,
                 cert=a.cert, key=a.key, tls_min=a.tls_min, tls_max=a.tls_max,
                 encryption_exact=a.encryption_exact, packet_size=a.packet_size, server_version=a.server_version,
                 server_name=a.server_name, instance=a.instance, log=a.log,
                 database=a.database, plp_chunk=a.plp_chunk, nbcrow=a.nbcrow, faults=faults,
                 replay_rows=a.replay_rows, replay_query=a.replay_query, routing=a.routing,
                 browser_port=a.browser_port, mars=not a.no_mars, edition=a.edition,
                 engine_edition=a.engine_edition, batch_log=a.batch_log, tvp_log=a.tvp_log)
    if a.login:
        cfg.logins = dict(a.login)
    cfg.require_param_names = a.require_param_names
    cfg.version_types = a.version_types
    if a.collation:
        # One server per process here: the module's default is the server's collation.
        T.DEFAULT_COLLATION = a.collation
    return cfg


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    server = TdsServer(config_from_args(args)).start()
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())

    def watch_stdin():
        try:
            while sys.stdin.read(4096):
                pass
        except (OSError, ValueError):
            return
        stop.set()
    if args.exit_on_eof:
        threading.Thread(target=watch_stdin, daemon=True).start()
    print('port %d' % server.port, flush=True)
    if server.route_port:
        print('routed port %d' % server.route_port, flush=True)
    if server.browser is not None:
        print('browser port %d' % server.browser.port, flush=True)
    try:
        while not stop.wait(0.2):
            pass
    finally:
        server.stop()
    return 0


if __name__ == '__main__':
    sys.exit(main())
