// Checks JSON Schema documents the server serves as tool input schemas.
//
// Input (stdin): a JSON object
//   {"documents": [{"name": "...", "schema": <document>,
//                   "accept": [<instance>...], "reject": [<instance>...]}]}
// Every document must be valid against the draft 2020-12 meta-schema and
// compile in strict mode (so unknown keywords and unresolvable references are
// errors); each "accept" instance must validate and each "reject" instance
// must not. (Whole MCP messages are checked by validate_mcp.mjs.)
// Output (stdout): a JSON array of problems, empty when everything holds.
// Usage: node validate_jsonschema.mjs < input.json
import fs from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const Ajv2020 = require('ajv/dist/2020.js').default;

const input = JSON.parse(fs.readFileSync(0, 'utf8'));
const problems = [];

function describe(errors) {
  return (errors || []).map((e) => `${e.instancePath || '/'} ${e.message}`).join('; ');
}

// "format" values such as uint32 and double are annotations for clients, not
// formats ajv knows; they are not checked.
const ajv = new Ajv2020({ strict: true, allowUnionTypes: true, validateFormats: false, allErrors: true });

for (const doc of input.documents || []) {
  if (!ajv.validateSchema(doc.schema)) {
    problems.push(`${doc.name}: not a valid 2020-12 schema: ${describe(ajv.errors)}`);
    continue;
  }
  let validate;
  try {
    validate = ajv.compile(doc.schema);
  } catch (e) {
    problems.push(`${doc.name}: does not compile: ${e.message}`);
    continue;
  }
  for (const instance of doc.accept || []) {
    if (!validate(instance)) {
      problems.push(`${doc.name}: refuses ${JSON.stringify(instance)}: ${describe(validate.errors)}`);
    }
  }
  for (const instance of doc.reject || []) {
    if (validate(instance)) problems.push(`${doc.name}: accepts ${JSON.stringify(instance)}`);
  }
}

process.stdout.write(JSON.stringify(problems));
