#!/usr/bin/env python3
"""Installs the built tree into a temporary prefix and builds a project outside it against the
installed files, once through find_package(Lorq) and once through pkg-config, then runs what it
built. Arguments: the build tree, the C++ compiler, the layers the build made (';'-separated)."""
import hashlib
import os
import pathlib
import shlex
import subprocess
import sys
import tempfile
import unittest

BUILD, CXX, LAYERS = sys.argv[1], sys.argv[2], [l for l in sys.argv[3].split(';') if l]
HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
CONSUMER = HERE / 'consumer'

SQL_ARGS = ['Lorq packaging check', r'db.example.org\SALES']
IDE_ARGS = ['setup.exe /q "C:\\Program Files\\Lorq" -x', 'unit Main; uses Classes;', 'caf\u00e9 \u20ac']


def run(cmd, **kw):
    p = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if p.returncode != 0:
        raise AssertionError('%s failed (%d):\n%s%s' % (shlex.join(map(str, cmd)), p.returncode,
                                                          p.stdout[-4000:], p.stderr[-4000:]))
    return p.stdout


def expected_sql():
    digest = hashlib.sha256(SQL_ARGS[0].encode()).hexdigest()
    host, instance = SQL_ARGS[1].split('\\')
    return 'sha256 %s\nzlib same smaller\nhost %s instance %s\n' % (digest, host, instance)


def expected_ide():
    # Windows command-line rules without backslash escapes: quotes group and are dropped.
    words = ['setup.exe', '/q', 'C:\\Program Files\\Lorq', '-x']
    pos = IDE_ARGS[1].index('uses')
    cp = ' '.join('%02x' % b for b in IDE_ARGS[2].encode('cp1252'))
    return ''.join('word %s\n' % w for w in words) + 'uses found at %d\ncp1252 %s\n' % (pos, cp)


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='lorq-install-')
        cls.prefix = pathlib.Path(cls.tmp.name) / 'prefix'
        run(['cmake', '--install', BUILD, '--prefix', cls.prefix])
        cls.libdir = next(p.parent for p in cls.prefix.glob('**/liblorq_rtl.a'))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_files_in_place(self):
        self.assertTrue((self.prefix / 'include/lorq/tds/Tds7Session.h').is_file())
        self.assertTrue((self.prefix / 'include/lorq/sqlserver/platform/QxAccess.h').is_file())
        for layer in LAYERS:
            with self.subTest(layer=layer):
                self.assertTrue((self.libdir / ('liblorq_%s.a' % layer)).is_file())
                self.assertTrue((self.libdir / 'pkgconfig' / ('lorq-%s.pc' % layer)).is_file())
        # Nothing installed may point back into the source or build tree.
        for f in list(self.libdir.glob('cmake/Lorq/*.cmake')) + list(self.libdir.glob('pkgconfig/*.pc')):
            text = f.read_text()
            with self.subTest(file=f.name):
                self.assertNotIn(str(SOURCE), text)
                self.assertNotIn(str(pathlib.Path(BUILD).resolve()), text)

    def test_find_package(self):
        build = pathlib.Path(self.tmp.name) / 'consumer-cmake'
        run(['cmake', '-S', CONSUMER, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Debug',
             '-DCMAKE_CXX_COMPILER=' + CXX, '-DCMAKE_PREFIX_PATH=' + str(self.prefix),
             '-DLORQ_EXPECTED_LAYERS=' + ';'.join(LAYERS)])
        run(['cmake', '--build', build])
        self.assertEqual(run([build / 'sql_consumer'] + SQL_ARGS), expected_sql())
        self.assertEqual(run([build / 'ide_consumer'] + IDE_ARGS), expected_ide())

    def test_pkg_config(self):
        env = dict(os.environ, PKG_CONFIG_PATH=str(self.libdir / 'pkgconfig'))
        for layer in LAYERS:
            with self.subTest(layer=layer):
                run(['pkg-config', '--exists', '--print-errors', 'lorq-' + layer], env=env)
        out = pathlib.Path(self.tmp.name) / 'consumer-pc'
        out.mkdir()
        for program, packages, args, expected in (
                ('sql_consumer', ['lorq-sqlserver'], SQL_ARGS, expected_sql()),
                ('ide_consumer', ['lorq-quillet', 'lorq-orvane', 'lorq-brannock'], IDE_ARGS,
                 expected_ide())):
            with self.subTest(program=program):
                flags = run(['pkg-config', '--cflags', '--libs'] + packages, env=env).split()
                run([CXX, '-std=c++20', CONSUMER / (program + '.cpp'), '-o', out / program] + flags)
                self.assertEqual(run([out / program] + args), expected)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
