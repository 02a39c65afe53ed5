// node gltf_validate.js MODULE_DIR FILE...: runs the Khronos glTF validator
// over every file; prints one line per file (errors, warnings) and every
// error; exits 1 when any file has an error or cannot be validated.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require(path.join(process.argv[2], 'node_modules', 'gltf-validator'));

async function validate(file) {
  const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
    uri: path.basename(file),
    maxIssues: 0,
    externalResourceFunction: (uri) =>
      fs.promises.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri))),
  });
  const issues = report.issues;
  console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings`);
  for (const m of issues.messages.filter((m) => m.severity === 0))
    console.log(`  ${m.code} ${m.pointer || ''}: ${m.message}`);
  return issues.numErrors === 0;
}

(async () => {
  let ok = true;
  for (const file of process.argv.slice(3)) {
    try {
      ok = (await validate(file)) && ok;
    } catch (e) {
      console.log(`${file}: cannot be validated: ${e}`);
      ok = false;
    }
  }
  process.exit(ok ? 0 : 1);
})();
