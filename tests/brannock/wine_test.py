#!/usr/bin/env python3
"""brannock.exe under Wine: a realistic registration of Delphi 26 and Delphi 6 on a Wine prefix
seeded with those IDEs, checked against the registry and files written out from the registration
rules (wine/expected*), then the same run with -U; and every run compared with the same run of the
registration core on the in-memory machine (brannock_mem)."""
import argparse
import getpass
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, 'wine')
WINE = '/usr/lib/wine/wine64'
OPTS = None

ARGS = ['-CN=Delphi|Delphi', '-CV=26|6', '-N=Lorq', '-FN=Lorq Data Access Components',
        r'-PATH=C:\Program Files\Lorq', '-P=Win32|Win64|OSX|Linux64|iOS|Android|Net', '-MW',
        '-MWN=LorqWizard', '-OV', '-H', '-UDT']
TREES = [r'HKEY_CURRENT_USER\Software\Embarcadero\BDS\20.0',
         r'HKEY_CURRENT_USER\Software\Borland\Delphi\6.0',
         r'HKEY_CURRENT_USER\Software\Halvor',
         r'HKEY_CLASSES_ROOT\Halvor.Vum.Orvane.InteropServices260',
         r'HKEY_CLASSES_ROOT\Halvor.Lorq.UDTProxy',
         r'HKEY_CLASSES_ROOT\CLSID\{D4E93172-EC2B-433B-A620-C15AE7F62ED1}',
         r'HKEY_CLASSES_ROOT\CLSID\{67B585B0-589C-3168-AD3F-FCA62F2CD42E}']
PRODUCT = r'C:\Program Files\Lorq'
UDT = PRODUCT + r'\Bin\Halvor.Lorq.UDTProxy.dll'
ORVANE = PRODUCT + r'\Bin\Halvor.Vum.Orvane.dll'
IDENTITY = 'Culture=neutral, PublicKeyToken=5c3e8b1d4f2a6e90'
INSTALL_COMMANDS = [
    r'"C:\Setup\QxGacUtil.exe" /i /path "%s"' % ORVANE,
    r'"C:\SDK\v2.0\Bin\GacUtil.exe" /i "%s"' % UDT,
    r'"C:\SDK\v2.0\Bin\GacUtil.exe" /i "%s"' % UDT,
]
REMOVE_COMMANDS = [
    r'"C:\Setup\QxGacUtil.exe" /uv /path "%s"' % ORVANE,
    r'"C:\SDK\v2.0\Bin\GacUtil.exe" /u "Halvor.Lorq.UDTProxy, Version=13.2.1.20000, %s"' % IDENTITY,
    r'"C:\SDK\v2.0\Bin\GacUtil.exe" /u "Halvor.Lorq.UDTProxy, Version=13.2.1.20000, %s"' % IDENTITY,
]


def parse_reg(data):
    """A registry file as {key in lower case: (key, {value name: (type, data)})}."""
    if data[:2] == b'\xff\xfe':
        text = data[2:].decode('utf-16-le')
    else:
        text = data.decode('utf-8-sig')
    lines, cur = [], ''
    for raw in text.replace('\r\n', '\n').split('\n'):
        cur += raw.strip() if cur else raw.rstrip()
        if cur.endswith('\\') and '=hex' in cur:
            cur = cur[:-1]
            continue
        lines.append(cur)
        cur = ''
    keys, values = {}, None
    for line in lines:
        line = line.strip()
        if not line or line.startswith(';') or line.startswith('Windows Registry'):
            continue
        if line.startswith('[') and line.endswith(']'):
            name = line[1:-1]
            values = keys.setdefault(name.lower(), (name, {}))[1]
            continue
        if line.startswith('@='):
            name, rest = '', line[2:]
        else:
            assert line.startswith('"'), line
            i, name = 1, ''
            while line[i] != '"':
                if line[i] == '\\':
                    i += 1
                name += line[i]
                i += 1
            rest = line[i + 2:]
        if rest.startswith('"'):
            s, i = '', 1
            while rest[i] != '"':
                if rest[i] == '\\':
                    i += 1
                s += rest[i]
                i += 1
            values[name] = ('sz', s)
        elif rest.startswith('dword:'):
            values[name] = ('dword', int(rest[6:], 16))
        else:
            kind, _, hexes = rest.partition(':')
            values[name] = (kind, bytes(int(h, 16) for h in hexes.split(',') if h.strip()))
    return keys


