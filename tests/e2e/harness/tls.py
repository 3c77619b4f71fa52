"""A certificate authority made for one test run, and server certificates.

The web engine checks certificates against the system bundle, so the test CA
is appended to a copy of that bundle, which is then bind-mounted over the
system one inside the test's mount namespace. Nothing outside the namespace
ever trusts the test CA, and its key lives only in the run's temporary folder.
"""

import ipaddress
import os
import subprocess

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def _openssl(*args, cwd):
    result = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(args)} failed: {result.stderr.strip()}")


def _ec_key(path, cwd):
    # P-256 keys are made in milliseconds, where RSA keys take far longer.
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", path, cwd=cwd)


class CertificateAuthority:
    def __init__(self, folder: str):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.key = os.path.join(folder, "ca.key")
        self.certificate = os.path.join(folder, "ca.crt")
        self.bundle = os.path.join(folder, "ca-bundle.crt")
        self._serial = 0
        _ec_key(self.key, folder)
        _openssl("req", "-x509", "-new", "-key", self.key, "-out", self.certificate, "-days", "2",
                 "-subj", "/O=Orvek end-to-end tests/CN=Orvek e2e test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
        with open(SYSTEM_BUNDLE, "rb") as system, open(self.certificate, "rb") as ours, \
                open(self.bundle, "wb") as bundle:
            system_bytes = system.read()
            bundle.write(system_bytes)
            if not system_bytes.endswith(b"\n"):
                bundle.write(b"\n")
            bundle.write(ours.read())

    def issue(self, names):
        """Issues a server certificate for the given host names and addresses.

        Returns the paths of the certificate (with the CA after it) and its key.
        """
        self._serial += 1
        stem = os.path.join(self.folder, f"server{self._serial}")
        key, request, certificate, extensions = (stem + ".key", stem + ".csr", stem + ".crt", stem + ".ext")
        alt_names = []
        for name in names:
            try:
                ipaddress.ip_address(name)
                alt_names.append(f"IP:{name}")
            except ValueError:
                alt_names.append(f"DNS:{name}")
        with open(extensions, "w") as out:
            out.write("basicConstraints=critical,CA:FALSE\n")
            out.write("keyUsage=critical,digitalSignature\n")
            out.write("extendedKeyUsage=serverAuth\n")
            out.write("subjectAltName=" + ",".join(alt_names) + "\n")
        _ec_key(key, self.folder)
        _openssl("req", "-new", "-key", key, "-out", request, "-subj", f"/CN={names[0]}", cwd=self.folder)
        _openssl("x509", "-req", "-in", request, "-CA", self.certificate, "-CAkey", self.key,
                 "-set_serial", str(1000 + self._serial), "-days", "2", "-extfile", extensions,
                 "-out", certificate, cwd=self.folder)
        with open(certificate, "ab") as chain, open(self.certificate, "rb") as ca:
            chain.write(ca.read())
        return certificate, key
