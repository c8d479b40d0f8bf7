// Validates server messages against the published MCP JSON schemas.
//
// Input (stdin): a JSON array of cases
//   {"version": "2025-06-18", "message": <JSON-RPC response>, "definition": "ListToolsResult"}
// "definition" is optional. Without it the message is checked against the
// schema's response envelope (result or error). With a result definition
// (a name ending in "Result") the envelope is checked and then
// message.result against that definition; any other name is checked against
// the whole message.
// Output (stdout): a JSON array, one entry per case: {"ok": bool, "errors": [text...]}.
// Usage: node validate_mcp.mjs <schema-dir> < cases.json
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const Ajv07 = require('ajv').default;
const Ajv2020 = require('ajv/dist/2020.js').default;

const schemaDir = process.argv[2];
if (!schemaDir) {
  process.stderr.write('usage: node validate_mcp.mjs <schema-dir> < cases.json\n');
  process.exit(2);
}

// The schemas name three string formats; ajv ships none without ajv-formats.
const FORMATS = {
  uri: /^[A-Za-z][A-Za-z0-9+.-]*:[^\s]*$/,
  'uri-template': /^[^\s]*$/,
  byte: /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/,
};

const validators = new Map();

function loadVersion(version) {
  if (validators.has(version)) return validators.get(version);
  const file = path.join(schemaDir, version, 'schema.json');
  const schema = JSON.parse(fs.readFileSync(file, 'utf8'));
  const is2020 = String(schema.$schema || '').includes('2020-12');
  const ajv = is2020 ? new Ajv2020({ strict: false, allErrors: true })
                     : new Ajv07({ strict: false, allErrors: true });
  for (const [name, re] of Object.entries(FORMATS)) ajv.addFormat(name, re);
  const defsKey = is2020 ? '$defs' : 'definitions';
  const id = `mcp-${version}`;
  ajv.addSchema(schema, id);
  const defs = schema[defsKey] || {};
  const entry = {
    has: (name) => Object.prototype.hasOwnProperty.call(defs, name),
    get: (name) => ajv.getSchema(`${id}#/${defsKey}/${name}`),
    envelopes: ['JSONRPCResponse', 'JSONRPCError'].filter((n) => Object.prototype.hasOwnProperty.call(defs, n)),
  };
  validators.set(version, entry);
  return entry;
}

function describeErrors(name, errors) {
  return (errors || []).map((e) => `${name}${e.instancePath || ''}: ${e.message}` +
    (e.params && Object.keys(e.params).length ? ` ${JSON.stringify(e.params)}` : ''));
}

function check(c) {
  let v;
  try {
    v = loadVersion(c.version);
  } catch (e) {
    return { ok: false, errors: [`cannot load schema ${c.version}: ${e.message}`] };
  }
  const errors = [];
  // The envelope: the message must match one of the response shapes.
  const envelopeErrors = [];
  let envelopeOk = false;
  for (const name of v.envelopes) {
    const validate = v.get(name);
    if (validate(c.message)) {
      envelopeOk = true;
      break;
    }
    envelopeErrors.push(...describeErrors(name, validate.errors));
  }
  if (!envelopeOk) errors.push(...envelopeErrors);

  if (c.definition) {
    if (!v.has(c.definition)) {
      errors.push(`schema ${c.version} has no definition ${c.definition}`);
    } else {
      const validate = v.get(c.definition);
      const isResult = c.definition.endsWith('Result');
      const target = isResult ? (c.message || {}).result : c.message;
      if (isResult && target === undefined) {
        errors.push(`${c.definition}: message has no result`);
      } else if (!validate(target)) {
        errors.push(...describeErrors(c.definition, validate.errors));
      }
    }
  }
  return { ok: errors.length === 0, errors };
}

const input = fs.readFileSync(0, 'utf8');
let cases;
try {
  cases = JSON.parse(input);
} catch (e) {
  process.stderr.write(`input is not JSON: ${e.message}\n`);
  process.exit(2);
}
process.stdout.write(JSON.stringify(cases.map(check)) + '\n');
