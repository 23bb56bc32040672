"""A throwaway PostgreSQL server for the loader tests: initdb into a temporary folder (as the postgres system
user when the tests run as root, since the server refuses to run as root), listening on 127.0.0.1 and on a
socket folder of its own, with one role that logs in by SCRAM-SHA-256 and one by MD5, stopped at the end."""

import glob
import os
import pwd
import shutil
import socket
import subprocess
import tempfile

import pytest

ADMIN = "admin"
ADMIN_PASSWORD = "admin-pw-0"
SCRAM_USER, SCRAM_PASSWORD = "scram_user", "s3cret-Scram"
MD5_USER, MD5_PASSWORD = "md5_user", "s3cret-Md5"


def server_bin():
    for folder in [os.path.dirname(shutil.which("initdb") or "")] + sorted(glob.glob("/usr/lib/postgresql/*/bin")):
        if folder and all(os.path.exists(os.path.join(folder, b)) for b in ("initdb", "pg_ctl", "postgres", "psql")):
            return folder
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PgServer:
    def __init__(self, folder, port):
        self.folder, self.port = folder, port
        self.bin = server_bin()
        self.as_user = ["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []

    def run(self, *args, **kw):
        return subprocess.run(self.as_user + list(args), check=True, capture_output=True, text=True, timeout=60,
                              **kw)

    def psql(self, sql, db="postgres"):
        env = dict(os.environ, PGPASSWORD=ADMIN_PASSWORD)
        return self.run(os.path.join(self.bin, "psql"), "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", self.folder,
                        "-p", str(self.port), "-U", ADMIN, "-d", db, "-c", sql, env=env).stdout

    def url(self, user=SCRAM_USER, password=SCRAM_PASSWORD, db="loader", extra=""):
        return f"jdbc:postgresql://{user}:{password}@127.0.0.1:{self.port}/{db}{extra}"


@pytest.fixture(scope="session")
def pg():
    if server_bin() is None:
        pytest.fail("the PostgreSQL server binaries are not installed (scripts/setup.sh installs them)")
    folder = tempfile.mkdtemp(prefix="pelmanor-pg-")
    os.chmod(folder, 0o755)
    if os.geteuid() == 0:
        entry = pwd.getpwnam("postgres")
        os.chown(folder, entry.pw_uid, entry.pw_gid)
    server = PgServer(folder, free_port())
    data = os.path.join(folder, "data")
    pwfile = os.path.join(folder, "pw")
    with open(pwfile, "w") as f:
        f.write(ADMIN_PASSWORD + "\n")
    if os.geteuid() == 0:
        os.chown(pwfile, entry.pw_uid, entry.pw_gid)
    server.run(os.path.join(server.bin, "initdb"), "-D", data, "-U", ADMIN, "--pwfile", pwfile, "-A", "scram-sha-256",
               "-E", "UTF8", "--no-sync")
    with open(os.path.join(data, "pg_hba.conf"), "w") as f:
        f.write(f"local all all scram-sha-256\nhost all {MD5_USER} 127.0.0.1/32 md5\n"
                "host all all 127.0.0.1/32 scram-sha-256\n")
    server.run(os.path.join(server.bin, "pg_ctl"), "-D", data, "-l", os.path.join(folder, "log"), "-w", "-o",
               f"-k {folder} -p {server.port} -c listen_addresses=127.0.0.1 -c fsync=off", "start")
    try:
        server.psql(f"CREATE ROLE {SCRAM_USER} LOGIN PASSWORD '{SCRAM_PASSWORD}';"
                    f"SET password_encryption = 'md5'; CREATE ROLE {MD5_USER} LOGIN PASSWORD '{MD5_PASSWORD}';")
        server.psql(f"CREATE DATABASE loader OWNER {SCRAM_USER}")
        server.psql(f"GRANT ALL ON SCHEMA public TO {SCRAM_USER}, {MD5_USER};", db="loader")
        yield server
    finally:
        subprocess.run(server.as_user + [os.path.join(server.bin, "pg_ctl"), "-D", data, "-m", "immediate", "stop"],
                       capture_output=True, timeout=60)
        shutil.rmtree(folder, ignore_errors=True)
