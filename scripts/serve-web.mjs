#!/usr/bin/env node
// Serves the site that `make web` built on 127.0.0.1 for a local try:
// Web Serial wants a secure context, and localhost is one without https.
// Usage: node scripts/serve-web.mjs SITE_DIR PORT
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const [site, port] = [path.resolve(process.argv[2] || "build-web/site"), Number(process.argv[3] || 8026)];
const TYPES = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8",
  ".wasm": "application/wasm", ".png": "image/png", ".txt": "text/plain; charset=utf-8",
};

const server = http.createServer((req, res) => {
  let rel = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
  if (rel.endsWith("/")) rel += "index.html";
  const file = path.resolve(site, "." + rel);
  const inside = file.startsWith(site + path.sep);
  if ((req.method !== "GET" && req.method !== "HEAD") || !inside || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    res.writeHead(404, { "Content-Type": "text/plain" });
    res.end("not found\n");
    return;
  }
  res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] || "application/octet-stream" });
  if (req.method === "HEAD") res.end();
  else fs.createReadStream(file).pipe(res);
});
server.listen(port, "127.0.0.1", () => console.log(`serving ${site} on http://127.0.0.1:${port}/ (Ctrl+C ends)`));
