"""A login that changes its password (LOGIN7's change-password flag and field). tedious
builds the LOGIN7 payload (js/login7.js: tedious writes the new-password field but never
switches that path on, so the script sets the flag and scrambles the field as tedious
scrambles the password); the raw client sends it, and python3-tds then shows which password
the next login needs. (python3-tds itself cannot be the first client: with a new password
set it sends a LOGIN7 whose length field leaves the field out.)"""

import json
import os
import subprocess
import unittest

import pytds

import helpers

LOGIN7_JS = os.path.join(helpers.HERE, 'js', 'login7.js')


def tedious_login7(user, password, new, version='7_4', database='', flag=True,
                   language='us_english'):
    args = dict(user=user, password=password, changePassword=new, tdsVersion=version,
                database=database, flag=flag, language=language)
    p = subprocess.run(['node', LOGIN7_JS, json.dumps(args)], capture_output=True, timeout=60,
                       cwd=os.path.join(helpers.HERE, 'js'), check=True)
    return bytes.fromhex(p.stdout.decode())


def change_login(srv, user, password, new, **kwargs):
    """Logs in with tedious's change-password LOGIN7; answers (LOGINACK seen, error numbers)."""
    raw = helpers.RawClient(srv.port)
    try:
        raw.prelogin()
        raw.send_message(0x10, tedious_login7(user, password, new, **kwargs))
        tokens = helpers.walk_tokens(raw.read_message()[1])
        errors = [helpers.decode_answer(body)[0][1][0] for t, body in tokens if t == 0xAA]
        return any(t == 0xAD for t, _ in tokens), errors
    finally:
        raw.close()


def login_works(srv, password, **kwargs):
    try:
        with helpers.pytds_connect(srv, password=password, **kwargs) as c:
            cur = c.cursor()
            cur.execute('SELECT 1')
            return cur.fetchone() == (1,)
    except pytds.OperationalError as e:
        if e.msg_no != 18456:
            raise
        return False


class ChangePasswordTest(unittest.TestCase):
    def test_the_next_login_needs_the_new_password(self):
        for version in ('7_2', '7_3_B', '7_4'):
            with self.subTest(version=version), helpers.running(logins={'ann': 'old#1'}) as srv:
                self.assertEqual(change_login(srv, 'ann', 'old#1', 'new#2', version=version),
                                 (True, []))
                self.assertFalse(login_works(srv, 'old#1', user='ann'))
                self.assertTrue(login_works(srv, 'new#2', user='ann'))
                records = srv.wait_records(3)
                self.assertEqual([r.password_changed for r in records], [True, False, False])
                # The new password is masked in the log like the old one.
                self.assertEqual(len(records[0].login.password_spans), 2)

    def test_nothing_changes_unless_the_login_succeeds_with_the_flag(self):
        cases = [
            # (old password sent, flag, database, TDS version, (LOGINACK, errors))
            ('wrong', True, '', '7_4', (False, [18456])),
            ('old#1', False, '', '7_4', (True, [])),  # the field alone asks for nothing
            # Whether SQL Server changes the password before it fails to open the database
            # is not documented; this server changes nothing when the login fails.
            ('old#1', True, 'nodb', '7_4', (False, [4060, 18456])),
            # Before 7.2 the flag and the field are not part of the login.
            ('old#1', True, '', '7_1', (True, [])),
        ]
        for sent, flag, database, version, answer in cases:
            with self.subTest(sent=sent, flag=flag, database=database, version=version), \
                    helpers.running(logins={'ann': 'old#1'}) as srv:
                self.assertEqual(change_login(srv, 'ann', sent, 'new#2', flag=flag,
                                              database=database, version=version), answer)
                self.assertTrue(login_works(srv, 'old#1', user='ann'))
                self.assertFalse(login_works(srv, 'new#2', user='ann'))

    def test_other_logins_keep_their_passwords(self):
        with helpers.running(logins={'ann': 'a', 'bob': 'b'}) as srv:
            self.assertEqual(change_login(srv, 'ann', 'a', 'a2'), (True, []))
            self.assertTrue(login_works(srv, 'b', user='bob'))
            self.assertTrue(login_works(srv, 'a2', user='ann'))
            self.assertFalse(login_works(srv, 'a2', user='bob'))


if __name__ == '__main__':
    unittest.main()