def subtree(keys, root):
    r = root.lower()
    return {k: v for k, v in keys.items() if k == r or k.startswith(r + '\\')}


def with_values(keys):
    """The keys that hold values other than empty strings: a removal that leaves empty keys or
    emptied lists behind compares equal to the state before."""
    out = {}
    for k, (_, values) in keys.items():
        kept = {n: v for n, v in values.items() if v != ('sz', '')}
        if kept:
            out[k] = kept
    return out


def read_tree(folder):
    files = {}
    for base, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(base, n)
            with open(p, 'rb') as f:
                files[os.path.relpath(p, folder).lower()] = f.read()
    return files


def server_folders(prefix):
    """Wine's server folders of a prefix: server-<device>-<inode> of the prefix's folder, in a
    wine-* (or .wine-<uid>) folder of the temporary folder."""
    try:
        st = os.stat(prefix)
    except OSError:
        return []
    name = 'server-%x-%x' % (st.st_dev, st.st_ino)
    found = []
    for tmp in sorted({tempfile.gettempdir(), '/tmp'}):
        for base in glob.glob(os.path.join(tmp, 'wine-*')) + \
                glob.glob(os.path.join(tmp, '.wine-%d' % os.getuid())):
            if os.path.isdir(os.path.join(base, name)):
                found.append(os.path.join(base, name))
    return found


def remove_server_folders(prefix):
    """Removes the prefix's server folders (and a wine-* folder left empty by that); answers
    the ones that are still there."""
    folders = server_folders(prefix)
    for f in folders:
        shutil.rmtree(f, ignore_errors=True)
        parent = os.path.dirname(f)
        if os.path.basename(parent).startswith('wine-'):
            try:
                os.rmdir(parent)  # only when empty: another prefix's server may live there
            except OSError:
                pass
    return [f for f in folders if os.path.exists(f)]


class BrannockUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='lorq-brannock-')
        cls.env = dict(os.environ, WINEPREFIX=os.path.join(cls.tmp, 'prefix'), WINEDEBUG='-all,warn+seh',
                       WINEDLLOVERRIDES='mscoree,mshtml=', LORQ_GAC_LOG=r'C:\gac.log')
        # A class cleanup also runs when the set-up fails, which tearDownClass does not: the
        # prefix's wineserver and the temporary folder never outlive the test.
        cls.addClassCleanup(cls.cleanup)
        cls.env.pop('DISPLAY', None)
        cls.appdata = r'C:\users\%s\AppData\Roaming' % getpass.getuser()
        cls.wine(['reg', 'import', os.path.join(DATA, 'seed.reg'), '/reg:32'])
        cls.drive = os.path.join(cls.tmp, 'prefix', 'drive_c')
        cls.memdrive = os.path.join(cls.tmp, 'mem')
        for drive in (cls.drive, cls.memdrive):
            cls.seed_files(drive)
        shutil.copy(OPTS.exe, os.path.join(cls.drive, 'Setup', 'brannock.exe'))
        cls.before = cls.export()
        cls.before_files = read_tree(cls.drive)

    @classmethod
    def cleanup(cls):
        subprocess.run(['/usr/lib/wine/wineserver', '-k'], env=cls.env, check=False)
        # -k only signals: wait for the server to go before its folder is removed.
        subprocess.run(['/usr/lib/wine/wineserver', '-w'], env=cls.env, check=False, timeout=60)
        left = remove_server_folders(cls.env['WINEPREFIX'])
        shutil.rmtree(cls.tmp, ignore_errors=True)
        if left:
            raise AssertionError("Wine's server folder outlived the test: %s" % left)

    @classmethod
    def wine(cls, args, check=True):
        r = subprocess.run([WINE] + args, env=cls.env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        if check and r.returncode != 0:
            raise AssertionError('wine %s: %d %s' % (args, r.returncode, r.stderr[-2000:]))
        return r

    @classmethod
    def seed_files(cls, drive):
        shutil.copytree(os.path.join(DATA, 'seed', 'IDE'), os.path.join(drive, 'IDE'))
        user = os.path.join(drive, *cls.appdata[3:].split('\\'))
        shutil.copytree(os.path.join(DATA, 'seed', 'APPDATA'), user, dirs_exist_ok=True)
        bin_ = os.path.join(drive, 'Program Files', 'Lorq', 'Bin')
        os.makedirs(bin_)
        for n in ('Halvor.Vum.Orvane.dll', 'Halvor.Lorq.UDTProxy.dll'):
            shutil.copy(os.path.join(OPTS.fixtures, 'versioned.dll'), os.path.join(bin_, n))
        for d, n in (('Setup', 'QxGacUtil.exe'), (os.path.join('SDK', 'v2.0', 'Bin'), 'GacUtil.exe')):
            os.makedirs(os.path.join(drive, d), exist_ok=True)
            shutil.copy(os.path.join(OPTS.fixtures, 'gacstub.exe'), os.path.join(drive, d, n))

    @classmethod
    def export(cls):
        keys = {}
        for i, tree in enumerate(TREES):
            out = os.path.join(cls.tmp, 'export%d.reg' % i)
            r = cls.wine(['reg', 'export', tree, out, '/reg:32', '/y'], check=False)
            if r.returncode == 0:
                with open(out, 'rb') as f:
                    keys.update(parse_reg(f.read()))
        return keys

    def run_both(self, args):
        """The run under Wine and on the in-memory machine; both must leave the same registry,
        files and command lines. Returns Wine's registry."""
        log = os.path.join(self.drive, 'gac.log')
        if os.path.exists(log):
            os.remove(log)
        r = self.wine([r'C:\Setup\brannock.exe'] + args, check=False)
        reports = [l for l in r.stderr.decode('utf-8', 'replace').splitlines()
                   if 'OutputDebugString' in l]
        self.assertEqual(r.returncode, 0, reports)
        self.assertEqual(reports, [])
        with open(log, 'rb') if os.path.exists(log) else open(os.devnull, 'rb') as f:
            commands = f.read().decode('utf-8').splitlines()
        keys = self.export()

        memreg = os.path.join(self.tmp, 'mem.reg')
        memcmds = os.path.join(self.tmp, 'mem.cmd')
        seed = os.path.join(self.tmp, 'mem-seed.reg')
        if not os.path.exists(seed):
            shutil.copy(os.path.join(DATA, 'seed.reg'), seed)
        m = subprocess.run([OPTS.mem, '--seed', seed, '--drive', self.memdrive,
                            '--export', memreg, '--commands', memcmds, '--appdata', self.appdata,
                            '--program-folder', 'C:\\Setup\\', '--system-folder',
                            'C:\\windows\\system32\\', '--screen', '1024x768', '--'] + args,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(m.returncode, 0, m.stderr)
        # The next in-memory run starts from this one's registry, as Wine's prefix does.
        shutil.copy(memreg, seed)
        with open(memreg, 'rb') as f:
            memkeys = parse_reg(f.read())
        with open(memcmds, 'rb') as f:
            self.assertEqual(f.read().decode('utf-8').splitlines(), commands)
        for tree in TREES:
            self.assertEqual(subtree(memkeys, tree), subtree(keys, tree), tree)
        wine_files = read_tree(self.drive)
        mem_files = read_tree(self.memdrive)
        for name, data in mem_files.items():
            self.assertEqual(wine_files.get(name), data, name)
        return keys, commands

    def expected_file(self, rel):
        with open(os.path.join(DATA, 'expected', rel), 'rb') as f:
            return f.read()

    def drive_file(self, *parts):
        with open(os.path.join(self.drive, *parts), 'rb') as f:
            return f.read()

    def user_folder(self):
        return os.path.join(self.drive, *self.appdata[3:].split('\\'))

    def test_1_install(self):
        keys, commands = self.run_both(ARGS)
        self.assertEqual(commands, INSTALL_COMMANDS)
        with open(os.path.join(DATA, 'expected_install.reg'), 'rb') as f:
            text = f.read().decode('utf-8').replace('${APPDATA}', self.appdata.replace('\\', '\\\\'))
        expected = parse_reg(text.encode('utf-8'))
        for tree in TREES:
            self.assertEqual({k: v[1] for k, v in subtree(keys, tree).items()},
                             {k: v[1] for k, v in subtree(expected, tree).items()}, tree)
        bds = os.path.join(self.user_folder(), 'Embarcadero', 'BDS', '20.0')
        for name in ('Default Layout.dst', 'Classic Undocked.dst', 'EnvOptions.proj'):
            with open(os.path.join(bds, name), 'rb') as f:
                self.assertEqual(f.read(), self.expected_file(
                    os.path.join('APPDATA', 'Embarcadero', 'BDS', '20.0', name)), name)
        for rel in (('IDE', 'D6', 'Help', 'delphi6.cnt'), ('IDE', 'D6', 'Help', 'del6vcl.cnt'),
                    ('IDE', 'D6', 'Bin', 'Orvane.dst')):
            self.assertEqual(self.drive_file(*rel), self.expected_file(os.path.join(*rel)), rel)
        # The IDE's own layouts stay as they were: the tool edits the user's copies.
        for name in ('Default Layout.dst', 'Classic Undocked.dst'):
            self.assertEqual(self.drive_file('IDE', 'D26', 'Bin', name),
                             self.before_files[os.path.join('ide', 'd26', 'bin', name.lower())])

    def test_2_uninstall(self):
        keys, commands = self.run_both(ARGS + ['-U'])
        self.assertEqual(commands, REMOVE_COMMANDS)
        # Back to the state before, but for what removal keeps by design: the options-update
        # flag, the old IDE's desktop name and the keys the run created (now empty); and the
        # entries of an older copy of the package, which registration replaced.
        before = {k: (v[0], dict(v[1])) for k, v in self.before.items()}
        for key, name in (('disabled packages', r'C:\Old\Bin\dcllorq260.bpl'),
                          ('known packages', r'C:\Old\Bin\DCLLORQ260.BPL')):
            del before['hkey_current_user\\software\\embarcadero\\bds\\20.0\\' + key][1][name]
        before[r'hkey_current_user\software\embarcadero\bds\20.0\globals'][1][
            'ForceEnvOptionsUpdate'] = ('sz', '1')
        before[r'hkey_current_user\software\borland\delphi\6.0\session'][1][
            'DesktopName'] = ('sz', 'Orvane')
        for tree in TREES:
            self.assertEqual(with_values(subtree(keys, tree)), with_values(subtree(before, tree)),
                             tree)
        bds = os.path.join(self.user_folder(), 'Embarcadero', 'BDS', '20.0')
        with open(os.path.join(bds, 'EnvOptions.proj'), 'rb') as f:
            self.assertEqual(f.read(), self.before_files[os.path.join(
                'users', getpass.getuser().lower(), 'appdata', 'roaming', 'embarcadero', 'bds',
                '20.0', 'envoptions.proj')])
        for name in ('Default Layout.dst', 'Classic Undocked.dst'):
            with open(os.path.join(bds, name), 'rb') as f:
                self.assertEqual(f.read(), self.drive_file('IDE', 'D26', 'Bin', name), name)


if __name__ == '__main__':
    ap = argparse.ArgumentParser()
    ap.add_argument('--exe', required=True)
    ap.add_argument('--mem', required=True)
    ap.add_argument('--fixtures', required=True)
    OPTS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0], '-v'] + rest)
