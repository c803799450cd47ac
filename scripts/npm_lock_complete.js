// Exits 0 when node_modules of the current folder holds every package of package-lock.json in
// its locked version, 1 otherwise (missing, partial or outdated install).
"use strict";
const fs = require("fs");
const lock = JSON.parse(fs.readFileSync("package-lock.json", "utf8"));
for (const [path, entry] of Object.entries(lock.packages || {})) {
  if (path === "" || entry.link) continue;
  let found;
  try {
    found = JSON.parse(fs.readFileSync(path + "/package.json", "utf8")).version;
  } catch (e) {
    if (entry.optional) continue; // may not apply to this platform
    process.exit(1);
  }
  if (found !== entry.version) process.exit(1);
}
