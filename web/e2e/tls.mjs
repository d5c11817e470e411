// A certificate authority and a server certificate for 127.0.0.1 of a test's own, thrown away
// with its folder. The application trusts the authority only in test runs, as "test-ca.pem" in
// its test root, so fake HTTPS services can stand in for the real hosts.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import path from "node:path";

const openssl = (...args) => execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });

// Writes ca.pem, server.pem and server.key into `folder`; answers their paths.
export function makeTestAuthority(folder) {
  mkdirSync(folder, { recursive: true });
  const p = (name) => path.join(folder, name);
  openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", p("ca.key"),
    "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=Wavecask Test Authority",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign");
  openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", p("server.key"),
    "-out", p("server.csr"), "-subj", "/CN=127.0.0.1");
  writeFileSync(p("server.ext"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  openssl("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-CAcreateserial",
    "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext"));
  return { folder, ca: p("ca.pem"), cert: p("server.pem"), key: p("server.key") };
}

// An HTTPS server on 127.0.0.1 with the authority's certificate; resolves { server, base }
// where base is "https://127.0.0.1:<port>".
export async function startHttpsServer(authority, handler) {
  const server = createServer({ key: readFileSync(authority.key), cert: readFileSync(authority.cert) }, handler);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, base: `https://127.0.0.1:${server.address().port}` };
}

// Makes the application under `root` trust the authority.
export function trustAuthority(root, authority) {
  mkdirSync(root, { recursive: true });
  copyFileSync(authority.ca, path.join(root, "test-ca.pem"));
}
